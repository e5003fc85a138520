#pragma once

// Where the simulated machine's route table sends traffic, read as the leak promises state it:
// which interface wins for an address, which own adapters exist, and what breaks a promise.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "helper/own_alias.h"
#include "helper/text_helpers.h"
#include "platform/sim/machine.h"

namespace zavro::testing {

// One IPv4 route: its prefix and the alias of its interface (empty once the interface is gone).
struct RouteRow {
    QString prefix;
    QString alias;
};

// Rows of "prefix/len alias nexthop metric protocol" (the alias may hold spaces); IPv6 dropped.
inline std::vector<RouteRow> ipv4Routes(const std::vector<std::string>& rows) {
    std::vector<RouteRow> routes;
    for (const std::string& row : rows) {
        const QStringList fields = QString::fromStdString(row).split(' ');
        if (fields.size() < 5 || fields[0].contains(':')) continue;
        routes.push_back({fields[0], fields.mid(1, fields.size() - 4).join(' ')});
    }
    return routes;
}

inline quint32 ipv4Number(const QString& address) {
    quint32 value = 0;
    for (const QString& part : address.split('.')) value = (value << 8) | part.toUInt();
    return value;
}

// The alias of the longest matching prefix for `address`; empty when none matches.
inline QString routeFor(const std::vector<RouteRow>& routes, const QString& address) {
    const quint32 target = ipv4Number(address);
    int best = -1;
    QString alias;
    for (const RouteRow& route : routes) {
        const int length = route.prefix.section('/', 1).toInt();
        const quint32 mask = length == 0 ? 0 : ~quint32(0) << (32 - length);
        if ((ipv4Number(route.prefix.section('/', 0, 0)) & mask) != (target & mask)) continue;
        if (length > best) {
            best = length;
            alias = route.alias;
        }
    }
    return alias;
}

inline bool isOwnAlias(const QString& alias) {
    return helper::IsOwnTunnelAlias(alias.toStdU16String());
}

// Aliases of the machine's own tunnel adapters.
inline QStringList ownAdapters() {
    QStringList aliases;
    const auto state = sim::snapshot();
    for (const auto& itf : sim::member(state, "interfaces")) {
        const QString alias = QString::fromStdString(itf.value("alias", std::string()));
        if (isOwnAlias(alias)) aliases << alias;
    }
    return aliases;
}

// Addresses in both halves of the IPv4 space, none of them a server or a service of ours.
inline const QStringList& probeAddresses() {
    static const QStringList addresses{"1.1.1.1", "100.64.0.1", "151.101.1.1", "203.0.113.7"};
    return addresses;
}

// What breaks the promise of a tunnel in force (connected, or held by the kill switch): a probe
// address that leaves on another interface than an own adapter, or on an adapter that is gone.
inline QStringList tunnelPromiseBroken(const std::vector<std::string>& rows) {
    const std::vector<RouteRow> routes = ipv4Routes(rows);
    const QStringList adapters = ownAdapters();
    QStringList broken;
    for (const QString& address : probeAddresses()) {
        const QString alias = routeFor(routes, address);
        if (!isOwnAlias(alias))
            broken << address + " leaves on \"" + alias + "\"";
        else if (!adapters.contains(alias))
            broken << address + " goes to \"" + alias + "\", which no longer exists";
    }
    return broken;
}

// What breaks the promise of a machine left alone: any route on an own adapter, or another
// route on the physical adapter than `physicalBefore` (its routes before the first connect).
inline QStringList leftBehind(const std::vector<std::string>& rows,
                              const QString& physicalAlias, const QStringList& physicalBefore) {
    QStringList left;
    for (const RouteRow& route : ipv4Routes(rows)) {
        if (isOwnAlias(route.alias)) left << route.prefix + " on \"" + route.alias + "\"";
        if (route.alias == physicalAlias && !physicalBefore.contains(route.prefix))
            left << route.prefix + " on \"" + physicalAlias + "\"";
    }
    return left;
}

}  // namespace zavro::testing
