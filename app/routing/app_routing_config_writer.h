#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/routing/app_routing_policy.h"
#include "app/routing/xray_json.h"

namespace zavro {

// What the helper service accepts of an app policy (counted in UTF-16 code units).
struct HelperAppPolicyLimits {
    int maxApps = 256;
    int maxPathUnits = 2079;
    int maxTextUnits = 65536;
};

// Whether the executable at a Windows path is there (a file, not a folder).
using ExecutableCheck = std::function<bool(const QString& windowsPath)>;

class AppRoutingConfigWriter {
public:
    // {"enabled", "mode", "apps"} of the policy normalised for Windows.
    static Json policyJson(const AppRoutingPolicy& policy);
    // The same as compact JSON text.
    static QString policyJsonText(const AppRoutingPolicy& policy);

    // The policy as the helper will take it: normalised for Windows, without applications
    // whose executable is gone or whose path is too long, at most maxApps of them, and short
    // enough as text. What is left out is logged. With no application left the policy is
    // disabled, so the caller removes the helper's policy instead of having it refused.
    static AppRoutingPolicy helperPolicy(const AppRoutingPolicy& policy,
                                         const ExecutableCheck& exists = executableExists,
                                         const HelperAppPolicyLimits& limits = {});

    // Default check: the path mapped through the platform path seam names a file.
    static bool executableExists(const QString& windowsPath);

    // Compact JSON of enabled, mode, sorted process names (empty when disabled) and the
    // trimmed lower-case interface name.
    static QString policyFingerprint(const AppRoutingPolicy& policy,
                                     const std::optional<QString>& interfaceName);

    // Forward-slash, backslash and bare-name forms of every app, case-insensitive repeats
    // dropped, first spelling kept.
    static QStringList appProcessNames(const QStringList& apps);
    static QStringList appPathVariants(const QString& path);

    // Process rules of an enabled policy: the selected apps to one outbound, the rest of the
    // tunnel to the other, with direct traffic bound to the physical interface. Changes
    // `config` in place; throws RoutingStateError for an enabled policy without an interface.
    static void applyAppRoutingRules(XrayConfig& config, const AppRoutingPolicy& policy,
                                     const QString& interfaceName);
    // Rules an earlier run (or the plain tunnel rule) left that the new ones replace.
    static bool isReplacedAppRoutingRule(const Json& rule);
    // The direct outbound (added when missing), the proxy and the outDns outbound get
    // streamSettings.sockopt.interface.
    static void bindOutboundsToInterface(XrayConfig& config, const QString& interfaceName);

    static constexpr const char* kSelectedRuleTag = "zavro-windows-app-routing-selected";
    static constexpr const char* kCatchAllRuleTag = "zavro-windows-app-routing-catch-all";
};

}  // namespace zavro
