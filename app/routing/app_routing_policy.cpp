/*
 * Turns the stored split-tunnel settings into an app policy that routing code can act on. Settings
 * text passes through loadStoredAppPolicy to storedAppPolicy, which parses the mode, normalises
 * the lists for Windows and then validates the outcome strictly. Normalising and strict validation
 * share the same isValid checks but react differently: the first drops a bad entry silently, the
 * second throws on it. The mode depends on the apps that survive, so filtering has to come before
 * anyone asks whether the policy is enabled. The compiled patterns are function-local statics
 * shared by later calls.
 */
#include "app/routing/app_routing_policy.h"

#include <QRegularExpression>
#include <QSet>

#include "app/core/settings_store.h"
#include "app/routing/routing_errors.h"

namespace zavro {

QString appBypassModeName(AppBypassMode mode) {
    switch (mode) {
        case AppBypassMode::bypassSelected:
            return QStringLiteral("bypassSelected");
        case AppBypassMode::vpnOnlySelected:
            return QStringLiteral("vpnOnlySelected");
        // Leaves the switch for the shared return below, so a value outside the enumerators also
        // reads as "disabled" instead of running off the end of the function.
        case AppBypassMode::disabled:
            break;
    }
    return QStringLiteral("disabled");
}

AppBypassMode parseAppBypassMode(const QString& text) {
    if (text == QLatin1String("bypassSelected")) return AppBypassMode::bypassSelected;
    if (text == QLatin1String("vpnOnlySelected")) return AppBypassMode::vpnOnlySelected;
    return AppBypassMode::disabled;
}

QString appBypassPlatformText(AppBypassPlatform platform) {
    switch (platform) {
        case AppBypassPlatform::android:
            return QStringLiteral("AppBypassPlatform.android");
        case AppBypassPlatform::ios:
            return QStringLiteral("AppBypassPlatform.ios");
        case AppBypassPlatform::macos:
            return QStringLiteral("AppBypassPlatform.macos");
        case AppBypassPlatform::windows:
            return QStringLiteral("AppBypassPlatform.windows");
        case AppBypassPlatform::linux:
            break;
    }
    return QStringLiteral("AppBypassPlatform.linux");
}

namespace {

// Whole-text matches (\A...\z), so a trailing line break never slips through.
const QRegularExpression& windowsAppPattern() {
    // Case-blind by hand: the engine's case-insensitive mode folds over Unicode, where the
    // Kelvin sign matches "k" and the long s matches "s".
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(R"([A-Za-z]:[\\/][^<>:"|?*\r\n]+\.[Ee][Xx][Ee])"));
    return pattern;
}

// One letter or digit and then up to 120 more characters, so 121 at most. Slashes and spaces are
// not in the set, which means a bare process name passes and a path such as "/usr/bin/curl" does
// not.
const QRegularExpression& linuxAppPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(R"([A-Za-z0-9][A-Za-z0-9_.+-]{0,120})"));
    return pattern;
}

// Needs at least two dot-separated parts, each starting with a letter: "com.example" passes, while
// "example" and "com.1app" fail. Hyphens are refused.
const QRegularExpression& bundleIdPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(R"([A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+)"));
    return pattern;
}

// A label is 1 to 63 characters (1 + 61 + 1) and cannot start or end with a hyphen. At least one
// dot is required, so "localhost" fails, while "example.com" and "*.example.com" pass.
const QRegularExpression& domainPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        R"((?:\*\.)?[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+)"));
    return pattern;
}

const QRegularExpression& countryPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[a-z]{2}"));
    return pattern;
}

// A whole number of decimal digits only, within 0..max.
bool parseBounded(const QString& text, int max) {
    // Nine digits at most keeps the value inside int: 999999999 is below 2147483647, so toInt
    // below cannot overflow. Leading zeros are accepted, "008" counting as 8.
    if (text.isEmpty() || text.size() > 9) return false;
    for (QChar c : text) {
        // toInt alone would also take a sign or surrounding spaces, such as "+8"; checking each
        // character keeps those out.
        if (c < '0' || c > '9') return false;
    }
    return text.toInt() <= max;
}

