/*
 * Drives the route, address and DNS setup of the tunnel against a simulated machine and compares
 * the resulting tables. A test seeds interfaces, routes or faults, calls the helper, then reads
 * the state back through the same Windows-style calls or the fixture's route texts. Those texts
 * hold prefix, interface alias, next hop, metric and a mark, and the helper's own routes end in "1
 * 3". Numeric results are Windows error codes, with 0 for success. Counts and details come back
 * through reference arguments, so tests that reuse a variable must mind what the previous call
 * left in it.
 */
#include <gtest/gtest.h>

#include "helper/dns_config.h"
#include "helper/tunnel_adapters.h"
#include "helper/tunnel_routes.h"
#include "sim_fixture.h"

using namespace zavro;
using namespace zavro::helper;
using zavro::helper::testing::SimMachineTest;

namespace {

const WString kTunnel = u"Zavro VPN";

class TunnelRoutes : public SimMachineTest {
protected:
    uint32_t Apply(const std::vector<std::string>& bypass, const std::string& v4,
                   const std::string& v6, uint32_t& count, WString& detail,
                   const WString& alias = kTunnel) {
        return ConfigureTunnelRoutes(alias, bypass, {"10.66.0.1"}, v4, v6, count, detail);
    }

    // Family and LUID are the lookup key of GetIpInterfaceEntry, so they are set after the
    // initialiser has filled the row with defaults. The alias must belong to an existing
    // interface, because the results of the calls are not checked here.
    static win::MIB_IPINTERFACE_ROW InterfaceRow(const std::string& alias,
                                                 win::ADDRESS_FAMILY family) {
        win::MIB_IPINTERFACE_ROW row;
        win::InitializeIpInterfaceEntry(&row);
        row.Family = family;
        win::ConvertInterfaceAliasToLuid(Utf8ToWide(alias).c_str(), &row.InterfaceLuid);
        win::GetIpInterfaceEntry(&row);
        return row;
    }

    static std::vector<std::string> Addresses(const std::string& alias,
                                              win::ADDRESS_FAMILY family) {
        std::vector<std::string> out;
        win::NET_LUID luid;
        win::ConvertInterfaceAliasToLuid(Utf8ToWide(alias).c_str(), &luid);
        UnicastTable table;
        if (table.Read(family) != 0) return out;
        for (const auto& row : table.Rows()) {
            // The table covers every interface of the family, so rows are picked by LUID.
            if (row.InterfaceLuid != luid) continue;
            out.push_back((family == win::kAfInet
                               ? Ipv4ToText(Bytes4(row.Address.Ipv4.sin_addr.s_b))
                               : Ipv6ToText(Bytes16(row.Address.Ipv6.sin6_addr.u_b))) +
                          "/" + std::to_string(row.OnLinkPrefixLength));
        }
        return out;
    }
};

TEST_F(TunnelRoutes, ApplyThenRemoveLeavesTheMachineAsItWas) {
    // The snapshot is taken before the first call so that the last line can compare the whole
    // route table, order included.
    const auto before = Routes();
    uint32_t count = 0;
    WString detail;
    // "not-a-prefix" is skipped without failing the call, which is why three list entries give two
    // bypass routes.
    ASSERT_EQ(Apply({"203.0.113.0/24", "not-a-prefix", "198.51.100.7/32"}, "10.66.0.2/24",
                    "fd66::2/64", count, detail),
              0u);
    EXPECT_EQ(detail, u"tun-ipv4=10.66.0.2/24;tun-ipv6=fd66::2/64;dns=verified");
    EXPECT_EQ(count, 6u);  // two bypass routes, four split routes
    // Two /1 routes cover the whole address space and are more specific than a /0 route, so they
    // win without the existing default route being touched. The IPv6 pair below works the same
    // way.
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("128.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("::/1 Zavro VPN :: 1 3"));
    EXPECT_TRUE(HasRoute("8000::/1 Zavro VPN :: 1 3"));
    // Bypass routes go to the gateway of the physical default route, so their traffic stays out of
    // the tunnel.
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));
    EXPECT_TRUE(HasRoute("198.51.100.7/32 Ethernet 192.168.1.1 1 3"));
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.2/24"});
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet6), std::vector<std::string>{"fd66::2/64"});
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.1"});
    const auto tuned = InterfaceRow("Zavro VPN", win::kAfInet);
    EXPECT_EQ(tuned.Metric, 1u);
    EXPECT_EQ(tuned.NlMtu, 1500u);
    EXPECT_FALSE(tuned.UseAutomaticMetric);

    // Applying again is idempotent: same count, no duplicate rows.
    uint32_t again = 0;
    ASSERT_EQ(
        Apply({"203.0.113.0/24", "198.51.100.7/32"}, "10.66.0.2/24", "fd66::2/64", again, detail),
        0u);
    EXPECT_EQ(again, 6u);
    EXPECT_EQ(CountRoutes("0.0.0.0/1 Zavro VPN"), 1);

    int stops = 0;
    uint32_t removed = 0;
    // Removal is given the same prefixes as the setup. It takes out two bypass and four split
    // routes, hence 6, and runs the callback once.
    EXPECT_EQ(TearDownTunnelRoutes(kTunnel, {"203.0.113.0/24", "198.51.100.7/32"}, removed,
                                   [&] { ++stops; }),
              0u);
    EXPECT_EQ(removed, 6u);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Routes(), before);
}

