/*
 * Turns the records of a diagnostics run into ordered JSON and holds the small helpers that the
 * probes share. Serialisation runs from the outside in: the matrix asks each context, which asks
 * each probe result, and a context's overall status is worked out from its probes at that moment
 * rather than stored. The helpers build the cancel checkpoint, group HTTP codes into classes and
 * normalise optional text.
 */
#include "app/support/diagnostic_probe_matrix.h"

#include <algorithm>

namespace zavro {

using Json = nlohmann::ordered_json;

QString diagnosticRouteContextName(DiagnosticRouteContext context) {
    switch (context) {
        case DiagnosticRouteContext::directBaseline:
            return QStringLiteral("directBaseline");
        case DiagnosticRouteContext::activeVpn:
            return QStringLiteral("activeVpn");
        case DiagnosticRouteContext::noRoutingDiagnostic:
            return QStringLiteral("noRoutingDiagnostic");
    }
    // Reached only for a value outside the enum; the name is then an empty string.
    return {};
}

QString diagnosticProbeStatusName(DiagnosticProbeStatus status) {
    switch (status) {
        case DiagnosticProbeStatus::passed:
            return QStringLiteral("passed");
        case DiagnosticProbeStatus::failed:
            return QStringLiteral("failed");
        case DiagnosticProbeStatus::skipped:
            return QStringLiteral("skipped");
        case DiagnosticProbeStatus::unsupported:
            return QStringLiteral("unsupported");
    }
    return {};
}

Json DiagnosticProbeResult::toJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the report.
    Json json = Json::object();
    json["probe"] = probe.toStdString();
    json["status"] = diagnosticProbeStatusName(status).toStdString();
    if (targetId) json["targetId"] = targetId->toStdString();
    if (targetKind) json["targetKind"] = targetKind->toStdString();
    if (durationMs) json["durationMs"] = *durationMs;
    if (reason) json["reason"] = reason->toStdString();
    if (!details.empty()) json["details"] = details;
    return json;
}

// The order of the tests matters: one failure outweighs everything else, so passed, skipped,
// failed gives "failed", while passed, skipped gives "mixed". An empty probe list gives "passed",
// because all_of is true for an empty range.
QString DiagnosticContextResult::status() const {
    auto all = [this](DiagnosticProbeStatus s) {
        return std::all_of(probes.begin(), probes.end(),
                           [s](const DiagnosticProbeResult& r) { return r.status == s; });
    };
    if (std::any_of(probes.begin(), probes.end(), [](const DiagnosticProbeResult& r) {
            return r.status == DiagnosticProbeStatus::failed;
        }))
        return QStringLiteral("failed");
    if (all(DiagnosticProbeStatus::passed)) return QStringLiteral("passed");
    if (all(DiagnosticProbeStatus::unsupported)) return QStringLiteral("unsupported");
    if (all(DiagnosticProbeStatus::skipped)) return QStringLiteral("skipped");
    return QStringLiteral("mixed");
}

Json DiagnosticContextResult::toJson() const {
    Json list = Json::array();
    for (const DiagnosticProbeResult& r : probes) list.push_back(r.toJson());
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array.
    return Json{{"context", diagnosticRouteContextName(context).toStdString()},
                {"status", status().toStdString()},
                {"probes", std::move(list)}};
}

// Looks only at the lists of exceptions; the app routing mode and the kill switch do not count as
// a bypass.
bool DiagnosticRoutingSettings::anyBypassConfigured() const {
    return !bypassCountries.isEmpty() || bypassDomainsCount > 0 || bypassIpRulesCount > 0 ||
           excludedAppsCount > 0;
}

Json DiagnosticRoutingSettings::toJson() const {
    // Sorts a copy, so the output does not depend on the stored order and the settings stay
    // unchanged.
    QStringList sorted = bypassCountries;
    sorted.sort();
    Json countries = Json::array();
    for (const QString& code : sorted) countries.push_back(code.toStdString());
    return Json{{"bypassCountries", std::move(countries)},
                {"bypassDomainsCount", bypassDomainsCount},
                {"bypassIpRulesCount", bypassIpRulesCount},
                {"excludedAppsCount", excludedAppsCount},
                {"appRoutingMode", appRoutingMode.toStdString()},
                {"appRoutingPlatform", "windows"},
                {"appRoutingModeSupported", true},
                {"killSwitchEnabled", killSwitchEnabled}};
}

// Fixed facts about the Windows build, apart from the kill switch, which follows the loaded
// settings.
Json DiagnosticProbeMatrix::helperCapabilities() const {
    return Json{{"platform", "windows"},
                {"appBypassBackend", "windowsWfpAppIdentity"},
                {"appBypassSupported", true},
                {"supportsBypassSelected", true},
                {"supportsVpnOnlySelected", true},
                {"requiresManagedDeployment", false},
                {"requiresPrivilegedHelper", true},
                {"killSwitchEnabled", settings.killSwitchEnabled}};
}

Json DiagnosticProbeMatrix::toJson() const {
    Json contextList = Json::array();
    for (const DiagnosticContextResult& c : contexts) contextList.push_back(c.toJson());
    Json json = Json::object();
    json["createdAt"] = toIsoUtc(createdAt).toStdString();
    json["serverSelection"] =
        Json{{"source", selection.source.toStdString()},
             {"reason", selection.reason.toStdString()},
             {"backendServerListReachable", selection.backendServerListReachable}};
    // The key is present even without a server; its value is then null.
    json["selectedServer"] = selection.server ? selection.server->toDiagnosticJson() : Json();
    json["settings"] = settings.toJson();
    json["helperCapabilities"] = helperCapabilities();
    json["contexts"] = std::move(contextList);
    return json;
}

// The class comes from reachable alone, so a 503 answer gives "unreachable" here beside an
// httpStatusClass of "5xx".
Json PublicEgressIdentity::details() const {
    return Json{{"identityClass", reachable ? "http_status" : "unreachable"},
                {"comparisonClass", "unknown"},
                {"httpStatusClass", httpStatusClass.toStdString()}};
}

DiagnosticsCancelledException::DiagnosticsCancelledException()
    : AppError(QStringLiteral("Diagnostics cancelled")) {}

DiagnosticCheckpoint checkCancelled(std::function<bool()> isCancelled) {
    return [isCancelled = std::move(isCancelled)] {
        // The callable is tested first because calling an empty std::function throws
        // bad_function_call.
        if (isCancelled && isCancelled()) throw DiagnosticsCancelledException();
    };
}

QString httpStatusClass(int statusCode) {
    if (statusCode < 100) return QStringLiteral("unknown");
    // Integer division drops the last two digits: 404 / 100 is 4, giving "4xx". A status of 0 has
    // already returned "unknown".
    return QString::number(statusCode / 100) + QStringLiteral("xx");
}

// Folds absent, empty and blank text into one case, so callers need a single test.
std::optional<QString> trimmedOrNull(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace zavro
