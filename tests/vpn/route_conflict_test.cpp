// The route conflict analysis on its own: which routes of other VPNs refuse a start, which are
// left in place, and the prefix helpers it reads them with.

#include "app/vpn/route_conflict_analyzer.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

// Leaves the table unset unless a row passes one, so most rows describe a route whose table is
// unknown. Text goes in untrimmed, which lets rows feed padded or blank destinations and aliases
// straight to the analyzer.
RouteEntry route(const char* destination, const char* alias,
                 std::optional<QString> table = std::nullopt) {
    RouteEntry entry;
    entry.destination = QString::fromUtf8(destination);
    entry.interface = QString::fromUtf8(alias);
    entry.table = std::move(table);
    return entry;
}

TEST(RouteConflictAnalyzerTest, RoutesAgainstOneServer) {
    // Both lists are compared whole, so a row with two empty lists asserts that the route is
    // dropped without being reported anywhere.
    struct Row {
        const char* name;
        RouteEntry route;
        QStringList conflicts;
        QStringList preserved;
    };
    const QString server = QStringLiteral("203.0.113.10/32");
    const Row rows[] = {
        {"covering route of a VPN",
         route("203.0.113.0/24", "WireGuard Tunnel"),
         {"203.0.113.0/24 via WireGuard Tunnel overlaps Zavro server route 203.0.113.10/32"},
         {}},
        {"table other than main is named",
         route("203.0.113.0/24", "WireGuard Tunnel", QStringLiteral(" 5 ")),
         {"203.0.113.0/24 via WireGuard Tunnel (table 5) overlaps Zavro server route "
          "203.0.113.10/32"},
         {}},
        {"main table is not named",
         route("203.0.113.0/24", "WireGuard Tunnel", QStringLiteral("main")),
         {"203.0.113.0/24 via WireGuard Tunnel overlaps Zavro server route 203.0.113.10/32"},
         {}},
        {"host route inside the server prefix",
         route("203.0.113.10/32", "tun0"),
         {"203.0.113.10/32 via tun0 overlaps Zavro server route 203.0.113.10/32"},
         {}},
        {"split default is preserved",
         route("0.0.0.0/1", "WireGuard Tunnel"),
         {},
         {"0.0.0.0/1 via WireGuard Tunnel"}},
        {"public /8 is broad",
         route("203.0.0.0/8", "WireGuard Tunnel"),
         {},
         {"203.0.0.0/8 via WireGuard Tunnel"}},
        {"default word is the default route",
         route(" default ", "tun0"),
         {},
         {"0.0.0.0/0 via tun0"}},
        {"IPv6 default of a VPN", route("::/0", "OpenVPN TAP"), {}, {"::/0 via OpenVPN TAP"}},
        {"other IPv6 route of a VPN is skipped", route("2001:db8::/32", "OpenVPN TAP"), {}, {}},
        {"not a VPN interface", route("203.0.113.10/32", "Ethernet"), {}, {}},
        {"own adapter", route("203.0.113.0/24", "Zavro VPN"), {}, {}},
        {"numbered own-looking adapter is foreign here",
         route("203.0.113.0/24", "Zavro VPN 0042"),
         {"203.0.113.0/24 via Zavro VPN 0042 overlaps Zavro server route 203.0.113.10/32"},
         {}},
        {"carrier-grade NAT on any interface",
         route("100.64.0.0/10", "Ethernet"),
         {},
         {"100.64.0.0/10 via Ethernet"}},
        {"unrelated VPN route is preserved", route("10.8", "tap0"), {}, {"10.8.0.0/16 via tap0"}},
        {"empty destination", route(" ", "tun0"), {}, {}},
        {"empty alias", route("203.0.113.0/24", " "), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Routes, resolvers and server prefixes are passed in that order. Each row gets its own
        // call with a single route, so no row can change the result of another.
        const auto report = RouteConflictAnalyzer::analyze({row.route}, {}, {server});
        EXPECT_EQ(report.conflicts, row.conflicts);
        EXPECT_EQ(report.preserved, row.preserved);
    }
}

TEST(RouteConflictAnalyzerTest, PrivateRangesAreNeverBroadAndServersMayBeShortForms) {
    const auto report = RouteConflictAnalyzer::analyze(
        {route("10.0.0.0/8", "tun0"), route("192.168.0.0/16", "tun0")}, {},
        {QStringLiteral("not an address"), QStringLiteral("10.1.2.3")});
    EXPECT_EQ(report.conflicts,
              QStringList{"10.0.0.0/8 via tun0 overlaps Zavro server route 10.1.2.3/32"});
    EXPECT_EQ(report.preserved, QStringList{"192.168.0.0/16 via tun0"});
}

TEST(RouteConflictAnalyzerTest, ServerPrefixCoveringTheRouteAddressConflicts) {
    const auto report = RouteConflictAnalyzer::analyze({route("198.51.100.77/32", "wintun")}, {},
                                                       {QStringLiteral("198.51.100.0/24")});
    EXPECT_EQ(report.conflicts,
              QStringList{"198.51.100.77/32 via wintun overlaps Zavro server route "
                          "198.51.100.0/24"});
}

// One line is expected from four entries. The alias is trimmed and the blank resolver is dropped;
// the adapter recognised as our own, the plain Ethernet one and the tunnel with only a blank
// resolver add nothing.
TEST(RouteConflictAnalyzerTest, VpnResolversArePreserved) {
    DnsSnapshotEntry vpn{QStringLiteral(" OpenVPN Data Channel Offload "),
                         {QStringLiteral("10.8.0.1"), QStringLiteral("  ")}};
    DnsSnapshotEntry own{QStringLiteral("zavro_vpn-tun"), {QStringLiteral("1.1.1.1")}};
    DnsSnapshotEntry plain{QStringLiteral("Ethernet"), {QStringLiteral("192.168.1.1")}};
    DnsSnapshotEntry empty{QStringLiteral("tun1"), {QStringLiteral(" ")}};
    const auto report = RouteConflictAnalyzer::analyze({}, {vpn, own, plain, empty}, {});
    EXPECT_TRUE(report.conflicts.isEmpty());
    EXPECT_EQ(report.preserved, QStringList{"DNS 10.8.0.1 via OpenVPN Data Channel Offload"});
}

TEST(RouteConflictAnalyzerTest, PrefixHelpers) {
    struct Expand {
        const char* text;
        std::optional<QString> expanded;
    };
    const Expand expands[] = {
        {"10", QStringLiteral("10.0.0.0/8")},
        {"192.168", QStringLiteral("192.168.0.0/16")},
        {"1.2.3.4", QStringLiteral("1.2.3.4/32")},
        {"1.2.3.4/24", QStringLiteral("1.2.3.4/24")},
        {"10.8/12", QStringLiteral("10.8.0.0/12")},
        {"256.1", std::nullopt},
        {"1.2.3.4/33", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {" 10", std::nullopt},
        {"::/0", std::nullopt},
    };
    for (const Expand& row : expands) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(expandIpv4Cidr(QString::fromUtf8(row.text)), row.expanded);
    }
    // Stricter than the expansion: four octets and a length are both required. The first octet
    // lands in the highest byte, giving 0x01020304, and host bits are not masked off.
    EXPECT_EQ(parseIpv4Prefix(QStringLiteral("1.2.3.4/24")), (Ipv4Prefix{0x01020304u, 24}));
    EXPECT_EQ(parseIpv4Prefix(QStringLiteral("1.2.3.4")), std::nullopt);
    EXPECT_EQ(parseIpv4Prefix(QStringLiteral(" 1.2.3.4/24")), std::nullopt);
    EXPECT_EQ(parseIpv4Prefix(QStringLiteral("1.2.3/24")), std::nullopt);
    EXPECT_TRUE(isPrivateIpv4Prefix({0xAC100000u, 12}));   // 172.16.0.0/12
    EXPECT_FALSE(isPrivateIpv4Prefix({0x0A000000u, 7}));   // 10.0.0.0/7: wider than 10/8
    EXPECT_FALSE(isPrivateIpv4Prefix({0xAC200000u, 16}));  // 172.32.0.0/16
    EXPECT_TRUE(isVpnLikeInterface(QStringLiteral("My Sing-Box Adapter")));
    EXPECT_FALSE(isVpnLikeInterface(QStringLiteral("Wi-Fi")));
}

TEST(RouteConflictAnalyzerTest, MessageListsConflictsInFixedText) {
    // With nothing to report the text is empty, so the heading and the advice appear only when
    // there is a conflict to list.
    EXPECT_EQ(conflictMessage({}), QString());
    RouteConflictReport report{{QStringLiteral("a"), QStringLiteral("b")}, {}};
    EXPECT_EQ(conflictMessage(report),
              QStringLiteral("Обнаружен активный VPN или системный маршрут, который конфликтует с "
                             "Zavro VPN:\n\na\nb\n\nИсправьте конфликтующий маршрут или отключите "
                             "VPN, который им владеет."));
}

}  // namespace
}  // namespace zavro
