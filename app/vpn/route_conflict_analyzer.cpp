/*
 * Sorts foreign routes and resolvers into those that block a start and those that are only listed.
 * Destinations and server addresses are first brought to one text form, then parsed to numeric
 * prefixes and compared bit by bit; IPv6 stays text and is recognised only as a default or split
 * default. Each route is tested for a conflict first and for preservation after that, so it lands
 * in one list at most. The functions keep no state between calls, and the message for the user is
 * built from the conflicts alone.
 */
#include "app/vpn/route_conflict_analyzer.h"

#include "app/routing/ipv4_helpers.h"

#include <QRegularExpression>

#include <array>

namespace zavro {

namespace {

// Compares whole names on purpose: "zavro vpn" contains "vpn" and would otherwise be taken for a
// foreign VPN. A longer name such as "zavro vpn 2" is not treated as ours.
bool isOwnAliasExactly(const QString& alias) {
    const QString lower = alias.trimmed().toLower();
    return lower == u"reva" || lower == u"zavro vpn" || lower == u"zavro_vpn-tun";
}

// Compares text, so the destination must already be normalized. That also lets it recognise the
// IPv6 defaults, which the IPv4 parser cannot read.
bool isDefaultOrSplitDefault(const QString& dest) {
    static const std::array<QStringView, 6> destinations{u"0.0.0.0/0",   u"::/0", u"0.0.0.0/1",
                                                         u"128.0.0.0/1", u"::/1", u"8000::/1"};
    for (QStringView d : destinations) {
        if (dest == d) return true;
    }
    return false;
}

const QString kCarrierGradeNat = QStringLiteral("100.64.0.0/10");

bool overlaps(const Ipv4Prefix& route, const Ipv4Prefix& server) {
    const std::uint32_t routeMask = ipv4PrefixMask(route.length);
    const std::uint32_t serverMask = ipv4PrefixMask(server.length);
    return (route.address & routeMask) == (server.address & routeMask) ||
           (route.address & serverMask) == (server.address & serverMask);
}

}  // namespace

// The address keeps its host bits, so code that compares prefixes has to apply the mask itself.
std::optional<Ipv4Prefix> parseIpv4Prefix(const QString& text) {
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2) return std::nullopt;
    const auto address = ipv4ToInt(parts[0]);
    const auto length = ipv4PrefixLength(parts[1]);
    if (!address || !length) return std::nullopt;
    return Ipv4Prefix{*address, *length};
}

std::optional<QString> expandIpv4Cidr(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:/(\d{1,2}))?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    QStringList octets;
    int given = 0;
    for (int i = 1; i <= 4; ++i) {
        const QString octet = match.captured(i);
        if (octet.isEmpty()) {
            octets << QStringLiteral("0");
            continue;
        }
        const int value = octet.toInt();
        // The pattern allows three digits, so 256 to 999 are refused here; a length from 33 to 99
        // is refused below in the same way.
        if (value > 255) return std::nullopt;
        // Printing the number again drops leading zeros, so "010" and "10" give the same text.
        octets << QString::number(value);
        ++given;
    }
    const QString lengthText = match.captured(5);
    const int length = lengthText.isEmpty() ? 8 * given : lengthText.toInt();
    if (length > 32) return std::nullopt;
    return octets.join(u'.') + u'/' + QString::number(length);
}

QString normalizeRouteDestination(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == u"default") return QStringLiteral("0.0.0.0/0");
    // Text that is not IPv4, such as "::/0" or a host name, passes through unchanged apart from
    // the trimming.
    return expandIpv4Cidr(trimmed).value_or(trimmed);
}

bool isPrivateIpv4Prefix(const Ipv4Prefix& prefix) {
    static const std::array<const char*, 6> ranges{"10.0.0.0/8",    "100.64.0.0/10",
                                                   "127.0.0.0/8",   "169.254.0.0/16",
                                                   "172.16.0.0/12", "192.168.0.0/16"};
    for (const char* text : ranges) {
        // Dereferenced without a test, so every entry in the table must be a full "a.b.c.d/n".
        const Ipv4Prefix range = *parseIpv4Prefix(QLatin1String(text));
        if (prefix.length >= range.length &&
            (prefix.address & ipv4PrefixMask(range.length)) == range.address) {
            return true;
        }
    }
    return false;
}

