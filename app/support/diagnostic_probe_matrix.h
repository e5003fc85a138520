#pragma once

// The records of a diagnostics run: each probe's result, the results per routing context, the
// server chosen for the run, the routing settings and the matrix that the report embeds.

#include "app/api/app_error.h"
#include "app/core/diagnostic_server_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace zavro {

enum class DiagnosticRouteContext { directBaseline, activeVpn, noRoutingDiagnostic };
enum class DiagnosticProbeStatus { passed, failed, skipped, unsupported };

QString diagnosticRouteContextName(DiagnosticRouteContext context);
QString diagnosticProbeStatusName(DiagnosticProbeStatus status);

struct DiagnosticProbeResult {
    QString probe;
    DiagnosticProbeStatus status = DiagnosticProbeStatus::passed;
    std::optional<QString> targetId;
    std::optional<QString> targetKind;
    std::optional<qint64> durationMs;
    std::optional<QString> reason;
    nlohmann::ordered_json details = nlohmann::ordered_json::object();

    // "probe", "status", then the optional fields only when set, "details" only when not empty.
    nlohmann::ordered_json toJson() const;
};

struct DiagnosticContextResult {
    DiagnosticRouteContext context = DiagnosticRouteContext::directBaseline;
    std::vector<DiagnosticProbeResult> probes;

    // "failed" when any failed, else "passed", "unsupported" or "skipped" when all are, else
    // "mixed".
    QString status() const;
    nlohmann::ordered_json toJson() const;
};

struct DiagnosticServerSelection {
    std::optional<DiagnosticServerRecord> server;
    QString source;  // "last_successful", "backend_recommended" or "none"
    QString reason;
    bool backendServerListReachable = false;
};

struct DiagnosticServerList {
    bool loaded = false;
    std::vector<DiagnosticServerRecord> records;
    QString message;
};

struct DiagnosticRoutingSettings {
    QStringList bypassCountries;
    int bypassDomainsCount = 0;
    int bypassIpRulesCount = 0;
    int excludedAppsCount = 0;
    QString appRoutingMode = QStringLiteral("disabled");
    bool killSwitchEnabled = false;

    bool anyBypassConfigured() const;
    nlohmann::ordered_json toJson() const;
};

struct DiagnosticProbeMatrix {
    QDateTime createdAt;
    DiagnosticServerSelection selection;
    DiagnosticRoutingSettings settings;
    std::vector<DiagnosticContextResult> contexts;

    nlohmann::ordered_json helperCapabilities() const;
    nlohmann::ordered_json toJson() const;
};

struct PublicEgressIdentity {
    bool reachable = false;
    QString httpStatusClass;

    // "identityClass", "comparisonClass", "httpStatusClass".
    nlohmann::ordered_json details() const;
};

// The user cancelled a diagnostics run.
class DiagnosticsCancelledException : public AppError {
public:
    DiagnosticsCancelledException();
};

// Raises DiagnosticsCancelledException when the run is cancelled, else does nothing.
using DiagnosticCheckpoint = std::function<void()>;
// A checkpoint that asks `isCancelled` (none: never cancelled).
DiagnosticCheckpoint checkCancelled(std::function<bool()> isCancelled);

// "<first digit>xx" for codes of 100 and above, else "unknown".
QString httpStatusClass(int statusCode);
// The trimmed text, or none when absent or empty after trimming.
std::optional<QString> trimmedOrNull(const std::optional<QString>& text);

}  // namespace zavro