TEST_F(TunnelRoutes, WithoutIpv6NoIpv6StateIsMadeAndOldSplitRoutesGo) {
    // A leftover from an earlier run with IPv6, given a metric and mark other than the helper's
    // own. Setting up without IPv6 must still remove it, or IPv6 traffic would keep going into the
    // tunnel.
    ASSERT_TRUE(sim::addRoute("::/1", "Zavro VPN", "::", 7, 2));
    uint32_t count = 0;
    WString detail;
    ASSERT_EQ(Apply({}, "10.66.0.2/24", "", count, detail), 0u);
    EXPECT_EQ(detail, u"tun-ipv4=10.66.0.2/24;tun-ipv6=disabled;dns=verified");
    // The two IPv4 halves; the removed IPv6 route does not enter the count.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CountRoutes("::/1"), 0);
    EXPECT_TRUE(Addresses("Zavro VPN", win::kAfInet6).empty());

    // An empty IPv4 text leaves the addresses alone.
    ASSERT_EQ(Apply({}, "", "", count, detail), 0u);
    EXPECT_EQ(detail, u"tun-ipv4=;tun-ipv6=disabled;dns=verified");
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.2/24"});
}

TEST_F(TunnelRoutes, RefusesForeignAliasesAndReportsMissingInterfaces) {
    uint32_t count = 0;
    WString detail;
    // An alias that is not the tunnel's own gives 5 before anything is looked up. "Zavro VPN 7"
    // passes that check and fails later, because no such interface exists.
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail, u"Ethernet"), 5u);
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail, u"zavro vpn2"), 5u);
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail, u"Zavro VPN 7"), win::ERROR_NOT_FOUND);
    EXPECT_TRUE(detail.empty());
    // An own alias with characters that could change a command line is refused before any
    // command is built.
    AddInterface("Zavro VPN \"x\" & calc", "odd", win::IF_TYPE_PROP_VIRTUAL);
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail, u"Zavro VPN \"x\" & calc"), 87u);
    EXPECT_EQ(count, 0u);
    // The blank after "/1" keeps lengths such as /16 from matching.
    EXPECT_EQ(CountRoutes("/1 "), 0);
}

// A bad address is reported with its stage and code in the detail. The interface was tuned before
// the address was parsed, so metric 1 remains after the failure.
TEST_F(TunnelRoutes, BadTunnelCidrFailsAfterTuning) {
    for (const char* cidr : {"10.66.0.2", "10.66.0.2/33", "10.66.0.2/-1", "10.66.2/24"}) {
        uint32_t count = 0;
        WString detail;
        EXPECT_EQ(Apply({}, cidr, "", count, detail), 87u) << cidr;
        EXPECT_EQ(detail, u"tun-ipv4-failed:87") << cidr;
    }
    EXPECT_EQ(InterfaceRow("Zavro VPN", win::kAfInet).Metric, 1u);
    uint32_t count = 0;
    WString detail;
    // The IPv4 part is valid and passes, so the detail names the IPv6 stage.
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "fd66::2/200", count, detail), 87u);
    EXPECT_EQ(detail, u"tun-ipv6-failed:87");
}

