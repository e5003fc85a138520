/*
 * Drives the helper's DNS, adapter and reset code in this process and reads the outcome back from
 * the simulated machine. The fixture gives each test a new machine that already holds "Ethernet"
 * and the tunnel "Zavro VPN". Injected faults and stub behaviours push the code from one method to
 * the next, and the log of children shows which programs it started. State builds up within a
 * test, so many steps rely on what the ones before them left behind.
 */
#include <gtest/gtest.h>

#include "fake_helper_services.h"
#include "helper/caller_check.h"
#include "helper/dns_config.h"
#include "helper/network_reset.h"
#include "helper/tunnel_adapters.h"
#include "helper/tunnel_routes.h"
#include "platform/sim/network.h"
#include "platform/win/registry.h"
#include "sim_fixture.h"

using namespace zavro;
using namespace zavro::helper;
using zavro::helper::testing::FakeAppPolicy;
using zavro::helper::testing::SimMachineTest;

namespace {

// The helper takes this UTF-16 alias while the simulator calls take the same name as narrow text,
// so both must match the alias the fixture creates.
const WString kTunnel = u"Zavro VPN";
using Strings = std::vector<std::string>;

// Command lines of the stand-in children run so far, of one program.
Strings ChildRuns(const std::string& program) {
    // The order of the log is kept, so an index into the result is the order in which the children
    // were started.
    Strings lines;
    for (const auto& run : sim::childLog()) {
        if (run.value("program", "") == program) lines.push_back(run.value("command_line", ""));
    }
    return lines;
}

// The size check comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using DnsConfig = SimMachineTest;

// The default list mixes both families and is split between them, two addresses each.
TEST_F(DnsConfig, EmptyListPutsTheDefaultResolverOnBothFamilies) {
    EXPECT_EQ(ApplyDnsServers(kTunnel, {}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), (Strings{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet6),
              (Strings{"2606:4700:4700::1111", "2606:4700:4700::1001"}));
    EXPECT_TRUE(ChildRuns("netsh").empty());  // the interface settings call sufficed
}

TEST_F(DnsConfig, DefaultResolverIsASettingOfTheHelper) {
    // An ASSERT in here leaves only the lambda, which must therefore return void. The byte count
    // includes the closing NUL: a single blank is stored as (1 + 1) * 2 = 4 bytes.
    const auto setDefaults = [](const WString& text) {
        win::HKEY key = nullptr;
        ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kHelperRegistryKey, 0, nullptr, 0,
                                       win::KEY_WRITE, nullptr, &key, nullptr),
                  0);
        ASSERT_EQ(win::RegSetValueExW(key, kDefaultDnsServersValue, 0, win::REG_SZ,
                                      reinterpret_cast<const win::BYTE*>(text.c_str()),
                                      win::DWORD((text.size() + 1) * sizeof(char16_t))),
                  0);
        win::RegCloseKey(key);
    };
    setDefaults(u"127.0.0.53, 127.0.0.54,::1");
    // The defaults are taken from the registry by this call, so it has to follow each write. The
    // list parts at commas, with or without a blank behind them.
    LoadDefaultDnsServers();
    EXPECT_EQ(DefaultDnsServers(), (Strings{"127.0.0.53", "127.0.0.54", "::1"}));
    EXPECT_EQ(ApplyDnsServers(kTunnel, {}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), (Strings{"127.0.0.53", "127.0.0.54"}));
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet6), Strings{"::1"});

    // An empty setting keeps the built-in resolver.
    setDefaults(u" ");
    LoadDefaultDnsServers();
    // This also leaves the built-in list loaded for tests that run later in the same process.
    EXPECT_EQ(DefaultDnsServers(), BuiltInDefaultDnsServers());
}

TEST_F(DnsConfig, ChildProgramsStartFromTheSystemFolderTheSystemReports) {
    // The count -1 keeps the fault in place until clearFault below.
    sim::setFault("GetSystemDirectoryW", win::ERROR_NOT_ENOUGH_MEMORY, -1);
    EXPECT_EQ(RunNetsh(u"interface ipv4 set dnsservers name=\"Zavro VPN\" dhcp"),
              win::ERROR_NOT_ENOUGH_MEMORY);
    // The failed folder lookup ends the command with its own error before a child is started.
    EXPECT_TRUE(ChildRuns("netsh").empty());
    sim::clearFault("GetSystemDirectoryW");
    EXPECT_EQ(RunNetsh(u"interface ipv4 set dnsservers name=\"Zavro VPN\" dhcp"), 0u);
    EXPECT_EQ(ChildRuns("netsh").size(), 1u);
}

