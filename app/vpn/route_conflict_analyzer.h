#pragma once

// Whether another VPN on the machine routes the addresses of our VPN servers. A start is refused
// only for such routes; other VPN routes, carrier-grade NAT routes and VPN resolvers are left in
// place and only reported.

#include "app/routing/route_entry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace zavro {

struct Ipv4Prefix {
    std::uint32_t address = 0;  // first byte highest
    int length = 0;             // 0 to 32

    bool operator==(const Ipv4Prefix&) const = default;
};

struct RouteConflictReport {
    QStringList conflicts;  // routes that block the start, in the order found
    QStringList preserved;  // foreign routes and resolvers left alone
};

class RouteConflictAnalyzer {
public:
    static RouteConflictReport analyze(const std::vector<RouteEntry>& routes,
                                       const std::vector<DnsSnapshotEntry>& dns,
                                       const QStringList& serverAddresses);
};

// Empty without conflicts; otherwise the fixed text that lists them.
QString conflictMessage(const RouteConflictReport& report);

// "a.b.c.d/n" exactly, nothing trimmed; none otherwise (an address without "/" too).
std::optional<Ipv4Prefix> parseIpv4Prefix(const QString& text);
// Short forms the route table may show: "10" -> "10.0.0.0/8", "192.168" -> "192.168.0.0/16",
// "1.2.3.4" -> "1.2.3.4/32"; a given length is kept and the address is not masked.
std::optional<QString> expandIpv4Cidr(const QString& text);
// Trimmed; "default" -> "0.0.0.0/0"; expanded when it is a short IPv4 form.
QString normalizeRouteDestination(const QString& text);
bool isPrivateIpv4Prefix(const Ipv4Prefix& prefix);
// Lower-cased, the alias contains a word of a known VPN product or tunnel driver.
bool isVpnLikeInterface(const QString& alias);
// "<dest> via <alias>", with " (table <t>)" for a table other than "main".
QString describeRoute(const QString& destination, const QString& alias,
                      const std::optional<QString>& table);

}  // namespace zavro