TEST_F(TunnelRoutes, TunnelKeepsOnlyItsOwnAddressButLinkLocalStays) {
    ASSERT_TRUE(sim::addAddress("Zavro VPN", "169.254.7.7/16"));
    ASSERT_TRUE(sim::addAddress("Zavro VPN", "10.66.0.2/24"));
    ASSERT_TRUE(sim::addAddress("Zavro VPN", "fe80::5/64"));
    ASSERT_TRUE(sim::addAddress("Zavro VPN", "fd00::9/64"));
    EXPECT_EQ(SetTunIpv4Address(kTunnel, "10.66.0.2/24"), 0u);
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.2/24"});
    EXPECT_EQ(SetTunIpv6Address(kTunnel, "fd66::2/64"), 0u);
    auto v6 = Addresses("Zavro VPN", win::kAfInet6);
    // Sorted because the order of rows in the address table is not part of what is promised.
    std::sort(v6.begin(), v6.end());
    EXPECT_EQ(v6, (std::vector<std::string>{"fd66::2/64", "fe80::5/64"}));
}

TEST_F(TunnelRoutes, AddressFallsBackToNetshWhenTheCallFails) {
    // The fault lasts for two calls, one for the IPv4 and one for the IPv6 address, so both take
    // the netsh path.
    sim::setFault("CreateUnicastIpAddressEntry", 1234, 2);
    EXPECT_EQ(SetTunIpv4Address(kTunnel, "10.66.0.2/24"), 0u);
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.2/24"});
    EXPECT_EQ(SetTunIpv6Address(kTunnel, "fd66::2/64"), 0u);
    EXPECT_EQ(Addresses("Zavro VPN", win::kAfInet6), std::vector<std::string>{"fd66::2/64"});
    const auto runs = sim::childLog();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].value("command_line", ""),
              "netsh.exe interface ipv4 set address name=\"Zavro VPN\" source=static "
              "address=10.66.0.2 mask=255.255.255.0 gateway=none");
    EXPECT_EQ(runs[1].value("command_line", ""),
              "netsh.exe interface ipv6 add address interface=\"Zavro VPN\" address=fd66::2/64");

    // netsh failing too: the creation's own code is reported.
    sim::setFault("CreateUnicastIpAddressEntry", 1234, 1);
    sim::setStubBehaviour("netsh", {"fail", 1, 0}, 1);
    EXPECT_EQ(SetTunIpv4Address(kTunnel, "10.66.0.3/24"), 1234u);
}

TEST_F(TunnelRoutes, NoPhysicalDefaultRouteFailsOnlyWithBypassPrefixes) {
    // None of the default routes left after this setup can carry bypass routes: two belong to
    // interfaces whose names mark them as tunnels, in whatever case, and the Wi-Fi one has no
    // gateway to send to.
    ASSERT_TRUE(sim::removeInterface("Ethernet"));
    AddInterface("Corp VPN", "Corp VPN adapter", win::IF_TYPE_PROP_VIRTUAL);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Corp VPN", "10.8.0.1", 1, 3));
    AddInterface("Office TUNNEL", "other", win::IF_TYPE_PROP_VIRTUAL);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Office TUNNEL", "10.9.0.1", 1, 3));
    AddInterface("Wi-Fi", "Wireless", win::IF_TYPE_IEEE80211);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Wi-Fi", "0.0.0.0", 1, 3));  // on-link, no gateway

    uint32_t count = 0;
    WString detail;
    // Without bypass prefixes no physical gateway is needed, so the two split routes are made as
    // usual.
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail), 0u);
    EXPECT_EQ(count, 2u);
    count = 0;
    EXPECT_EQ(Apply({"203.0.113.0/24"}, "10.66.0.2/24", "", count, detail), 1168u);
    EXPECT_EQ(detail, u"bypass-routes-failed:1168");
    // Called directly, the function looks for the gateway even when the list is empty. Leaving the
    // step out for an empty list is therefore the doing of ConfigureTunnelRoutes.
    EXPECT_EQ(AddBypassRoutes({}, count), 1168u);
}

