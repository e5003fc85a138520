// The simulated machine's network tables through the Win32-shaped interface, across processes.

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "sim_test_support.h"

namespace zavro::sim::test {
namespace {

using namespace zavro::win;

// Drives the simulated network tables through the Win32-shaped calls and, in two tests, through
// child processes that write to the same machine. Tests that touch machine state construct a
// TempMachine first and then add the standard adapters, because the tunnel's alias resolves to a
// LUID only once its adapter exists. The row builders turn short literals into the structures that
// the create and delete calls take, and routeTexts turns the forward table back into strings, so
// expectations compare text. Faults and elevation set on the machine stay in force for later
// calls, which makes the order of steps inside a test matter.
MIB_IPFORWARD_ROW2 ipv4Route(const char* prefix, int length, const NET_LUID& luid,
                             const char* nextHop, ULONG metric) {
    MIB_IPFORWARD_ROW2 row;
    InitializeIpForwardEntry(&row);
    row.InterfaceLuid = luid;
    row.DestinationPrefix.Prefix.Ipv4.sin_family = kAfInet;
    ::inet_pton(AF_INET, prefix, row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_b);
    row.DestinationPrefix.PrefixLength = static_cast<BYTE>(length);
    row.NextHop.Ipv4.sin_family = kAfInet;
    ::inet_pton(AF_INET, nextHop, row.NextHop.Ipv4.sin_addr.s_b);
    row.Metric = metric;
    return row;
}

// Builds an address row the same way as ipv4Route: the initializer has to run before the
// assignments, since it fills the row with defaults. The address must be dotted IPv4 text.
MIB_UNICASTIPADDRESS_ROW ipv4Address(const NET_LUID& luid, const char* address, int length) {
    MIB_UNICASTIPADDRESS_ROW row;
    InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address.Ipv4.sin_family = kAfInet;
    ::inet_pton(AF_INET, address, row.Address.Ipv4.sin_addr.s_b);
    row.OnLinkPrefixLength = static_cast<BYTE>(length);
    return row;
}

// Uses EXPECT instead of ASSERT because a googletest ASSERT can only return from a void function.
// A failed lookup is therefore recorded and the test carries on.
NET_LUID luidOf(const char16_t* alias) {
    NET_LUID luid;
    EXPECT_EQ(ConvertInterfaceAliasToLuid(alias, &luid), NO_ERROR);
    return luid;
}

std::vector<std::string> routeTexts(ADDRESS_FAMILY family) {
    MIB_IPFORWARD_TABLE2* table = nullptr;
    std::vector<std::string> out;
    if (GetIpForwardTable2(family, &table) != NO_ERROR) return out;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& r = table->Table[i];
        char dest[64] = {}, hop[64] = {};
        WCHAR alias[257] = {};
        ConvertInterfaceLuidToAlias(&r.InterfaceLuid, alias, 257);
        ::inet_ntop(AF_INET, r.DestinationPrefix.Prefix.Ipv4.sin_addr.s_b, dest, sizeof dest);
        ::inet_ntop(AF_INET, r.NextHop.Ipv4.sin_addr.s_b, hop, sizeof hop);
        out.push_back(std::string(dest) + "/" + std::to_string(r.DestinationPrefix.PrefixLength) +
                      " " + hop + " " + WideToUtf8(alias) + " " + std::to_string(r.Metric));
    }
    // The table was allocated by GetIpForwardTable2 and belongs to the caller. The strings are
    // copies, so they outlive it.
    FreeMibTable(table);
    return out;
}

TEST(SimMachine, TwoProcessesSeeOneMachine) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    // runChild waits for the child to end, so both writes are complete before this process reads.
    // The result can only reach the checks below through state shared between processes.
    EXPECT_EQ(runChild(childCommand("add-route 0.0.0.0/1 zavro_vpn-tun 0.0.0.0 1")).exitCode, 0u);
    EXPECT_EQ(runChild(childCommand("add-address zavro_vpn-tun 10.66.0.2 24")).exitCode, 0u);

