/*
 * Turns an app routing policy into JSON text, a comparable fingerprint and changes to an xray
 * configuration. Policies are normalized for Windows before use, and a separate filter drops apps
 * that are missing or exceed the limits. For the configuration, app paths are expanded into
 * several spellings, outbounds are bound to a network interface, and two tun rules are put ahead
 * of the rules that remain. That order matters because xray takes the first rule that matches.
 */
#include "app/routing/app_routing_config_writer.h"

#include <QFileInfo>

#include <algorithm>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"
#include "app/routing/routing_errors.h"

namespace zavro {

namespace {

// The two lists grow together: one holds lower-case keys for comparison, the other the text as
// given. The first spelling wins, so Chrome.exe followed by chrome.exe leaves Chrome.exe.
void appendUnique(QStringList& list, QStringList& seenLower, const QString& value) {
    if (value.isEmpty()) return;
    const QString key = value.toLower();
    if (seenLower.contains(key)) return;
    seenLower.append(key);
    list.append(value);
}

Json appsJson(const QStringList& apps) {
    Json list = Json::array();
    for (const QString& app : apps) list.push_back(app.toStdString());
    return list;
}

// Ascending by UTF-16 code units.
bool codeUnitLess(const QString& a, const QString& b) {
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                        b.utf16() + b.size());
}

void logLeftOut(const QString& app, const QString& reason) {
    consoleLine("⚠️ Windows app routing: left out " + app + " (" + reason + ")");
}

}  // namespace

Json AppRoutingConfigWriter::policyJson(const AppRoutingPolicy& policy) {
    const AppRoutingPolicy normalized = policy.normalizedFor(AppBypassPlatform::windows);
    AppBypassSupport::isModeSupported(normalized.mode);
    Json json = Json::object();
    json["enabled"] = normalized.isEnabled();
    json["mode"] = appBypassModeName(normalized.mode).toStdString();
    json["apps"] = appsJson(normalized.apps);
    return json;
}

QString AppRoutingConfigWriter::policyJsonText(const AppRoutingPolicy& policy) {
    return QString::fromStdString(xray_json::compact(policyJson(policy)));
}

// A path without a native counterpart counts as missing, and so does a folder.
bool AppRoutingConfigWriter::executableExists(const QString& windowsPath) {
    const QString native = fromWindowsPath(windowsPath);
    if (native.isEmpty()) return false;
    const QFileInfo info(native);
    return info.exists() && !info.isDir();
}

// Filters the list instead of rejecting the policy, and logs each app it drops. If no app
// survives, an enabled policy can come back disabled, so callers must look at the result and not
// at what they passed in.
AppRoutingPolicy AppRoutingConfigWriter::helperPolicy(const AppRoutingPolicy& policy,
                                                      const ExecutableCheck& exists,
                                                      const HelperAppPolicyLimits& limits) {
    AppRoutingPolicy result = policy.normalizedFor(AppBypassPlatform::windows);
    if (!result.isEnabled()) return result;

    QStringList kept;
    for (const QString& app : result.apps) {
        // QString sizes count UTF-16 units, so a character outside the basic plane counts as two.
        if (app.size() > limits.maxPathUnits) {
            logLeftOut(app,
                       QStringLiteral("path longer than %1 characters").arg(limits.maxPathUnits));
        } else if (!exists(app)) {
            // The count is tested after this check so that missing apps take no place: with a
            // limit of 2 and A missing, B and C are kept and D is dropped.
            logLeftOut(app, QStringLiteral("executable not found"));
        } else if (kept.size() >= limits.maxApps) {
            logLeftOut(app, QStringLiteral("more than %1 apps").arg(limits.maxApps));
        } else {
            kept.append(app);
        }
    }
    // The text limit can only bite with many long paths; drop from the end until it fits.
    auto textUnits = [&](const QStringList& apps) {
        // Measures the whole serialized policy, because adding up path lengths would fall short:
        // JSON writes each backslash as two characters.
        AppRoutingPolicy candidate = result;
        candidate.apps = apps;
        return policyJsonText(candidate).size();
    };
    // Each round removes one app, so the loop ends at the latest with an empty list.
    while (!kept.isEmpty() && textUnits(kept) > limits.maxTextUnits) {
        logLeftOut(kept.takeLast(),
                   QStringLiteral("policy longer than %1 characters").arg(limits.maxTextUnits));
    }

    result.apps = kept;
    // Normalized again because the app list has changed since the first pass, and an emptied list
    // can change whether the policy is enabled.
    result = result.normalizedFor(AppBypassPlatform::windows);
    if (!result.isEnabled()) {
        consoleLine(QStringLiteral(
            "⚠️ Windows app routing: no selected app can be used; the app policy is removed"));
    }
    return result;
}