TEST_F(DnsConfig, OneFamilyOnlyResetsTheOtherToDhcp) {
    ASSERT_TRUE(sim::setDnsServers("Zavro VPN", win::kAfInet6, {"2001:db8::53"}));
    EXPECT_EQ(ApplyDnsServers(kTunnel, {"10.66.0.1", "dns.example", "1.1.1.1:53", ""}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), Strings{"10.66.0.1"});
    EXPECT_TRUE(sim::dnsServers("Zavro VPN", win::kAfInet6).empty());

    // Only IPv6 servers: IPv4 stays untouched and its (empty) part succeeds.
    EXPECT_EQ(ApplyDnsServers(kTunnel, {"2001:db8::53"}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), Strings{"10.66.0.1"});
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet6), Strings{"2001:db8::53"});

    // Nothing but junk counts as a list: no defaults, IPv4 unchanged, IPv6 reset.
    EXPECT_EQ(ApplyDnsServers(kTunnel, {"dns.example"}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), Strings{"10.66.0.1"});
    EXPECT_TRUE(sim::dnsServers("Zavro VPN", win::kAfInet6).empty());
}

TEST_F(DnsConfig, FallsBackToNetshThenPowerShellAndVerifiesEach) {
    // With the settings function reported as absent, the first method fails with 127 and netsh
    // takes over.
    sim::setFault("GetProcAddress:SetInterfaceDnsSettings", 127, -1);
    EXPECT_EQ(SetDnsServersForFamily(kTunnel, win::kAfInet, u"ipv4",
                                     {"10.66.0.1", "10.66.0.2", "10.66.0.3"}),
              0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet),
              (Strings{"10.66.0.1", "10.66.0.2", "10.66.0.3"}));
    const Strings netsh = ChildRuns("netsh");
    // One run per server: "set" replaces the list with the first one, then "add" appends the
    // others at index 2 and 3, which keeps their order. The size is asserted because the lines
    // below index into the list.
    ASSERT_EQ(netsh.size(), 3u);
    EXPECT_TRUE(EndsWith(netsh[0],
                         "interface ipv4 set dnsservers name=\"Zavro VPN\" static "
                         "10.66.0.1 primary validate=no"));
    EXPECT_TRUE(EndsWith(netsh[1],
                         "interface ipv4 add dnsservers name=\"Zavro VPN\" 10.66.0.2 "
                         "index=2 validate=no"));
    EXPECT_TRUE(EndsWith(netsh[2], "index=3 validate=no"));
    EXPECT_TRUE(ChildRuns("powershell").empty());

    // netsh ends well but changes nothing: PowerShell follows and is read back.
    sim::setStubBehaviour("netsh", {"noop", 0, 0});
    // IPv6 had no servers until now and the netsh stub changes nothing, so the address read back
    // can only come from PowerShell.
    EXPECT_EQ(SetDnsServersForFamily(kTunnel, win::kAfInet6, u"ipv6", {"2001:db8::53"}), 0u);
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet6), Strings{"2001:db8::53"});
    const Strings powershell = ChildRuns("powershell");
    ASSERT_EQ(powershell.size(), 1u);
    EXPECT_TRUE(EndsWith(powershell[0],
                         "-NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
                         "\"Set-DnsClientServerAddress -InterfaceAlias 'Zavro VPN' "
                         "-AddressFamily IPv6 -ServerAddresses @('2001:db8::53')\""));

    // Nothing takes: the first method's own error is reported.
    sim::setStubBehaviour("powershell", {"noop", 0, 0});
    // Both stubs still do nothing. IPv4 keeps the three 10.66.0.x servers from above, so no
    // read-back finds 10.77.0.1.
    EXPECT_EQ(SetDnsServersForFamily(kTunnel, win::kAfInet, u"ipv4", {"10.77.0.1"}), 127u);
    sim::clearFault("GetProcAddress:SetInterfaceDnsSettings");
    // The settings function can be found again, so there is no 127 to report; 31 is the result
    // when no method could be confirmed by reading back.
    EXPECT_EQ(SetDnsServersForFamily(kTunnel, win::kAfInet6, u"ipv6", {"2001:db8::0ff"}), 31u)
        << "a leading zero never reads back";
}

