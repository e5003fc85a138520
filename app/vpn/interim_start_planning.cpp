/*
 * Answers the planning interface mostly by handing each call to the controller it was built with,
 * which therefore must outlive this object. Its tasks are returned as they are, so their results
 * and exceptions reach the caller unchanged. The check of the routing mode and the writing of app
 * rules go to free-standing code instead, and the split plan is put together here from two of the
 * controller's values.
 */
#include "app/vpn/interim_start_planning.h"

#include "app/core/settings_store.h"
#include "app/routing/app_routing_config_writer.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

InterimStartPlanning::InterimStartPlanning(WindowsVpnController& controller)
    : m_controller(controller) {}

QCoro::Task<AppRoutingState> InterimStartPlanning::loadAppRoutingPolicy() {
    return m_controller.loadAppRoutingPolicy();
}

QCoro::Task<QString> InterimStartPlanning::refreshBypassFingerprint(const XrayConfig& config) {
    return m_controller.refreshBypassFingerprint(config);
}

bool InterimStartPlanning::canReuseWarmXray(const XrayConfig& next,
                                            const QString& appRoutingFingerprint,
                                            const QString& nextBypassFingerprint) {
    return m_controller.canReuseWarmXray(next, appRoutingFingerprint, nextBypassFingerprint);
}

QCoro::Task<void> InterimStartPlanning::checkAppRoutingModeSupported() {
    // The namespace is needed: the bare name would find this method, which takes no arguments, and
    // not the free function. The settings are read anew on each call.
    co_await zavro::checkAppRoutingModeSupported(storedAppPolicySettings());
}

void InterimStartPlanning::applyAppRoutingRules(XrayConfig& config, const AppRoutingPolicy& policy,
                                                const QString& activeInterface) {
    // Edits the caller's configuration in place and uses nothing of the controller.
    AppRoutingConfigWriter::applyAppRoutingRules(config, policy, activeInterface);
}

QCoro::Task<void> InterimStartPlanning::applyAppRoutingPolicy(const AppRoutingPolicy& policy) {
    return m_controller.applyAppRoutingPolicy(policy);
}

QCoro::Task<SplitRoutingPlan> InterimStartPlanning::buildSplitRoutingPlan(
    const XrayConfig& config) {
    SplitRoutingPlan plan;
    // The prefixes of the server are read only after this wait, so they are those the controller
    // holds once its build has ended. `config` is a reference and must stay alive until then.
    plan.bypassPrefixes = co_await m_controller.buildSplitRoutingPlan(config);
    plan.serverPrefixes = m_controller.serverPrefixes;
    co_return plan;
}

QCoro::Task<QStringList> InterimStartPlanning::loadBypassCountries() {
    return m_controller.loadBypassCountries();
}

QCoro::Task<QStringList> InterimStartPlanning::loadBypassDomains() {
    return m_controller.loadBypassDomains();
}

QCoro::Task<QStringList> InterimStartPlanning::loadBypassIpRules() {
    return m_controller.loadBypassIpRules();
}

}  // namespace zavro
