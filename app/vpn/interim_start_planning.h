#pragma once

// The start planning the controller uses: app routing, fingerprints and the split plan are the
// controller's own operations (tests put fakes in their place).

#include <functional>

#include "app/vpn/vpn_start_planning.h"

namespace zavro {

class WindowsVpnController;

class InterimStartPlanning : public VpnStartPlanning {
public:
    explicit InterimStartPlanning(WindowsVpnController& controller);

    QCoro::Task<AppRoutingState> loadAppRoutingPolicy() override;
    QCoro::Task<QString> refreshBypassFingerprint(const XrayConfig& config) override;
    bool canReuseWarmXray(const XrayConfig& next, const QString& appRoutingFingerprint,
                          const QString& nextBypassFingerprint) override;
    QCoro::Task<void> checkAppRoutingModeSupported() override;
    void applyAppRoutingRules(XrayConfig& config, const AppRoutingPolicy& policy,
                              const QString& activeInterface) override;
    QCoro::Task<void> applyAppRoutingPolicy(const AppRoutingPolicy& policy) override;
    QCoro::Task<SplitRoutingPlan> buildSplitRoutingPlan(const XrayConfig& config) override;
    QCoro::Task<QStringList> loadBypassCountries() override;
    QCoro::Task<QStringList> loadBypassDomains() override;
    QCoro::Task<QStringList> loadBypassIpRules() override;

private:
    WindowsVpnController& m_controller;
};

}  // namespace zavro