TEST_F(DnsConfig, ReadBackComparesNormalisedTexts) {
    ASSERT_TRUE(sim::setDnsServers("Zavro VPN", win::kAfInet6, {"fe80::1", "2001:db8::ff"}));
    // Letter case and the zone after "%" are ignored, and one match is enough: the machine holds
    // two servers here and only one is expected. An empty expectation is met by whatever is set.
    // Zeros are not shortened, so "0ff" differs from "ff".
    EXPECT_TRUE(HasExpectedDnsServer(kTunnel, win::kAfInet6, {"FE80::1%12"}));
    EXPECT_TRUE(HasExpectedDnsServer(kTunnel, win::kAfInet6, {}));
    EXPECT_FALSE(HasExpectedDnsServer(kTunnel, win::kAfInet6, {"2001:db8::0ff"}));
    EXPECT_FALSE(HasExpectedDnsServer(u"zavro vpn", win::kAfInet6, {"fe80::1"}));  // exact alias
}

TEST_F(DnsConfig, ChildProcessLimitsAndExitCodes) {
    // The short limit lets the hanging child run into it quickly, and RunNetsh then returns 1460
    // instead of a result taken from the exit code. The fixture restores the changed limits
    // afterwards.
    Timings().childProcessLimit = std::chrono::milliseconds(300);
    sim::setStubBehaviour("netsh", {"hang", 0, 1500}, 1);
    EXPECT_EQ(RunNetsh(u"interface ipv4 set dnsservers name=x dhcp"), 1460u);
    sim::setStubBehaviour("netsh", {"fail", 1, 0}, 1);
    // The longer limit makes the next run end by the child's exit code 1, which is reported as 31.
    // Each stub behaviour was set for one run, so the last call meets the normal stub and
    // succeeds.
    Timings().childProcessLimit = std::chrono::milliseconds(10000);
    EXPECT_EQ(RunNetsh(u"interface ipv4 set dnsservers name=x dhcp"), 31u);
    EXPECT_EQ(RunNetsh(u"interface ipv4 set dnsservers name=\"Zavro VPN\" dhcp"), 0u);
}

TEST_F(DnsConfig, UnsafeAliasNeverReachesACommandLine) {
    // Both aliases begin like an own one but contain a quote character, single in the first and
    // double in the second. ResetDnsToDhcp gives no code to compare, so the empty child log is
    // what covers it.
    for (const char16_t* alias : {u"zavro vpn '; Remove-Item C:\\", u"zavro vpn \" & calc"}) {
        EXPECT_EQ(SetDnsWithNetsh(alias, u"ipv4", {"10.66.0.1"}), 87u);
        EXPECT_EQ(SetDnsWithPowerShell(alias, u"IPv4", {"10.66.0.1"}), 87u);
        ResetDnsToDhcp(alias);
    }
    EXPECT_TRUE(sim::childLog().empty());
    // PowerShell also takes the typographic quote U+2019 as a single quote, so it is doubled just
    // like the plain one.
    EXPECT_EQ(QuotePowerShellString(u"it's \u2019q\u2019"), u"'it''s \u2019\u2019q\u2019\u2019'");
}

using TunnelAdapters = SimMachineTest;

TEST_F(TunnelAdapters, CleanupRemovesOnlyOwnDevices) {
    // "wg0" is recognised by its description alone and "Zavro VPN 2" by its alias. As neighbours
    // they show whether the walk skips a device after removing the one before it.
    sim::InterfaceSpec wireguard;
    wireguard.alias = "wg0";
    wireguard.description = "WireGuard Tunnel: Zavro VPN";
    sim::addInterface(wireguard);
    sim::InterfaceSpec next;  // right behind it in the device list
    next.alias = "Zavro VPN 2";
    next.description = "Wintun Userspace Tunnel";
    sim::addInterface(next);
    // These two share the driver's wording with the own devices but name another tunnel, so that
    // wording alone must not select a device.
    sim::InterfaceSpec office;
    office.alias = "wg1";
    office.description = "WireGuard Tunnel: Office";
    sim::addInterface(office);
    sim::InterfaceSpec other;
    other.alias = "OtherVPN";
    other.description = "Wintun Userspace Tunnel: OtherVPN";
    sim::addInterface(other);

    uint32_t removed = 0;
    EXPECT_EQ(RemoveOwnTunnelAdapters(removed), 0u);
    // The fixture's "Zavro VPN" counts too, together with "wg0" and "Zavro VPN 2".
    EXPECT_EQ(removed, 3u);
    for (const char* gone : {"Zavro VPN", "wg0", "Zavro VPN 2"}) {
        EXPECT_FALSE(sim::luidOfAlias(gone)) << gone;
    }
    for (const char* kept : {"Ethernet", "wg1", "OtherVPN"}) {
        EXPECT_TRUE(sim::luidOfAlias(kept)) << kept;
    }
    EXPECT_EQ(RemoveOwnTunnelAdapters(removed), 0u);  // nothing left: still success
}