// Two policies with equal fingerprints lead to the same app rules. Names are sorted, so the same
// names in another order give the same text, and a disabled policy contributes no names at all.
QString AppRoutingConfigWriter::policyFingerprint(const AppRoutingPolicy& policy,
                                                  const std::optional<QString>& interfaceName) {
    const AppRoutingPolicy normalized = policy.normalizedFor(AppBypassPlatform::windows);
    QStringList names;
    if (normalized.isEnabled()) {
        names = appProcessNames(normalized.apps);
        std::sort(names.begin(), names.end(), codeUnitLess);
    }
    Json json = Json::object();
    json["enabled"] = normalized.isEnabled();
    json["mode"] = appBypassModeName(normalized.mode).toStdString();
    json["apps"] = appsJson(names);
    // A missing interface and an empty one give the same text, and case or outer spaces make no
    // difference.
    json["interface"] = interfaceName ? interfaceName->trimmed().toLower().toStdString() : "";
    return QString::fromStdString(xray_json::compact(json));
}

// Gives the spellings under which a process may be matched: C:\Apps\a.exe yields C:/Apps/a.exe,
// C:\Apps\a.exe and a.exe. A bare a.exe yields one entry, as all three forms are equal.
QStringList AppRoutingConfigWriter::appPathVariants(const QString& path) {
    QStringList variants;
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return variants;
    QString forward = trimmed;
    forward.replace('\\', '/');
    QString backward = trimmed;
    backward.replace('/', '\\');
    // Without a slash lastIndexOf gives -1, so the whole text is the base name. A trailing slash
    // leaves an empty base, which appendUnique skips.
    const QString base = forward.mid(forward.lastIndexOf('/') + 1).trimmed();
    QStringList seen;
    appendUnique(variants, seen, forward);
    appendUnique(variants, seen, backward);
    appendUnique(variants, seen, base);
    return variants;
}

// Duplicates are removed across apps too, so two programs called a.exe in different folders share
// one bare-name entry.
QStringList AppRoutingConfigWriter::appProcessNames(const QStringList& apps) {
    QStringList names;
    QStringList seen;
    for (const QString& app : apps) {
        for (const QString& variant : appPathVariants(app)) appendUnique(names, seen, variant);
    }
    return names;
}