TEST_F(TunnelRoutes, LowestMetricPhysicalDefaultRouteCarriesBypassRoutes) {
    AddInterface("Ethernet 2", "Second NIC");
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Ethernet 2", "192.168.2.1", 35, 2));
    uint32_t count = 0;
    ASSERT_EQ(AddBypassRoutes({"203.0.113.0/24"}, count), 0u);
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));  // 25 before 35

    // A lower metric later in the table wins; on equal metrics the earlier row does.
    AddInterface("Wi-Fi", "Wireless", win::IF_TYPE_IEEE80211);
    // Wi-Fi and Ethernet 3 both have metric 20 and beat the 25 of Ethernet; Wi-Fi was added first
    // and gets the route.
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Wi-Fi", "192.168.3.1", 20, 2));
    AddInterface("Ethernet 3", "Third NIC");
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Ethernet 3", "192.168.4.1", 20, 2));
    ASSERT_EQ(AddBypassRoutes({"198.51.100.0/24"}, count), 0u);
    EXPECT_TRUE(HasRoute("198.51.100.0/24 Wi-Fi 192.168.3.1 1 3"));
    // One route from each call: the function adds to the count and does not reset it.
    EXPECT_EQ(count, 2u);
}

TEST_F(TunnelRoutes, CountryBypassRoutesKeepRoutesThatAreNotOurs) {
    // The user's own route to the same prefix through the same gateway, and others elsewhere.
    ASSERT_TRUE(sim::addRoute("203.0.113.0/24", "Ethernet", "192.168.1.1", 5, 2));
    ASSERT_TRUE(sim::addRoute("198.51.100.0/24", "Ethernet", "192.168.1.1", 2, 3));
    ASSERT_TRUE(sim::addRoute("198.51.100.0/24", "Zavro VPN", "0.0.0.0", 1, 3));
    const std::vector<std::string> prefixes{"203.0.113.0/24", "192.0.2.0/24", "bogus"};

    uint32_t first = 0;
    ASSERT_EQ(AddBypassRoutes(prefixes, first), 0u);
    uint32_t second = 0;
    ASSERT_EQ(AddBypassRoutes(prefixes, second), 0u);
    // "bogus" is skipped, and the user's existing route counts as in place without being replaced.
    // The count thus means prefixes that are covered, not rows created, and stays 2 on the second
    // run.
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 5 2"));

    uint32_t removed = 0;
    // The bad prefix stands first to show that deletion goes on after an error. Adding tolerates
    // such an entry, whereas deleting reports it.
    EXPECT_EQ(DeleteBypassRouteList({"bogus", "192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"},
                                    removed),
              87u);  // reported after every other prefix was processed
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(CountRoutes("192.0.2.0/24"), 0);
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 5 2"));
    EXPECT_TRUE(HasRoute("198.51.100.0/24 Ethernet 192.168.1.1 2 3"));
    EXPECT_TRUE(HasRoute("198.51.100.0/24 Zavro VPN 0.0.0.0 1 3"));
}

TEST_F(TunnelRoutes, RemoveTunRoutesDeletesSplitRoutesWhateverTheirMark) {
    // Same prefix on two interfaces. For split routes the interface decides, so the tunnel's row
    // goes despite metric 9 and mark 2, while the Ethernet row stays although it carries the
    // helper's own numbers.
    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Zavro VPN", "0.0.0.0", 9, 2));
    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Ethernet", "192.168.1.1", 1, 3));
    sim::setDnsServers("Zavro VPN", win::kAfInet, {"10.66.0.1"});
    uint32_t removed = 0;
    EXPECT_EQ(TearDownTunnelRoutes(kTunnel, {}, removed), 0u);
    EXPECT_EQ(removed, 1u);
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Ethernet 192.168.1.1 1 3"));
    EXPECT_EQ(TearDownTunnelRoutes(u"Ethernet", {}, removed), 5u);
}

TEST_F(TunnelRoutes, SplitRouteFailureKeepsTheEarlierDetail) {
    sim::setFault("CreateIpForwardEntry2", 1232, 2);  // both IPv4 split routes
    uint32_t count = 0;
    // Preset so that an untouched detail can be told from one that was cleared. Bypass and address
    // failures write their stage into it; this failure does not.
    WString detail = u"before";
    EXPECT_EQ(Apply({}, "10.66.0.2/24", "", count, detail), 1232u);
    EXPECT_EQ(detail, u"before");
    EXPECT_EQ(count, 0u);
}

}  // namespace
