#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

// moc sees the compiler's GNU macros, where `linux` is 1.
#if defined(Q_MOC_RUN) && defined(linux)
#undef linux
#endif

namespace zavro {

enum class AppBypassMode { disabled, bypassSelected, vpnOnlySelected };
enum class AppBypassPlatform { android, ios, macos, windows, linux };
enum class AppBypassBackend { windowsWfpAppIdentity };

// "disabled", "bypassSelected", "vpnOnlySelected".
QString appBypassModeName(AppBypassMode mode);
// Exact names only; any other text (other case included) is disabled.
AppBypassMode parseAppBypassMode(const QString& text);
// "AppBypassPlatform.windows" and so on.
QString appBypassPlatformText(AppBypassPlatform platform);

// Country codes as a set: trimmed, lower-cased, two letters only, first of each kept.
QStringList normalizeBypassCountries(const QStringList& countries);

// What goes around the tunnel: countries, domain and IP rules, the per-application mode and
// the selected applications (full executable paths on Windows). A value; operations return
// a new one. Used after normalisation.
struct AppRoutingPolicy {
    QStringList countries;  // an ordered set
    QStringList domains;
    QStringList ipRules;
    AppBypassMode mode = AppBypassMode::disabled;
    QStringList apps;

    AppRoutingPolicy normalizedFor(AppBypassPlatform platform) const;
    bool isEnabled() const;
    // Throws RoutingFormatError at the first invalid app, IP rule or domain rule.
    void validateStrict() const;

    static bool isValidAppId(const QString& app, AppBypassPlatform platform);
    static bool isValidIpRule(const QString& rule);
    static bool isValidDomainRule(const QString& rule);
    static bool isValidCountryCode(const QString& code);
    // Trim, drop empty and invalid entries and later case-insensitive repeats; keep order.
    static QStringList normalizeRules(const QStringList& rules,
                                      const std::function<bool(const QString&)>& isValid);

    bool operator==(const AppRoutingPolicy&) const = default;
};

class AppBypassSupport {
public:
    // Every mode is supported on Windows.
    static bool isModeSupported(AppBypassMode mode);
};

// The split-tunnel preference reads that the stored app policy needs. The settings store
// offers them; the VPN controller hands an adapter in.
class AppPolicySettings {
public:
    virtual ~AppPolicySettings() = default;
    virtual QCoro::Task<QStringList> loadExcludedApps() = 0;
    virtual QCoro::Task<QString> loadAppBypassMode() = 0;
};

// The settings store's reads.
AppPolicySettings& storedAppPolicySettings();

// The stored app policy of a connection: apps and mode from the settings, normalised for
// Windows and strictly validated. Countries and rules stay empty.
QCoro::Task<AppRoutingPolicy> loadStoredAppPolicy(AppPolicySettings& settings);
AppRoutingPolicy storedAppPolicy(const QStringList& excludedApps, const QString& modeText);
// Loads the stored policy and asks whether its mode is supported when it is enabled.
QCoro::Task<void> checkAppRoutingModeSupported(AppPolicySettings& settings);

}  // namespace zavro
