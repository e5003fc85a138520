/*
 * Checks the IPv4 text helpers and the route table logic around them. The helpers turn addresses
 * into numbers and back, test whether a prefix holds an address, and normalise prefixes; bad text
 * gives an empty result or false instead of an error. Route rows are read from JSON, then compared
 * by prefix length and metric to pick the best route, and default routes of other adapters are
 * told apart from the product's own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/routing/ipv4_helpers.h"
#include "app/routing/route_entry.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

// Leaves the gateway and table unset. Without a metric argument the entry has none, which the
// ordering treats as a very high one.
RouteEntry route(const char* destination, std::optional<qint64> metric = std::nullopt,
                 const char* interface = "Ethernet") {
    RouteEntry entry;
    entry.destination = destination;
    entry.interface = interface;
    entry.metric = metric;
    return entry;
}

TEST(Ipv4Helpers, AddressTextToNumberAndBack) {
    // Four decimal parts from 0 to 255 are required. A leading zero does not mean octal: "010"
    // reads as 10, giving 0x0A. Signs, blanks and empty parts are refused, so the text must be
    // trimmed beforehand.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.1.2.3", 0x0A010203u},
        {"010.1.2.3", 0x0A010203u},
        {"256.0.0.1", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.0.1.5", std::nullopt},
        {"10..0.1", std::nullopt},
        {"-1.0.0.1", std::nullopt},
        {"+1.0.0.1", std::nullopt},
        {" 10.0.0.1", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ipv4ToInt(text), value) << text;
    // Byte by byte from the top: C0 is 192, A8 is 168, then 0 and 1.
    EXPECT_EQ(intToIpv4(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(intToIpv4(0), "0.0.0.0");
}

TEST(Ipv4Helpers, CidrContainment) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"10.9.9.9", "10.0.0.0/8", true},
        {"11.0.0.1", "10.0.0.0/8", false},
        {"203.0.113.7", "0.0.0.0/0", true},
        {"10.1.2.3", "10.1.2.3/32", true},
        {"10.1.2.4", "10.1.2.3/32", false},
        // The network part need not be aligned.
        {"10.200.0.1", "10.1.2.3/8", true},
        {"10.0.0.1", "10.0.0.0/33", false},
        {"10.0.0.1", "10.0.0.0", false},
        {"10.0.0.1", "10.0.0.0/8/8", false},
        {"10.0.0.1", "10.0.0/8", false},
        {"10.0.0", "10.0.0.0/8", false},
        {"::1", "0.0.0.0/0", false},
    };
    for (const auto& [address, cidr, expected] : cases) {
        EXPECT_EQ(ipv4CidrContains(address, cidr), expected) << address << " in " << cidr;
    }
}

TEST(Ipv4Helpers, NormalizedPrefixes) {
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"10.1.2.3/8", QString("10.0.0.0/8")},
        {"1.2.3.4", QString("1.2.3.4/32")},
        {"  192.168.7.9/24 ", QString("192.168.7.0/24")},
        {"8.8.8.8/0", QString("0.0.0.0/0")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0.0/8/8", std::nullopt},
        {"10.0.0.0/", std::nullopt},
        {"300.0.0.0/8", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalizeIpv4Cidr(text), expected) << text;
}

TEST(Ipv4Helpers, IpOrCidrText) {
    // A check of shape, not of meaning: "abc" passes because its letters are hexadecimal digits,
    // while "host.example" has letters outside that set. A trailing line feed is refused, and so
    // is a four-digit length.
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.0/8", true}, {"2001:db8::/32", true},  {"1.2.3.4", true},
        {"abc", true},        {"10.0.0.0/1234", false}, {"10.0.0.0/", false},
        {"", false},          {"host.example", false},  {"1.2.3.4\n", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isIpOrCidrText(text), expected) << text;
    EXPECT_EQ(hostPrefix("1.2.3.4"), "1.2.3.4/32");
}

TEST(RouteEntry, OwnAdapterAliases) {
    // Case and outer blanks are ignored. Anything after the product name has to be set off by a
    // blank, so "Zavro VPN Backup" counts as own but "Zavro VPNx" and "Zavro VPN-1" do not. The
    // underscore form is a separate accepted name.
    const std::pair<const char*, bool> cases[] = {
        {"Zavro VPN", true},     {"  ZAVRO VPN 0042  ", true},
        {"zavro_vpn-tun", true}, {"Zavro VPN Backup", true},
        {"Zavro VPNx", false},   {"Zavro VPN-1", false},
        {"Ethernet", false},     {"", false},
        {"zavro", false},
    };
    for (const auto& [alias, own] : cases) EXPECT_EQ(isOwnAdapterAlias(alias), own) << alias;
}

TEST(RouteEntry, ReadsRowsInTextForm) {
    // Numbers and text are interchangeable in the input: the metric "25" is read as a number and
    // the table 254 as text.
    const RouteEntry full = RouteEntry::fromMap(Json::parse(
        R"({"destination":"0.0.0.0/1","interface":"Zavro VPN","gateway":"0.0.0.0","metric":"25","table":254})"));
    EXPECT_EQ(full.destination, "0.0.0.0/1");
    EXPECT_EQ(full.interface, "Zavro VPN");
    EXPECT_EQ(full.gateway, QString("0.0.0.0"));
    EXPECT_EQ(full.metric, 25);
    EXPECT_EQ(full.table, QString("254"));

    // Missing destination and interface become empty strings, while a missing gateway stays unset,
    // so the two can be told apart.
    const RouteEntry bare = RouteEntry::fromMap(Json::parse(R"({"metric":25.0})"));
    EXPECT_EQ(bare.destination, "");
    EXPECT_EQ(bare.interface, "");
    EXPECT_EQ(bare.gateway, std::nullopt);
    EXPECT_EQ(bare.metric, std::nullopt);  // "25.0" is no whole number
    EXPECT_EQ(RouteEntry::fromMap(Json::parse(R"({"metric":7})")).metric, 7);
    EXPECT_EQ(RouteEntry::fromMap(Json::parse(R"({"metric":"x7"})")).metric, std::nullopt);

    const DnsSnapshotEntry dns = DnsSnapshotEntry::fromMap(
        Json::parse(R"({"interface":"Wi-Fi","servers":["1.1.1.1",53,"::1"]})"));
    EXPECT_EQ(dns.interface, "Wi-Fi");
    // The number 53 in the server list is turned into text, not dropped.
    EXPECT_EQ(dns.servers, QStringList({"1.1.1.1", "53", "::1"}));
    // A single string in place of a list is not taken as one server; the list stays empty.
    EXPECT_TRUE(
        DnsSnapshotEntry::fromMap(Json::parse(R"({"servers":"1.1.1.1"})")).servers.isEmpty());
}

TEST(RouteEntry, BestRouteIsLongestPrefixThenLowestMetric) {
    // The longer prefix wins whatever the metrics.
    auto best = bestRouteFor("10.1.2.3", {route("10.0.0.0/8", 1), route("10.1.0.0/16", 500)});
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(best);
    EXPECT_EQ(best->destination, "10.1.0.0/16");

    // A missing metric counts as 2^30.
    best = bestRouteFor("1.2.3.4",
                        {route("0.0.0.0/1", std::nullopt, "A"), route("0.0.0.0/1", 25, "B")});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->interface, "B");

    // Equal metrics keep the earlier entry.
    best = bestRouteFor("1.2.3.4", {route("0.0.0.0/0", 5, "A"), route("0.0.0.0/0", 5, "B")});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->interface, "A");

    // Destinations without a length, with a bad one, or not holding the address never match.
    EXPECT_FALSE(
        bestRouteFor("1.2.3.4", {route("1.2.3.4"), route("1.2.3.4/40"), route("9.0.0.0/8")}));
}

TEST(RouteEntry, MetricOrderAndForeignDefaultRoutes) {
    std::vector<RouteEntry> routes{route("0.0.0.0/0", std::nullopt, "C"),
                                   route("0.0.0.0/0", 50, "B"), route("0.0.0.0/0", 5, "A")};
    // Sorts by metric, lowest first. The entry without a metric starts in front and must end up
    // behind the one with 50.
    std::stable_sort(routes.begin(), routes.end(), compareRouteMetric);
    EXPECT_EQ(routes[0].interface, "A");
    EXPECT_EQ(routes[1].interface, "B");
    EXPECT_EQ(routes[2].interface, "C");

    const std::tuple<const char*, const char*, bool> cases[] = {
        {" 0.0.0.0/0 ", "Ethernet", true},
        {"0.0.0.0/0", "Zavro VPN 0042", false},
        {"0.0.0.0/0", "  ", false},
        {"0.0.0.0/1", "Ethernet", false},
    };
    for (const auto& [destination, interface, foreign] : cases) {
        EXPECT_EQ(isForeignDefaultRoute(route(destination, 1, interface)), foreign)
            << destination << " on " << interface;
    }
}

}  // namespace
}  // namespace zavro
