/*
 * Turns JSON rows of the route and DNS snapshots into typed entries and answers questions about
 * them: which route carries an address, which row is a foreign default, which alias is our own.
 * Reading is lenient: a missing field becomes an empty or unset value, not an error. No state is
 * kept, and sorting and route choice share one rule for missing metrics.
 */
#include "app/routing/route_entry.h"

#include "app/routing/ipv4_helpers.h"

namespace zavro {

namespace {

std::optional<QString> textAt(const Json& map, const char* key) {
    const auto text = xray_json::textForm(xray_json::find(map, key));
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

qint64 metricOrMissing(const RouteEntry& entry) {
    return entry.metric.value_or(kMissingRouteMetric);
}

}  // namespace

bool isOwnAdapterAlias(const QString& alias) {
    const QString name = alias.trimmed().toLower();
    // The blank ending the prefix matters: "Zavro VPN 2" is ours, "zavro vpnx" is not.
    return name == QStringLiteral("zavro_vpn-tun") || name == QStringLiteral("zavro vpn") ||
           name.startsWith(QStringLiteral("zavro vpn "));
}

RouteEntry RouteEntry::fromMap(const Json& map) {
    RouteEntry entry;
    entry.destination = textAt(map, "destination").value_or(QString());
    entry.interface = textAt(map, "interface").value_or(QString());
    entry.gateway = textAt(map, "gateway");
    entry.table = textAt(map, "table");
    if (const auto metric = textAt(map, "metric")) {
        bool ok = false;
        const qint64 value = metric->toLongLong(&ok);
        if (ok) entry.metric = value;
    }
    return entry;
}

DnsSnapshotEntry DnsSnapshotEntry::fromMap(const Json& map) {
    DnsSnapshotEntry entry;
    entry.interface = textAt(map, "interface").value_or(QString());
    if (const Json* servers = xray_json::find(map, "servers"); servers && servers->is_array()) {
        for (const Json& server : *servers) {
            // An element without a text form is kept as "null", so the list stays as long as the
            // array.
            entry.servers.append(
                QString::fromStdString(xray_json::textForm(&server).value_or("null")));
        }
    }
    return entry;
}

bool compareRouteMetric(const RouteEntry& a, const RouteEntry& b) {
    return metricOrMissing(a) < metricOrMissing(b);
}

std::optional<RouteEntry> bestRouteFor(const QString& address,
                                       const std::vector<RouteEntry>& routes) {
    const RouteEntry* best = nullptr;
    // Below every valid length, so a /0 route can win and `best` is set before the tie test
    // dereferences it.
    int bestLength = -1;
    for (const RouteEntry& route : routes) {
        const qsizetype slash = route.destination.indexOf(u'/');
        if (slash < 0) continue;
        const auto length = ipv4PrefixLength(route.destination.mid(slash + 1));
        if (!length || !ipv4CidrContains(address, route.destination)) continue;
        if (*length > bestLength ||
            (*length == bestLength && metricOrMissing(route) < metricOrMissing(*best))) {
            best = &route;
            bestLength = *length;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

bool isForeignDefaultRoute(const RouteEntry& entry) {
    const QString interface = entry.interface.trimmed();
    return entry.destination.trimmed() == QStringLiteral("0.0.0.0/0") && !interface.isEmpty() &&
           !isOwnAdapterAlias(interface);
}

}  // namespace zavro