    const std::vector<std::string> routes = routeTexts(kAfInet);
    EXPECT_NE(std::find(routes.begin(), routes.end(), "0.0.0.0/1 0.0.0.0 zavro_vpn-tun 1"),
              routes.end());
    MIB_UNICASTIPADDRESS_TABLE* addresses = nullptr;
    // ASSERT is needed here, since the loop dereferences the returned table.
    ASSERT_EQ(GetUnicastIpAddressTable(kAfInet, &addresses), NO_ERROR);
    const NET_LUID tunnel = luidOf(u"zavro_vpn-tun");
    bool found = false;
    for (ULONG i = 0; i < addresses->NumEntries; ++i) {
        const auto& a = addresses->Table[i];
        char text[32] = {};
        ::inet_ntop(AF_INET, a.Address.Ipv4.sin_addr.s_b, text, sizeof text);
        // All three conditions must hold on the same row. The Ethernet address is also a /24, so
        // the length alone would prove nothing.
        found |= a.InterfaceLuid == tunnel && std::string(text) == "10.66.0.2" &&
                 a.OnLinkPrefixLength == 24;
    }
    FreeMibTable(addresses);
    EXPECT_TRUE(found);
}

// Starts four children that add 20 routes apiece and then looks for all 80. If two writers read
// the same old state and both wrote it back, one writer's route would be missing at the end.
TEST(SimMachine, ConcurrentWritersLoseNothing) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    constexpr int kWriters = 4;
    constexpr int kRoutesEach = 20;
    std::vector<PROCESS_INFORMATION> children(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        std::u16string line = childCommand("add-routes zavro_vpn-tun " + std::to_string(w + 1) +
                                           " " + std::to_string(kRoutesEach));
        STARTUPINFOW si;
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                   &si, &children[w]));
    }
    // Waiting starts only after the last child was launched. Waiting inside the launch loop would
    // run the writers one after another and remove the contention.
    for (PROCESS_INFORMATION& child : children) {
        ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
        // Starts at a value other than 0, so a GetExitCodeProcess call that fails to write the
        // code cannot pass for success.
        DWORD code = 99;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    // The set ignores order and merges equal texts, so this test finds lost routes but not
    // duplicated ones.
    std::set<std::string> routes;
    for (const std::string& r : routeTexts(kAfInet)) routes.insert(r);
    for (int w = 1; w <= kWriters; ++w) {
        for (int i = 0; i < kRoutesEach; ++i) {
            const std::string want = "10." + std::to_string(w) + "." + std::to_string(i) +
                                     ".0/24 0.0.0.0 zavro_vpn-tun 1";
            EXPECT_TRUE(routes.count(want)) << want;
        }
    }
}

// The helper's pipe thread reads while its service thread updates. An update takes the cached
// state over only after every reader let go of it; ThreadSanitizer checks that the two are
// ordered, this test that a held state never changes.
TEST(SimMachine, ThreadsOfOneProcessReadWhileAnotherUpdates) {
    TempMachine machine(/*elevated=*/true);
    constexpr int kUpdates = 200;
    // Only this flag is shared while both threads run, hence the atomic. lastSeen and
    // heldStateChanged are written by the reader alone and read here after join, which orders the
    // accesses.
    std::atomic<bool> done{false};
    int lastSeen = 0;
    bool heldStateChanged = false;
    std::thread reader([&] {
        while (!done) {
            // The shared pointer is held across the yield, so both reads of "count" look at the
            // same object. An update that altered it in place could make them differ.
            const std::shared_ptr<const Json> state = sharedSnapshot();
            // Before the first update there is no "count" yet, and the default 0 stands in.
            const int seen = state->value("count", 0);
            std::this_thread::yield();
            heldStateChanged |= state->value("count", 0) != seen;
            lastSeen = std::max(lastSeen, seen);
        }
    });
    for (int i = 1; i <= kUpdates; ++i) update([&](Json& state) { state["count"] = i; });
    done = true;
    reader.join();
    EXPECT_FALSE(heldStateChanged);
    // Only an upper bound can be checked: the reader may be scheduled late and see few updates or
    // none. The exact final value is checked through snapshot instead.
    EXPECT_LE(lastSeen, kUpdates);
    EXPECT_EQ(snapshot().value("count", 0), kUpdates);
}

