#pragma once

// What a start needs of the split routing: the app routing state and its fingerprints, the
// split plan, the bypass lists for the log, the helper's app policy.
// The controller calls them through this seam; tests give fakes.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

#include "app/routing/app_routing_policy.h"
#include "app/routing/xray_json.h"

namespace zavro {

// The app routing of one connect: the active physical interface, the policy, its fingerprint.
struct AppRoutingState {
    std::optional<QString> activeInterface;
    AppRoutingPolicy policy;
    QString fingerprint;
};

// The bypass prefixes of a plan and its server and control-plane prefixes.
struct SplitRoutingPlan {
    QStringList bypassPrefixes;
    QStringList serverPrefixes;
};

class VpnStartPlanning {
public:
    virtual ~VpnStartPlanning() = default;

    virtual QCoro::Task<AppRoutingState> loadAppRoutingPolicy() = 0;
    // The bypass fingerprint of the present settings for this configuration.
    virtual QCoro::Task<QString> refreshBypassFingerprint(const XrayConfig& config) = 0;
    // The warm xray serves `next` with these fingerprints.
    virtual bool canReuseWarmXray(const XrayConfig& next, const QString& appRoutingFingerprint,
                                  const QString& nextBypassFingerprint) = 0;
    // Fails when the stored per-application mode cannot be used here.
    virtual QCoro::Task<void> checkAppRoutingModeSupported() = 0;
    // Process rules of an enabled policy into the configuration.
    virtual void applyAppRoutingRules(XrayConfig& config, const AppRoutingPolicy& policy,
                                      const QString& activeInterface) = 0;
    // Sends the helper's app policy, or removes it for a disabled one.
    virtual QCoro::Task<void> applyAppRoutingPolicy(const AppRoutingPolicy& policy) = 0;
    virtual QCoro::Task<SplitRoutingPlan> buildSplitRoutingPlan(const XrayConfig& config) = 0;

    // Normalised bypass countries, and the domain and IP rules (for the start's log line).
    virtual QCoro::Task<QStringList> loadBypassCountries() = 0;
    virtual QCoro::Task<QStringList> loadBypassDomains() = 0;
    virtual QCoro::Task<QStringList> loadBypassIpRules() = 0;
};

}  // namespace zavro
