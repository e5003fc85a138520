#pragma once

// Reading xray's own traffic counters: where its metrics page is, and the byte totals in the
// several shapes its statistics document comes in.

#include "app/routing/xray_json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace zavro {

// Byte totals of a tunnel: the adapter's counters or xray's.
struct AdapterCounters {
    qint64 receivedBytes = 0;
    qint64 sentBytes = 0;
    bool operator==(const AdapterCounters&) const = default;
};

// One xray counter group.
struct TrafficPair {
    qint64 downlink = 0;
    qint64 uplink = 0;
};

// One counter of the flat forms ("outbound>>>proxy>>>traffic>>>downlink").
struct NamedCounter {
    QString name;
    qint64 value = 0;
};

// http://<metrics.listen>/debug/vars, else http://127.0.0.1:<metrics.port>/debug/vars; none
// without a metrics section that names an endpoint.
std::optional<QUrl> xrayMetricsUrl(const XrayConfig& config);

// A statistics text decoded as JSON; none when it is no JSON or nests too deep.
std::optional<Json> decodeXrayStatsText(const std::string& text);

// The proxy's totals when the document names them, else the other outbounds', else the
// inbounds'. Never fails: an unknown shape gives none.
std::optional<AdapterCounters> parseXrayTrafficStats(const Json& document);

}  // namespace zavro