namespace {

// Keys by which a rule matches traffic; a tun rule with none of them only says where the
// tunnel goes.
bool isRuleMatcherKey(const std::string& key) {
    static const char* const keys[] = {"domain",     "domains",    "ip",         "port",
                                       "sourcePort", "localPort",  "network",    "sourceIP",
                                       "source",     "localIP",    "user",       "protocol",
                                       "attrs",      "vlessRoute", "balancerTag"};
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

// The object entries of a list, in order; an empty list for anything else.
Json objectEntries(const Json* list) {
    Json result = Json::array();
    if (list == nullptr || !list->is_array()) return result;
    for (const auto& entry : *list)
        if (entry.is_object()) result.push_back(entry);
    return result;
}

// Works on copies of the nested objects and puts them back from the inside out, so other stream
// and socket settings survive.
void setSockoptInterface(Json& outbound, const std::string& iface) {
    Json stream = xray_json::objectOrEmpty(outbound, "streamSettings");
    Json sockopt = xray_json::objectOrEmpty(stream, "sockopt");
    sockopt["interface"] = iface;
    stream["sockopt"] = std::move(sockopt);
    outbound["streamSettings"] = std::move(stream);
}

}  // namespace

// Picks the rules that the new pair takes over: those with its own tags, tun rules that match by
// process, and tun rules without a matcher. A tun rule with just an outbound is replaced, while
// one with a port stays.
bool AppRoutingConfigWriter::isReplacedAppRoutingRule(const Json& rule) {
    if (!rule.is_object()) return false;
    const Json* tag = xray_json::find(rule, "ruleTag");
    if (xray_json::isText(tag, kSelectedRuleTag) || xray_json::isText(tag, kCatchAllRuleTag))
        return true;
    if (!xray_json::listContainsText(xray_json::find(rule, "inboundTag"), "tun")) return false;
    // Tested before the matcher keys, so a process rule is replaced even when it also names a port
    // or domain.
    if (rule.contains("process")) return true;
    for (const auto& item : rule.items())
        if (isRuleMatcherKey(item.key())) return false;
    return true;
}

// Ties outgoing connections to the given interface, so that xray's own traffic does not return
// into the tunnel it serves. When several outbounds share a tag, the last one is bound; entries
// that are not objects are dropped from the list.
void AppRoutingConfigWriter::bindOutboundsToInterface(XrayConfig& config,
                                                      const QString& interfaceName) {
    const std::string iface = interfaceName.toStdString();
    Json outbounds = objectEntries(xray_json::find(config, "outbounds"));
    // Positions are kept instead of pointers because appending an outbound below can reallocate
    // the array.
    std::optional<std::size_t> direct, proxy, outDns;
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
        const Json* tag = xray_json::find(outbounds[i], "tag");
        if (xray_json::isText(tag, "direct")) direct = i;
        if (xray_json::isText(tag, "proxy")) proxy = i;
        if (xray_json::isText(tag, "outDns")) outDns = i;
    }
    // The tun rules refer to direct by name, so it is created when absent. The other two are bound
    // just when present.
    if (!direct) {
        outbounds.push_back(
            Json{{"tag", "direct"}, {"protocol", "freedom"}, {"settings", Json::object()}});
        direct = outbounds.size() - 1;
    }
    setSockoptInterface(outbounds[*direct], iface);
    if (proxy) setSockoptInterface(outbounds[*proxy], iface);
    if (outDns) setSockoptInterface(outbounds[*outDns], iface);
    config["outbounds"] = std::move(outbounds);
}

// The early returns and the throw come before the first write, so a disabled policy, an unknown
// interface or an empty name list leaves the configuration as it was.
void AppRoutingConfigWriter::applyAppRoutingRules(XrayConfig& config,
                                                  const AppRoutingPolicy& policy,
                                                  const QString& interfaceName) {
    const AppRoutingPolicy normalized = policy.normalizedFor(AppBypassPlatform::windows);
    if (!normalized.isEnabled()) return;
    const QString iface = interfaceName.trimmed();
    if (iface.isEmpty()) {
        throw RoutingStateError(QStringLiteral(
            "Не удалось определить активный сетевой интерфейс Windows для маршрутизации "
            "приложений."));
    }
    const QStringList names = appProcessNames(normalized.apps);
    if (names.isEmpty()) return;
    bindOutboundsToInterface(config, iface);

    Json routing = xray_json::objectOrEmpty(config, "routing");
    const Json old = objectEntries(xray_json::find(routing, "rules"));
    const bool vpnOnly = normalized.mode == AppBypassMode::vpnOnlySelected;
    Json rules = Json::array();
    // The selected apps must come before the catch-all, which would otherwise take their traffic.
    // In VPN-only mode they go to proxy and the rest to direct; in the other mode it is the
    // reverse.
    rules.push_back(Json{{"type", "field"},
                         {"inboundTag", Json::array({"tun"})},
                         {"process", appsJson(names)},
                         {"outboundTag", vpnOnly ? "proxy" : "direct"},
                         {"ruleTag", kSelectedRuleTag}});
    rules.push_back(Json{{"type", "field"},
                         {"inboundTag", Json::array({"tun"})},
                         {"outboundTag", vpnOnly ? "direct" : "proxy"},
                         {"ruleTag", kCatchAllRuleTag}});
    // The remaining rules keep their order. Dropping an earlier pair here means that applying the
    // same policy twice gives the same list.
    for (const auto& rule : old)
        if (!isReplacedAppRoutingRule(rule)) rules.push_back(rule);
    routing["rules"] = std::move(rules);
    // Replaces a strategy set earlier: a domain that no rule matches is resolved and the rules are
    // tried again with its IP.
    routing["domainStrategy"] = "IPIfNonMatch";
    config["routing"] = std::move(routing);
}

}  // namespace zavro
