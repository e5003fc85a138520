#include "app/vpn/interim_start_planning.h"

#include <QHostAddress>

#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/routing/app_routing_config_writer.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/windows_network_commands.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

namespace {

class StoreAppPolicySettings : public AppPolicySettings {
public:
    QCoro::Task<QStringList> loadExcludedApps() override {
        return SettingsStore::instance().loadExcludedApps();
    }
    QCoro::Task<QString> loadAppBypassMode() override {
        return SettingsStore::instance().loadAppBypassMode();
    }
};

}  // namespace

InterimStartPlanning::InterimStartPlanning(WindowsVpnController& controller)
    : m_controller(controller) {}

QCoro::Task<AppRoutingState> InterimStartPlanning::loadAppRoutingPolicy() {
    StoreAppPolicySettings settings;
    AppRoutingState state;
    state.policy = co_await loadStoredAppPolicy(settings);
    state.fingerprint = AppRoutingConfigWriter::policyFingerprint(state.policy, std::nullopt);
    co_return state;
}

QCoro::Task<QString> InterimStartPlanning::refreshBypassFingerprint(const XrayConfig&) {
    const QStringList countries = co_await loadBypassCountries();
    co_return countries.join(QLatin1Char(','));
}

std::string InterimStartPlanning::proxyOutboundKey(const XrayConfig& config) {
    for (const auto& outbound : xray_json::listOrEmpty(config, "outbounds")) {
        if (!xray_json::isText(xray_json::find(outbound, "tag"), "proxy")) continue;
        Json copy = outbound;
        if (copy.contains("streamSettings") && copy["streamSettings"].is_object() &&
            copy["streamSettings"].contains("sockopt") &&
            copy["streamSettings"]["sockopt"].is_object())
            copy["streamSettings"]["sockopt"].erase("interface");
        return xray_json::compact(copy);
    }
    return {};
}

bool InterimStartPlanning::canReuseWarmXray(const XrayConfig& next,
                                            const QString& appRoutingFingerprint,
                                            const QString& nextBypassFingerprint) {
    const auto& c = m_controller;
    if (!c.warmConfig) return false;
    return proxyOutboundKey(*c.warmConfig) == proxyOutboundKey(next) &&
           c.warmBypassFingerprint == nextBypassFingerprint &&
           c.warmAppRoutingFingerprint == appRoutingFingerprint;
}

QCoro::Task<void> InterimStartPlanning::checkAppRoutingModeSupported() {
    StoreAppPolicySettings settings;
    co_await zavro::checkAppRoutingModeSupported(settings);
}

void InterimStartPlanning::applyAppRoutingRules(XrayConfig&, const AppRoutingPolicy&,
                                                const QString&) {}

QCoro::Task<void> InterimStartPlanning::applyAppRoutingPolicy(const AppRoutingPolicy& policy) {
    const AppRoutingPolicy helper = AppRoutingConfigWriter::helperPolicy(policy);
    if (!helper.isEnabled()) {
        co_await m_controller.removeAppBypassPolicy();
        co_return;
    }
    const WindowsNetworkCommand command = WindowsNetworkCommands::applyAppBypassPolicy(
        AppRoutingConfigWriter::policyJsonText(helper));
    co_await m_controller.sendCommand(command);
}

QCoro::Task<SplitRoutingPlan> InterimStartPlanning::buildSplitRoutingPlan(
    const XrayConfig& config) {
    SplitRoutingPlan plan;
    const auto endpoint = proxyEndpointFromConfig(config);
    if (endpoint && QHostAddress(endpoint->address).protocol() == QAbstractSocket::IPv4Protocol)
        plan.serverPrefixes << endpoint->address + QStringLiteral("/32");
    plan.bypassPrefixes = plan.serverPrefixes;
    m_controller.serverPrefixes = plan.serverPrefixes;
    co_return plan;
}

QCoro::Task<QStringList> InterimStartPlanning::loadBypassCountries() {
    const QStringList stored = co_await SettingsStore::instance().loadBypassCountries();
    QStringList countries;
    for (const auto& code : stored) {
        const QString c = code.trimmed().toLower();
        if (AppRoutingPolicy::isValidCountryCode(c) && !countries.contains(c)) countries << c;
    }
    co_return countries;
}

QCoro::Task<QStringList> InterimStartPlanning::loadBypassDomains() { co_return QStringList{}; }

QCoro::Task<QStringList> InterimStartPlanning::loadBypassIpRules() { co_return QStringList{}; }

QCoro::Task<void> InterimStartPlanning::prepareStart(const XrayConfig&) {
    if (!m_controller.xrayWarm) co_await m_controller.stopHelperXray();
    if (m_controller.killSwitchEngaged) {
        consoleLine(QStringLiteral(
            "🛡️ Windows Kill Switch is engaged; preserving Zavro TUN routes until reconnect "
            "replaces them."));
        co_return;
    }
    co_await m_controller.cleanupNetworkState();
    co_await m_controller.cleanupTunAdapters();
}

QCoro::Task<void> InterimStartPlanning::checkRouteConflicts() { co_return; }

}  // namespace zavro
