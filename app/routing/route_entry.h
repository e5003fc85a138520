#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/routing/xray_json.h"

namespace zavro {

// Whether an interface alias is one of our own tunnel adapters: trimmed and lower-cased it is
// "zavro_vpn-tun" or "zavro vpn", or starts with "zavro vpn ". Only such interfaces may have
// their routes, addresses, DNS or adapters changed.
bool isOwnAdapterAlias(const QString& alias);

// One row of the machine's route snapshot.
struct RouteEntry {
    QString destination;  // "0.0.0.0/1"; empty when the row has none
    QString interface;    // interface alias; empty when absent
    std::optional<QString> gateway;
    std::optional<qint64> metric;
    std::optional<QString> table;

    // Reads "destination", "interface", "gateway", "metric" and "table", each in its text form;
    // a metric that is not a whole number counts as absent.
    static RouteEntry fromMap(const Json& map);
    bool operator==(const RouteEntry&) const = default;
};

// One adapter of the machine's DNS snapshot.
struct DnsSnapshotEntry {
    QString interface;
    QStringList servers;  // empty when the row's "servers" is no list

    static DnsSnapshotEntry fromMap(const Json& map);
    bool operator==(const DnsSnapshotEntry&) const = default;
};

// A missing metric sorts as 2^30.
inline constexpr qint64 kMissingRouteMetric = 1073741824;

// Orders routes by metric, lowest first (a strict weak order for std::sort).
bool compareRouteMetric(const RouteEntry& a, const RouteEntry& b);

// The longest-prefix route whose destination holds `address`; equal lengths go to the lower
// metric, then to the earlier entry. None when no destination matches.
std::optional<RouteEntry> bestRouteFor(const QString& address,
                                       const std::vector<RouteEntry>& routes);

// A default route (0.0.0.0/0) on a named interface that is not one of ours.
bool isForeignDefaultRoute(const RouteEntry& entry);

}  // namespace zavro
