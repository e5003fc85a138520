#pragma once

// The home screen's record of one location, read loosely from a server map: missing or odd
// values take defaults, so reading never fails.

#include "app/routing/xray_json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zavro {

// A boolean as is; else "true"/"1"/"yes" and "false"/"0"/"no" in any case and with blanks
// around them; anything else gives `fallback`.
bool parseLooseBool(const Json* value, bool fallback = false);
// Each element of a list as trimmed text, empty ones left out; not a list: empty.
QStringList parseReliabilityTags(const Json* value);

struct ServerEntry {
    int id = 0;
    QString name = QStringLiteral("Unknown");
    QString flag = QStringLiteral("🌍");
    QString code = QStringLiteral("UN");
    std::optional<int> latencyMs;
    bool latencyMeasured = false;
    QString city;
    QString mode = QStringLiteral("STANDARD");
    bool billable = false;
    bool connectable = true;
    bool quotaLimitExceeded = false;
    QString displayLabel;
    QString routeId;
    QStringList reliabilityTags;
    std::optional<QString> endpointHost;
    std::optional<int> endpointPort;

    static ServerEntry fromJson(const Json& map);
    // The address and port a latency probe can reach: config.address/port, else the first
    // vnext of the outbound tagged "proxy".
    static std::optional<QString> endpointHostOf(const Json& map);
    static std::optional<int> endpointPortOf(const Json& map);

    // A copy measured with `latency` (none: measured, not reachable).
    ServerEntry withLatency(std::optional<int> latency) const;

    bool operator==(const ServerEntry&) const = default;
};

}  // namespace zavro