// The codes the network code relies on, as Windows answers them.
TEST(SimMachine, AnswersWindowsCodes) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    const NET_LUID tunnel = luidOf(u"zavro_vpn-tun");
    const auto route = ipv4Route("0.0.0.0", 1, tunnel, "0.0.0.0", 1);
    // The cases below need this route to exist already, so a failure here ends the test.
    ASSERT_EQ(CreateIpForwardEntry2(&route), NO_ERROR);

    struct Case {
        const char* what;
        std::function<DWORD()> call;
        DWORD code;
    };
    // The cases run in order on one machine and build on each other: the one-time fault set in one
    // case must be used up before the next case reads the table.
    const std::vector<Case> cases = {
        {"route that exists", [&] { return CreateIpForwardEntry2(&route); },
         ERROR_OBJECT_ALREADY_EXISTS},
        {"route that exists with another metric",
         [&] {
             // Metric 7 instead of 1 still counts as the same route, so the metric is not part of
             // what makes a route unique.
             const auto other = ipv4Route("0.0.0.0", 1, tunnel, "0.0.0.0", 7);
             return CreateIpForwardEntry2(&other);
         },
         ERROR_OBJECT_ALREADY_EXISTS},
        {"route that is gone",
         [&] {
             const auto gone = ipv4Route("128.0.0.0", 1, tunnel, "0.0.0.0", 1);
             return DeleteIpForwardEntry2(&gone);
         },
         ERROR_NOT_FOUND},
        {"address that exists",
         [&] {
             const auto a = ipv4Address(tunnel, "10.66.0.2", 24);
             // Puts the address in place, so its result is not checked. The second, identical call
             // is the one that must be refused.
             CreateUnicastIpAddressEntry(&a);
             return CreateUnicastIpAddressEntry(&a);
         },
         ERROR_OBJECT_ALREADY_EXISTS},
        {"address that is gone",
         [&] {
             const auto a = ipv4Address(tunnel, "10.66.0.9", 24);
             return DeleteUnicastIpAddressEntry(&a);
         },
         ERROR_NOT_FOUND},
        {"unknown alias",
         [&] {
             NET_LUID luid;
             return ConvertInterfaceAliasToLuid(u"no such adapter", &luid);
         },
         ERROR_NOT_FOUND},
        {"alias in another case",
         [&] {
             // The adapter exists as "zavro_vpn-tun", so this shows that the lookup compares case
             // exactly.
             NET_LUID luid;
             return ConvertInterfaceAliasToLuid(u"ZAVRO_VPN-TUN", &luid);
         },
         ERROR_NOT_FOUND},
        {"counters of a missing interface",
         [&] {
             MIB_IF_ROW2 row;
             row.InterfaceLuid.Value = 0x123;
             return GetIfEntry2(&row);
         },
         ERROR_FILE_NOT_FOUND},
        {"unreadable forward table",
         [&] {
             // The last argument limits the fault to one call. The failing call must also leave
             // the table pointer null, so there is nothing to free.
             setFault("GetIpForwardTable2", ERROR_GEN_FAILURE, 1);
             MIB_IPFORWARD_TABLE2* table = nullptr;
             const DWORD code = GetIpForwardTable2(kAfInet, &table);
             EXPECT_EQ(table, nullptr);
             return code;
         },
         ERROR_GEN_FAILURE},
        {"forward table after the switch ran out",
         [&] {
             MIB_IPFORWARD_TABLE2* table = nullptr;
             const DWORD code = GetIpForwardTable2(kAfInet, &table);
             FreeMibTable(table);
             return code;
         },
         NO_ERROR},
        {"route change without elevation",
         [&] {
             machine.setElevated(false);
             const auto other = ipv4Route("128.0.0.0", 1, tunnel, "0.0.0.0", 1);
             const DWORD code = CreateIpForwardEntry2(&other);
             machine.setElevated(true);
             return code;
         },
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(routeTexts(kAfInet).size(), 2u) << "no duplicate route was added";
}

TEST(SimMachine, SetInterfaceDnsSettingsIsFoundAtRunTimeAndCanGoMissing) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    HMODULE iphlpapi = GetModuleHandleW(u"iphlpapi.dll");
    ASSERT_NE(iphlpapi, nullptr);
    auto set = reinterpret_cast<SetInterfaceDnsSettingsFn>(
        GetProcAddress(iphlpapi, "SetInterfaceDnsSettings"));
    ASSERT_NE(set, nullptr);

    const NET_LUID tunnel = luidOf(u"zavro_vpn-tun");
    GUID guid;
    // The DNS call identifies the adapter by GUID, so the alias is resolved in two steps, first to
    // a LUID and then to a GUID.
    ASSERT_EQ(ConvertInterfaceLuidToGuid(&tunnel, &guid), NO_ERROR);
    std::u16string servers = u"1.1.1.1 1.0.0.1";
    DNS_INTERFACE_SETTINGS settings;
    settings.Version = DNS_INTERFACE_SETTINGS_VERSION1;
    settings.Flags = DNS_SETTING_NAMESERVER;
    // The settings hold a bare pointer into servers, so that string must stay alive and unchanged
    // until the call returns.
    settings.NameServer = servers.data();
    EXPECT_EQ(set(guid, &settings), NO_ERROR);
    EXPECT_EQ(dnsServers("zavro_vpn-tun", kAfInet),
              (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));

    setFault("GetProcAddress:SetInterfaceDnsSettings", ERROR_PROC_NOT_FOUND, -1);
    // The module handle is the one that worked above, so only the injected fault can explain the
    // null. The error code is read straight afterwards, before another call can replace it.
    EXPECT_EQ(GetProcAddress(iphlpapi, "SetInterfaceDnsSettings"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(SimMachine, AdapterAddressesNeedTheSizeProbeAndListDnsServers) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    setDnsServers("zavro_vpn-tun", kAfInet, {"10.66.0.1"});
    setDnsServers("zavro_vpn-tun", kAfInet6, {"FE80::0001"});

    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(kAfUnspec, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST,
                                   nullptr, nullptr, &size),
              ERROR_BUFFER_OVERFLOW);
    ASSERT_GT(size, 0u);
    // One byte too few must still be refused. The copy keeps the full size intact for the real
    // call, as the function writes to the size it is given.
    ULONG small = size - 1;
    // 64-bit elements give the structures 8-byte alignment, and the extra element rounds up: a
    // size of 100 gives 13 elements, or 104 bytes.
    std::vector<std::uint64_t> buffer(size / 8 + 1);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0x6, nullptr, first, &small), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(GetAdaptersAddresses(kAfUnspec, 0x6, nullptr, first, &size), NO_ERROR);

    std::vector<std::string> seen;
    for (auto* a = first; a != nullptr; a = a->Next) {
        std::string servers;
        for (auto* d = a->FirstDnsServerAddress; d != nullptr; d = d->Next) {
            char text[64] = {};
            if (d->Address.lpSockaddr->sa_family == kAfInet) {
                ::inet_ntop(AF_INET,
                            reinterpret_cast<SOCKADDR_IN*>(d->Address.lpSockaddr)->sin_addr.s_b,
                            text, sizeof text);
            } else {
                ::inet_ntop(AF_INET6,
                            reinterpret_cast<SOCKADDR_IN6*>(d->Address.lpSockaddr)->sin6_addr.u_b,
                            text, sizeof text);
            }
            servers += std::string(servers.empty() ? "" : ",") + text;
        }
        seen.push_back(WideToUtf8(a->FriendlyName) + "=" + servers);
    }
    // "FE80::0001" comes back as "fe80::1" because the address travels in binary form and
    // inet_ntop writes the short lower-case form. Ethernet has no DNS servers set, so its list is
    // empty.
    EXPECT_EQ(seen, (std::vector<std::string>{"Ethernet=", "zavro_vpn-tun=10.66.0.1,fe80::1"}));

    clearMachine();
    size = 0;
    EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0x6, nullptr, nullptr, &size), ERROR_NO_DATA);
}