QStringList keepFirstOfEach(const QStringList& entries,
                            const std::function<bool(const QString&)>& isValid) {
    QStringList kept;
    QSet<QString> seen;
    seen.reserve(entries.size());
    for (const QString& entry : entries) {
        const QString trimmed = entry.trimmed();
        // Validity is tested before the entry is remembered. With "GEOIP:ru" followed by
        // "geoip:ru" the first is invalid as an IP rule; had its lower-case key been stored, the
        // valid second one would be lost as a repeat.
        if (trimmed.isEmpty() || !isValid(trimmed)) continue;
        // QSet::insert does not say whether the value was new, so an unchanged size marks a
        // repeat. "Example.com" then "EXAMPLE.COM" leaves the size at 1 and the second is skipped.
        const qsizetype before = seen.size();
        seen.insert(trimmed.toLower());
        if (seen.size() == before) continue;
        kept.append(trimmed);
    }
    return kept;
}

}  // namespace

bool AppRoutingPolicy::isValidAppId(const QString& app, AppBypassPlatform platform) {
    switch (platform) {
        case AppBypassPlatform::windows:
            // Needs a drive letter, a colon and a slash of either kind, so network paths starting
            // with two backslashes fail. "C:\Apps\a.exe" passes; "C:\.exe" fails because something
            // must stand before the extension.
            return windowsAppPattern().match(app).hasMatch();
        case AppBypassPlatform::linux:
            return linuxAppPattern().match(app).hasMatch();
        case AppBypassPlatform::android:
        case AppBypassPlatform::ios:
        case AppBypassPlatform::macos:
            break;
    }
    // Android, iOS and macOS share the dotted identifier form, so their cases all end here.
    return bundleIdPattern().match(app).hasMatch();
}

bool AppRoutingPolicy::isValidIpRule(const QString& rule) {
    const QString value = rule.trimmed();
    if (value.startsWith(QLatin1String("geoip:"))) return value.size() > 6;
    const QStringList parts = value.split('/');
    if (parts.size() > 2) return false;
    if (parts.size() == 2 && !parseBounded(parts[1], 32)) return false;
    const QStringList octets = parts[0].split('.');
    if (octets.size() != 4) return false;
    for (const QString& octet : octets) {
        if (!parseBounded(octet, 255)) return false;
    }
    return true;
}

// The numbers 8, 7, 7 and 5 are the prefix lengths. What follows "geosite:" or "regexp:" is only
// required to be non-empty; the expression is not compiled here. "domain:example.com" is checked
// as "example.com". Prefixes are case-sensitive, so "DOMAIN:example.com" reaches the pattern whole
// and its colon fails it.
bool AppRoutingPolicy::isValidDomainRule(const QString& rule) {
    QString value = rule.trimmed();
    if (value.startsWith(QLatin1String("geosite:"))) return value.size() > 8;
    if (value.startsWith(QLatin1String("regexp:"))) return value.size() > 7;
    if (value.startsWith(QLatin1String("domain:"))) {
        value = value.mid(7);
    } else if (value.startsWith(QLatin1String("full:"))) {
        value = value.mid(5);
    }
    return domainPattern().match(value).hasMatch();
}

// Takes lower case only, so "RU" fails; normalizeBypassCountries lowers each code before asking.
bool AppRoutingPolicy::isValidCountryCode(const QString& code) {
    return countryPattern().match(code).hasMatch();
}

QStringList AppRoutingPolicy::normalizeRules(const QStringList& rules,
                                             const std::function<bool(const QString&)>& isValid) {
    return keepFirstOfEach(rules, isValid);
}