// Matches anywhere in the name, so "tun" also finds "utun3" and "My Tunnel".
bool isVpnLikeInterface(const QString& alias) {
    static const std::array<const char*, 15> words{"vpn",       "happ",    "hiddify",   "tun",
                                                   "tap",       "wintun",  "wireguard", "tailscale",
                                                   "zerotier",  "openvpn", "mullvad",   "nordvpn",
                                                   "protonvpn", "clash",   "sing-box"};
    const QString lower = alias.toLower();
    for (const char* word : words) {
        if (lower.contains(QLatin1String(word))) return true;
    }
    return false;
}

QString describeRoute(const QString& destination, const QString& alias,
                      const std::optional<QString>& table) {
    const QString t = table.value_or(QString()).trimmed();
    QString text = destination + QStringLiteral(" via ") + alias;
    if (!t.isEmpty() && t != u"main") text += QStringLiteral(" (table ") + t + u')';
    return text;
}

RouteConflictReport RouteConflictAnalyzer::analyze(const std::vector<RouteEntry>& routes,
                                                   const std::vector<DnsSnapshotEntry>& dns,
                                                   const QStringList& serverAddresses) {
    std::vector<Ipv4Prefix> servers;
    for (const QString& address : serverAddresses) {
        // Bare addresses become /32 here. Host names and IPv6 addresses do not parse and are left
        // out; if no server remains, no route can be a conflict.
        if (const auto prefix = parseIpv4Prefix(normalizeRouteDestination(address))) {
            servers.push_back(*prefix);
        }
    }

    RouteConflictReport report;
    for (const RouteEntry& route : routes) {
        const QString dest = normalizeRouteDestination(route.destination);
        const QString alias = route.interface.trimmed();
        if (dest.isEmpty() || alias.isEmpty() || isOwnAliasExactly(alias)) continue;
        const bool vpnLike = isVpnLikeInterface(alias);

        if (vpnLike && !servers.empty()) {
            const auto routePrefix = parseIpv4Prefix(dest);
            const Ipv4Prefix* overlapping = nullptr;
            if (routePrefix) {
                for (const Ipv4Prefix& server : servers) {
                    if (overlaps(*routePrefix, server)) {
                        overlapping = &server;
                        break;
                    }
                }
            }
            // A default or a public /8 of another VPN covers far more than our servers; the
            // tunnel's own more specific routes win over it.
            const bool broad =
                isDefaultOrSplitDefault(dest) ||
                (routePrefix && !isPrivateIpv4Prefix(*routePrefix) && routePrefix->length <= 8);
            if (overlapping && !broad) {
                report.conflicts << describeRoute(dest, alias, route.table) +
                                        QStringLiteral(" overlaps Zavro server route ") +
                                        intToIpv4(overlapping->address) + u'/' +
                                        QString::number(overlapping->length);
                // Leaves the loop body so that the same route is not also listed as preserved.
                continue;
            }
        }
        // Applies to any foreign interface, VPN-like or not. It comes after the conflict test, so
        // a VPN's route of this range still blocks when one of our servers is in it.
        if (dest == kCarrierGradeNat) {
            report.preserved << dest + QStringLiteral(" via ") + alias;
            continue;
        }
        // The first test lets IPv6 defaults in; other IPv6 routes, for example fe80::/64, are not
        // reported.
        if (vpnLike && (isDefaultOrSplitDefault(dest) || parseIpv4Prefix(dest))) {
            report.preserved << describeRoute(dest, alias, route.table);
        }
    }

    for (const DnsSnapshotEntry& entry : dns) {
        const QString alias = entry.interface.trimmed();
        // Resolvers of ordinary adapters are skipped, as they say nothing about another VPN.
        if (alias.isEmpty() || isOwnAliasExactly(alias) || !isVpnLikeInterface(alias)) continue;
        QStringList servers;
        for (const QString& server : entry.servers) {
            const QString trimmed = server.trimmed();
            if (!trimmed.isEmpty()) servers << trimmed;
        }
        if (servers.isEmpty()) continue;
        report.preserved << QStringLiteral("DNS ") + servers.join(QStringLiteral(", ")) +
                                QStringLiteral(" via ") + alias;
    }
    return report;
}

QString conflictMessage(const RouteConflictReport& report) {
    // An empty string tells the caller that nothing blocks the start; preserved entries do not
    // count.
    if (report.conflicts.isEmpty()) return {};
    return QStringLiteral(
               "Обнаружен активный VPN или системный маршрут, который конфликтует с Zavro "
               "VPN:\n\n") +
           report.conflicts.join(u'\n') +
           QStringLiteral(
               "\n\nИсправьте конфликтующий маршрут или отключите VPN, который им владеет.");
}

}  // namespace zavro