TEST(SimMachine, InterfaceSettingsAndSixtyFourBitCounters) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    MIB_IPINTERFACE_ROW row;
    InitializeIpInterfaceEntry(&row);
    row.Family = kAfInet;
    row.InterfaceLuid = luidOf(u"zavro_vpn-tun");
    // Reading the entry first fills the row with the current values, so the later write changes
    // just the three fields assigned below.
    ASSERT_EQ(GetIpInterfaceEntry(&row), NO_ERROR);
    row.UseAutomaticMetric = 0;
    row.Metric = 1;
    row.NlMtu = 1500;
    machine.setElevated(false);
    EXPECT_EQ(SetIpInterfaceEntry(&row), ERROR_ACCESS_DENIED);
    machine.setElevated(true);
    ASSERT_EQ(SetIpInterfaceEntry(&row), NO_ERROR);
    // A fresh row is read back, so the checks see what the machine stored and not the values still
    // sitting in row.
    MIB_IPINTERFACE_ROW again;
    InitializeIpInterfaceEntry(&again);
    again.Family = kAfInet;
    again.InterfaceLuid = row.InterfaceLuid;
    ASSERT_EQ(GetIpInterfaceEntry(&again), NO_ERROR);
    EXPECT_EQ(again.UseAutomaticMetric, 0);
    EXPECT_EQ(again.Metric, 1u);

    // Two additions of 5000000000 make 10000000000, well beyond the 4294967295 that 32 bits can
    // hold, while 7 + 7 = 14 shows that traffic adds up.
    addTraffic("zavro_vpn-tun", 5000000000ULL, 7);
    addTraffic("zavro_vpn-tun", 5000000000ULL, 7);
    MIB_IF_ROW2 counters;
    counters.InterfaceLuid = row.InterfaceLuid;
    ASSERT_EQ(GetIfEntry2(&counters), NO_ERROR);
    EXPECT_EQ(counters.InOctets, 10000000000ULL);
    EXPECT_EQ(counters.OutOctets, 14u);
    EXPECT_EQ(std::u16string(counters.Alias), u"zavro_vpn-tun");

    // The alias has 13 characters and needs 14 with the terminator, so room for 4 must be refused.
    WCHAR small[4];
    EXPECT_EQ(ConvertInterfaceLuidToAlias(&row.InterfaceLuid, small, 4), ERROR_NOT_ENOUGH_MEMORY);
    NET_LUID unknown;
    unknown.Value = 42;
    WCHAR alias[257];
    EXPECT_EQ(ConvertInterfaceLuidToAlias(&unknown, alias, 257), ERROR_INVALID_PARAMETER);
}

TEST(SimMachine, AddressTextConversions) {
    IN6_ADDR v6;
    ASSERT_EQ(InetPtonW(kAfInet6, u"2001:0db8:0000:0000:0000:0000:0000:00ff", &v6), 1);
    WCHAR text[65];
    ASSERT_NE(InetNtopW(kAfInet6, &v6, text, 65), nullptr);
    // Leading zeros go and the run of zero groups shrinks to "::", so "00ff" ends up as "ff".
    EXPECT_EQ(std::u16string(text), u"2001:db8::ff");
    IN_ADDR v4;
    // Text that is not a plain address, here because of the port, gives 0. An unsupported family
    // gives -1, so callers must test for 1 and not merely for nonzero.
    EXPECT_EQ(InetPtonW(kAfInet, u"1.1.1.1:53", &v4), 0);
    EXPECT_EQ(InetPtonW(kAfInet, u"10.0.0.1", &v4), 1);
    EXPECT_EQ(InetPtonW(99, u"10.0.0.1", &v4), -1);
}

}  // namespace
}  // namespace zavro::sim::test
