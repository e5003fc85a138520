#include "app/routing/app_routing_config_writer.h"

#include <QFileInfo>

#include <algorithm>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"

namespace zavro {

namespace {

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

bool AppRoutingConfigWriter::executableExists(const QString& windowsPath) {
    const QString native = fromWindowsPath(windowsPath);
    if (native.isEmpty()) return false;
    const QFileInfo info(native);
    return info.exists() && !info.isDir();
}

AppRoutingPolicy AppRoutingConfigWriter::helperPolicy(const AppRoutingPolicy& policy,
                                                      const ExecutableCheck& exists,
                                                      const HelperAppPolicyLimits& limits) {
    AppRoutingPolicy result = policy.normalizedFor(AppBypassPlatform::windows);
    if (!result.isEnabled()) return result;

    QStringList kept;
    for (const QString& app : result.apps) {
        if (app.size() > limits.maxPathUnits) {
            logLeftOut(app,
                       QStringLiteral("path longer than %1 characters").arg(limits.maxPathUnits));
        } else if (!exists(app)) {
            logLeftOut(app, QStringLiteral("executable not found"));
        } else if (kept.size() >= limits.maxApps) {
            logLeftOut(app, QStringLiteral("more than %1 apps").arg(limits.maxApps));
        } else {
            kept.append(app);
        }
    }
    // The text limit can only bite with many long paths; drop from the end until it fits.
    auto textUnits = [&](const QStringList& apps) {
        AppRoutingPolicy candidate = result;
        candidate.apps = apps;
        return policyJsonText(candidate).size();
    };
    while (!kept.isEmpty() && textUnits(kept) > limits.maxTextUnits) {
        logLeftOut(kept.takeLast(),
                   QStringLiteral("policy longer than %1 characters").arg(limits.maxTextUnits));
    }

    result.apps = kept;
    result = result.normalizedFor(AppBypassPlatform::windows);
    if (!result.isEnabled()) {
        consoleLine(QStringLiteral(
            "⚠️ Windows app routing: no selected app can be used; the app policy is removed"));
    }
    return result;
}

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
    json["interface"] = interfaceName ? interfaceName->trimmed().toLower().toStdString() : "";
    return QString::fromStdString(xray_json::compact(json));
}

QStringList AppRoutingConfigWriter::appPathVariants(const QString& path) {
    QStringList variants;
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return variants;
    QString forward = trimmed;
    forward.replace('\\', '/');
    QString backward = trimmed;
    backward.replace('/', '\\');
    const QString base = forward.mid(forward.lastIndexOf('/') + 1).trimmed();
    QStringList seen;
    appendUnique(variants, seen, forward);
    appendUnique(variants, seen, backward);
    appendUnique(variants, seen, base);
    return variants;
}

QStringList AppRoutingConfigWriter::appProcessNames(const QStringList& apps) {
    QStringList names;
    QStringList seen;
    for (const QString& app : apps) {
        for (const QString& variant : appPathVariants(app)) appendUnique(names, seen, variant);
    }
    return names;
}

}  // namespace zavro