TEST_F(TunnelAdapters, NetworkResetClearsOwnRoutesPolicyAndDevicesOnly) {
    // The interface decides what goes. The tunnel's routes differ in metric and protocol and are
    // all removed, while "Corp VPN" keeps a route with the same prefix, metric and protocol.
    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Zavro VPN", "0.0.0.0", 1, 3));
    ASSERT_TRUE(sim::addRoute("10.0.0.0/8", "Zavro VPN", "0.0.0.0", 40, 2));
    ASSERT_TRUE(sim::addRoute("::/1", "Zavro VPN", "::", 1, 3));
    AddInterface("Corp VPN", "Corp", win::IF_TYPE_PROP_VIRTUAL);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Corp VPN", "0.0.0.0", 1, 3));
    ASSERT_TRUE(sim::addRoute("203.0.113.0/24", "Ethernet", "192.168.1.1", 1, 3));

    uint32_t v4 = 0;
    EXPECT_EQ(RemoveOwnTunnelRoutes(win::kAfInet, v4), 0u);
    EXPECT_EQ(v4, 2u);
    EXPECT_EQ(CountRoutes(" Zavro VPN "), 1);  // the IPv6 one is left for its own pass

    // The policy starts with an open session and four stored filters, so the cleared fields below
    // prove that the reset reached it.
    FakeAppPolicy policy;
    policy.sessionOpen = true;
    policy.storedCount = 4;
    EXPECT_EQ(ResetNetworkState(policy), 0u);
    EXPECT_FALSE(policy.sessionOpen);
    EXPECT_EQ(policy.storedCount, 0u);
    EXPECT_EQ(CountRoutes(" Zavro VPN "), 0);
    EXPECT_FALSE(sim::luidOfAlias("Zavro VPN"));
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Corp VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));

    // A clean machine resets to 0; a failing session close is still reported.
    policy.sessionOpen = true;
    policy.closeCode = 0x80320001;
    EXPECT_EQ(ResetNetworkState(policy), 0x80320001u);
    // The fake returns its close code only if a session was open. The reset before closed it, so
    // this one gives 0 although closeCode is still set.
    EXPECT_EQ(ResetNetworkState(policy), 0u);
}

TEST_F(TunnelAdapters, WintunAdapterOnlyForOwnAliases) {
    // An alias that is not an own one is refused with 5, even though such an interface exists.
    EXPECT_EQ(OpenOrCreateWintunAdapter(u"Ethernet"), 5u);
    EXPECT_EQ(OpenOrCreateWintunAdapter(u"zavro_vpn-tun"), 0u);
    EXPECT_TRUE(sim::luidOfAlias("zavro_vpn-tun"));
    EXPECT_EQ(OpenOrCreateWintunAdapter(u"zavro_vpn-tun"), 0u);  // opened, not made twice
    uint32_t removed = 0;
    EXPECT_EQ(RemoveOwnTunnelAdapters(removed), 0u);
    EXPECT_EQ(removed, 2u);  // "Zavro VPN" and "zavro_vpn-tun"

    // Each fault hits one call, and its code comes back unchanged as the result. The cleanup above
    // removed "zavro_vpn-tun", so its absence at the end shows that the failed attempt created
    // nothing.
    sim::setFault("GetProcAddress:WintunCreateAdapter", 127, 1);
    EXPECT_EQ(OpenOrCreateWintunAdapter(u"Zavro VPN 3"), 127u);
    sim::setFault("LoadLibraryW:wintun.dll", 126, 1);
    EXPECT_EQ(OpenOrCreateWintunAdapter(u"zavro_vpn-tun"), 126u);
    EXPECT_FALSE(sim::luidOfAlias("zavro_vpn-tun"));
}

TEST_F(TunnelAdapters, ModulePathIsTheWindowsFormOfTheProgram) {
    const WString path = GetModulePath();
    ASSERT_FALSE(path.empty());
    // The folder depends on the build, so only the file name is checked, in lower case. The
    // directory comes without a closing backslash, which is why the next check adds one.
    EXPECT_TRUE(EndsWith(WideToUtf8(ToLowerWide(path)), "\\helper_net_tests.exe"));
    EXPECT_EQ(GetModuleDirectory() + u"\\helper_net_tests.exe", path);
}

}  // namespace
