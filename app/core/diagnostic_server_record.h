#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace zavro {

// The last server a connection succeeded with, as stored under the preference
// "last_successful_diagnostic_server". Diagnostics add their own readers (server maps, report
// form) on top of this record.
struct DiagnosticServerRecord {
    QString id;
    std::optional<QString> code;
    std::optional<QString> region;
    std::optional<QString> country;
    std::optional<QString> displayLabel;
    std::optional<QDateTime> lastConnectedAt;
    std::optional<QString> endpointHost;
    std::optional<int> endpointPort;
    bool diagnosticCapable = false;

    bool hasEndpoint() const {
        return endpointHost && !endpointHost->isEmpty() && endpointPort.has_value();
    }

    // "id", then "code", "region", "country", "displayLabel" (trimmed, only when non-empty) and
    // "lastConnectedAt" (UTC, ISO 8601 with milliseconds) when set.
    nlohmann::ordered_json toJson() const;

    // Stored form back to a record: none without "id"; a text field holding another type throws
    // nlohmann::json::type_error; an unparsable "lastConnectedAt" is none. No endpoint, not
    // diagnostic-capable.
    static std::optional<DiagnosticServerRecord> fromJson(const nlohmann::ordered_json& json);

    // A server map of the server list ("id", "code", "name", "region", "country", "config" with
    // "address"/"port" or a "proxy" outbound's first vnext entry, diagnostic flags); none without
    // an id. Texts are trimmed, empty ones none.
    static std::optional<DiagnosticServerRecord> fromServerMap(const nlohmann::ordered_json& map);

    // The report form: "id"; "code", "region", "country" when non-empty; whether a display label
    // and an endpoint exist; "diagnosticCapable"; "lastConnectedAt" when set. The label, host and
    // port themselves are never reported.
    nlohmann::ordered_json toDiagnosticJson() const;

    bool operator==(const DiagnosticServerRecord&) const = default;
};

// ISO 8601 in UTC with milliseconds, "2025-01-31T12:34:56.789Z".
QString toIsoUtc(const QDateTime& time);

}  // namespace zavro