AppRoutingPolicy AppRoutingPolicy::normalizedFor(AppBypassPlatform platform) const {
    AppRoutingPolicy result;
    result.apps = keepFirstOfEach(
        apps, [platform](const QString& app) { return isValidAppId(app, platform); });
    result.countries = normalizeBypassCountries(countries);
    result.domains = normalizeRules(domains, isValidDomainRule);
    result.ipRules = normalizeRules(ipRules, isValidIpRule);
    // Decided from the filtered list, not from the input. If every app was dropped the mode
    // becomes disabled, while countries, domains and IP rules stay in the result.
    result.mode = result.apps.isEmpty() ? AppBypassMode::disabled : mode;
    return result;
}

QStringList normalizeBypassCountries(const QStringList& countries) {
    QStringList codes;
    for (const QString& country : countries) {
        const QString code = country.trimmed().toLower();
        // The linear search stays cheap because two lower-case letters allow at most 26 × 26 = 676
        // distinct codes.
        if (AppRoutingPolicy::isValidCountryCode(code) && !codes.contains(code)) codes.append(code);
    }
    return codes;
}

// Tests both parts because a policy filled in by hand can carry a mode without apps; normalizedFor
// rules that out only for its own results.
bool AppRoutingPolicy::isEnabled() const {
    return mode != AppBypassMode::disabled && !apps.isEmpty();
}

// Apps are checked against the Windows form whatever platform the policy was normalised for, so a
// Linux name such as "firefox" throws. App ids are not trimmed here, unlike the rules, whose
// checks trim for themselves. Mode and countries are not examined.
void AppRoutingPolicy::validateStrict() const {
    for (const QString& app : apps) {
        if (!isValidAppId(app, AppBypassPlatform::windows)) {
            throw RoutingFormatError("Invalid app identifier for " +
                                     appBypassPlatformText(AppBypassPlatform::windows) + ": " +
                                     app);
        }
    }
    for (const QString& rule : ipRules) {
        if (!isValidIpRule(rule)) throw RoutingFormatError("Invalid IP/CIDR rule: " + rule);
    }
    for (const QString& rule : domains) {
        if (!isValidDomainRule(rule)) throw RoutingFormatError("Invalid domain rule: " + rule);
    }
}

bool AppBypassSupport::isModeSupported(AppBypassMode) { return true; }

AppRoutingPolicy storedAppPolicy(const QStringList& excludedApps, const QString& modeText) {
    AppRoutingPolicy policy;
    policy.mode = parseAppBypassMode(modeText);
    policy.apps = excludedApps;
    AppRoutingPolicy normalized = policy.normalizedFor(AppBypassPlatform::windows);
    // The lists were just filtered with these same checks, so this throws only if normalising and
    // validating come to disagree.
    normalized.validateStrict();
    AppBypassSupport::isModeSupported(normalized.mode);
    return normalized;
}

// The coroutine keeps `settings` by reference across both awaits, so the object has to outlive the
// task.
QCoro::Task<AppRoutingPolicy> loadStoredAppPolicy(AppPolicySettings& settings) {
    const QStringList apps = co_await settings.loadExcludedApps();
    const QString mode = co_await settings.loadAppBypassMode();
    co_return storedAppPolicy(apps, mode);
}

QCoro::Task<void> checkAppRoutingModeSupported(AppPolicySettings& settings) {
    const AppRoutingPolicy policy = co_await loadStoredAppPolicy(settings);
    if (policy.isEnabled()) AppBypassSupport::isModeSupported(policy.mode);
}

AppPolicySettings& storedAppPolicySettings() {
    class Store : public AppPolicySettings {
    public:
        QCoro::Task<QStringList> loadExcludedApps() override {
            return SettingsStore::instance().loadExcludedApps();
        }
        QCoro::Task<QString> loadAppBypassMode() override {
            return SettingsStore::instance().loadAppBypassMode();
        }
    };
    // A function-local static, so the returned reference can be held by a suspended
    // loadStoredAppPolicy. The object has no data of its own and forwards each read to the
    // settings store.
    static Store store;
    return store;
}

}  // namespace zavro
