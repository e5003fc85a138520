/*
 * Directs traffic into a tunnel interface and undoes that, working on the Windows address and
 * route tables. Setup tunes the interface, assigns its addresses, adds bypass routes through the
 * physical gateway, applies DNS and only then adds the half-range routes that draw traffic in.
 * Teardown resets DNS, deletes the half-range routes and then the bypass routes. Bypass routes are
 * recognised by a fixed metric and protocol, and a journal supplied by the caller can remember
 * them so that they can be found later without the prefix list. Deletion loops carry on past a
 * failure and return the last one.
 */
#include "helper/tunnel_routes.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "helper/dns_config.h"
#include "helper/net_tables.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"

namespace zavro::helper {

namespace {

using win::ERROR_ALREADY_EXISTS;
using win::ERROR_NOT_FOUND;
using win::ERROR_OBJECT_ALREADY_EXISTS;

// In IP Helper rows, a lifetime with all bits set means that the entry does not expire.
constexpr win::ULONG kInfiniteLifetime = 0xFFFFFFFF;
// This is the metric of the interface, which Windows adds to the metric of each route on it. With
// the own route metric of 1, a tunnel route ends up at 1 + 1 = 2.
constexpr win::ULONG kTunnelMetric = 1;
constexpr win::ULONG kTunnelMtu = 1500;

bool SameIpv4Destination(const win::MIB_IPFORWARD_ROW2& row, const Ipv4Cidr& cidr) {
    const auto& prefix = row.DestinationPrefix;
    return prefix.Prefix.si_family == win::kAfInet && prefix.PrefixLength == cidr.prefixLength &&
           std::memcmp(prefix.Prefix.Ipv4.sin_addr.s_b, cidr.address.data(), 4) == 0;
}

bool SameIpv6Destination(const win::MIB_IPFORWARD_ROW2& row, const Ipv6Cidr& cidr) {
    const auto& prefix = row.DestinationPrefix;
    return prefix.Prefix.si_family == win::kAfInet6 && prefix.PrefixLength == cidr.prefixLength &&
           std::memcmp(prefix.Prefix.Ipv6.sin6_addr.u_b, cidr.address.data(), 16) == 0;
}

// Tests for fe80::/10, that is, the first ten bits. The mask keeps the top two bits of the second
// byte, so fe80 to febf pass (0xBF & 0xC0 = 0x80) and fec0 does not.
bool IsLinkLocalIpv6(const win::IN6_ADDR& address) {
    return address.u_b[0] == 0xFE && (address.u_b[1] & 0xC0) == 0x80;
}

bool HasIpv4UnicastAddress(const win::MIB_UNICASTIPADDRESS_TABLE& table, const win::NET_LUID& luid,
                           const Ipv4Cidr& cidr) {
    for (const auto& row : Rows(table)) {
        if (row.InterfaceLuid == luid && row.Address.si_family == win::kAfInet &&
            std::memcmp(row.Address.Ipv4.sin_addr.s_b, cidr.address.data(), 4) == 0 &&
            row.OnLinkPrefixLength == cidr.prefixLength) {
            return true;
        }
    }
    return false;
}

uint32_t CreateUnicastAddress(const win::NET_LUID& luid, const win::SOCKADDR_INET& address,
                              uint8_t prefixLength) {
    win::MIB_UNICASTIPADDRESS_ROW row;
    // Has to come before the assignments, because it fills the whole row with defaults and would
    // wipe them.
    win::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address = address;
    row.OnLinkPrefixLength = prefixLength;
    row.PrefixOrigin = 1;  // manual
    row.SuffixOrigin = 1;  // manual
    return win::CreateUnicastIpAddressEntry(&row);
}

// The physical default route that bypass routes go through.
struct PhysicalGateway {
    win::NET_LUID luid;
    win::SOCKADDR_INET nextHop;
};

// Picks the IPv4 default route with the lowest route metric among those that have a gateway and a
// physical interface. On a tie the earlier row stays: metrics 25, 10, 10 give the second row. A
// failed table read is reported as ERROR_NOT_FOUND, just like the lack of a suitable route, and
// `gateway` is filled only on success.
uint32_t ChoosePhysicalDefaultRoute(PhysicalGateway& gateway) {
    ForwardTable table;
    if (table.Read(win::kAfInet) != 0) return ERROR_NOT_FOUND;
    const win::MIB_IPFORWARD_ROW2* best = nullptr;
    for (const auto& row : table.Rows()) {
        const auto& prefix = row.DestinationPrefix;
        if (prefix.Prefix.si_family != win::kAfInet || prefix.PrefixLength != 0) continue;
        static constexpr uint8_t kZero[4] = {};
        if (std::memcmp(prefix.Prefix.Ipv4.sin_addr.s_b, kZero, 4) != 0) continue;
        if (row.NextHop.si_family == win::kAfInet &&
            std::memcmp(row.NextHop.Ipv4.sin_addr.s_b, kZero, 4) == 0) {
            continue;  // on-link default without a gateway
        }
        // A default route on some other kind of interface must not be chosen, because bypass
        // routes sent through a tunnel would bypass nothing.
        if (!IsPhysicalInterfaceAlias(InterfaceLuidToAlias(row.InterfaceLuid))) continue;
        if (!best || row.Metric < best->Metric) best = &row;
    }
    if (!best) return ERROR_NOT_FOUND;
    // `best` points into `table`, so the values are copied out before the table goes out of scope.
    gateway.luid = best->InterfaceLuid;
    gateway.nextHop = best->NextHop;
    return 0;
}

// The family is tested on both sides first, since the IPv4 bytes of the address union mean nothing
// for another family.
bool SameIpv4NextHop(const win::SOCKADDR_INET& a, const win::SOCKADDR_INET& b) {
    return a.si_family == win::kAfInet && b.si_family == win::kAfInet &&
           std::memcmp(a.Ipv4.sin_addr.s_b, b.Ipv4.sin_addr.s_b, 4) == 0;
}

// Other programs can write the same metric and protocol, so the mark alone does not prove
// ownership. Callers combine it with a second condition: a physical interface, the chosen gateway
// or a journal entry.
bool CarriesOwnMark(const win::MIB_IPFORWARD_ROW2& row) {
    return row.Metric == kOwnRouteMetric && row.Protocol == kOwnRouteProtocol;
}

// Reduces a route to the fields that identify it in the journal. Adding, deleting and recovering
// all use this conversion, so their entries compare equal. It reads the IPv4 side of the address
// unions, so the row must be IPv4, and it leaves out metric and protocol, which is why the mark is
// checked separately.
BypassRouteRow JournalRow(const win::MIB_IPFORWARD_ROW2& row) {
    BypassRouteRow entry;
    std::memcpy(entry.destination.data(), row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_b, 4);
    entry.prefixLength = row.DestinationPrefix.PrefixLength;
    entry.interfaceLuid = row.InterfaceLuid.Value;
    std::memcpy(entry.nextHop.data(), row.NextHop.Ipv4.sin_addr.s_b, 4);
    return entry;
}

// Deletes the rows that `select` picks among those to the destination; counts deleted or gone.
// `deleted` receives each row deleted or already gone.
template <class Match, class Select>
uint32_t DeleteMatchingRoutes(win::ADDRESS_FAMILY family, Match matchesDestination, Select select,
                              uint32_t& routeCount,
                              std::vector<win::MIB_IPFORWARD_ROW2>* deleted = nullptr) {
    // The table is a copy of the system's routes, so deleting entries does not disturb the loop. A
    // route that went away after the read shows up as ERROR_NOT_FOUND.
    ForwardTable table;
    if (const auto code = table.Read(family)) return code;
    uint32_t result = 0;
    for (const auto& row : table.Rows()) {
        // The destination is compared first, so the alias lookups that `select` may do run only
        // for the few rows with the right prefix.
        if (!matchesDestination(row) || !select(row)) continue;
        const auto code = win::DeleteIpForwardEntry2(&row);
        if (code == 0 || code == ERROR_NOT_FOUND) {
            ++routeCount;
            if (deleted) deleted->push_back(row);
        } else {
            result = code;
        }
    }
    return result;
}

// DeleteBypassRoute without the journal; `deleted` collects the rows that went.
uint32_t DeleteMarkedBypassRoutes(const std::string& prefix, uint32_t& routeCount,
                                  std::vector<win::MIB_IPFORWARD_ROW2>& deleted) {
    Ipv4Cidr cidr;
    // A malformed prefix ends here, before the table is read, with both `routeCount` and `deleted`
    // unchanged.
    if (!ParseIpv4Cidr(prefix, cidr)) return kErrorInvalidParameter;
    return DeleteMatchingRoutes(
        win::kAfInet, [&](const auto& row) { return SameIpv4Destination(row, cidr); },
        [&](const auto& row) {
            return CarriesOwnMark(row) &&
                   IsPhysicalInterfaceAlias(InterfaceLuidToAlias(row.InterfaceLuid));
        },
        routeCount, &deleted);
}

void ForgetDeleted(BypassRouteLog* journal, const std::vector<win::MIB_IPFORWARD_ROW2>& deleted) {
    // The journal is optional, and there is no point in writing to it when no route went.
    if (!journal || deleted.empty()) return;
    std::vector<BypassRouteRow> rows;
    rows.reserve(deleted.size());
    for (const auto& row : deleted) rows.push_back(JournalRow(row));
    journal->Remove(rows);
}

}  // namespace

bool RouteCreated(win::DWORD code) {
    return code == 0 || code == ERROR_ALREADY_EXISTS || code == ERROR_OBJECT_ALREADY_EXISTS;
}

// Family and LUID are the lookup key and must be set before the read, which fills in the rest of
// the row from the current settings. If the interface has no entry for this family, the read fails
// and nothing is changed.
void TuneTunnelInterface(const win::NET_LUID& luid, win::ADDRESS_FAMILY family) {
    win::MIB_IPINTERFACE_ROW row;
    win::InitializeIpInterfaceEntry(&row);
    row.Family = family;
    row.InterfaceLuid = luid;
    if (win::GetIpInterfaceEntry(&row) != 0) return;
    // Windows uses the explicit metric only while the automatic one is off.
    row.UseAutomaticMetric = 0;
    row.Metric = kTunnelMetric;
    row.NlMtu = kTunnelMtu;
    win::SetIpInterfaceEntry(&row);
}

win::SOCKADDR_INET Ipv4SocketAddress(const std::array<uint8_t, 4>& address) {
    win::SOCKADDR_INET socket;
    // Zeroes the whole IPv4 member, including the port and padding, before the family and address
    // are set. The comparisons in these functions rely on the family being filled in.
    socket.Ipv4 = {};
    socket.Ipv4.sin_family = win::kAfInet;
    std::memcpy(socket.Ipv4.sin_addr.s_b, address.data(), 4);
    return socket;
}

win::SOCKADDR_INET Ipv6SocketAddress(const std::array<uint8_t, 16>& address) {
    win::SOCKADDR_INET socket;
    // Zeroing also clears the flow information and scope id, so the address carries no scope.
    socket.Ipv6 = {};
    socket.Ipv6.sin6_family = win::kAfInet6;
    std::memcpy(socket.Ipv6.sin6_addr.u_b, address.data(), 16);
    return socket;
}

// Only builds the row and writes nothing to the system, so AddBypassRoutes can use it both for the
// journal entry and for the route itself. Initialisation comes first because it overwrites the row
// with defaults.
win::MIB_IPFORWARD_ROW2 OwnRouteRow(const win::NET_LUID& luid, const win::SOCKADDR_INET& prefix,
                                    uint8_t prefixLength, const win::SOCKADDR_INET& nextHop) {
    win::MIB_IPFORWARD_ROW2 row;
    win::InitializeIpForwardEntry(&row);
    row.InterfaceLuid = luid;
    // The interface is identified by its LUID; Windows looks at the index only when no LUID is
    // given.
    row.InterfaceIndex = 0;
    row.DestinationPrefix.Prefix = prefix;
    row.DestinationPrefix.PrefixLength = prefixLength;
    row.NextHop = nextHop;
    row.Metric = kOwnRouteMetric;
    row.Protocol = kOwnRouteProtocol;
    row.ValidLifetime = kInfiniteLifetime;
    row.PreferredLifetime = kInfiniteLifetime;
    return row;
}

// Makes the given address the interface's only IPv4 address. Addresses that differ are deleted, an
// exact match ends the work early, and otherwise the address is created, with netsh as the second
// way. Empty text means that no address is wanted and returns 0 without touching the interface.
uint32_t SetTunIpv4Address(const WString& alias, const std::string& cidrText) {
    if (cidrText.empty()) return 0;
    Ipv4Cidr cidr;
    if (!ParseIpv4Cidr(cidrText, cidr)) return kErrorInvalidParameter;
    // The alias may end up on the netsh command line below, so it is checked before anything is
    // changed.
    if (!IsCommandSafeAlias(alias)) return kErrorInvalidParameter;
    win::NET_LUID luid;
    if (const auto code = win::ConvertInterfaceAliasToLuid(alias.c_str(), &luid)) return code;

    {
        UnicastTable table;
        if (table.Read(win::kAfInet) == 0) {
            for (const auto& row : table.Rows()) {
                if (row.InterfaceLuid != luid || row.Address.si_family != win::kAfInet) continue;
                const bool same =
                    std::memcmp(row.Address.Ipv4.sin_addr.s_b, cidr.address.data(), 4) == 0 &&
                    row.OnLinkPrefixLength == cidr.prefixLength;
                if (!same) win::DeleteUnicastIpAddressEntry(&row);
            }
        }
    }
    {
        // The table is read again because the copy above still shows the state before the
        // deletions.
        UnicastTable table;
        if (table.Read(win::kAfInet) == 0 && HasIpv4UnicastAddress(*table.Get(), luid, cidr)) {
            return 0;
        }
    }

    const uint32_t created =
        CreateUnicastAddress(luid, Ipv4SocketAddress(cidr.address), cidr.prefixLength);
    // Neither code is taken as final. "Already exists" may refer to the address with another
    // prefix length, so a fresh table must show the exact pair, or the call fails.
    if (created == 0 || created == ERROR_OBJECT_ALREADY_EXISTS) {
        UnicastTable table;
        if (table.Read(win::kAfInet) != 0) return kErrorGenFailure;
        return HasIpv4UnicastAddress(*table.Get(), luid, cidr) ? 0 : kErrorGenFailure;
    }

    // Reached only when the API call failed with some other code. This netsh command takes a
    // dotted mask instead of a prefix length, so /24 is passed as 255.255.255.0.
    const uint32_t netsh =
        RunNetsh(u"interface ipv4 set address name=" + QuoteCommandLineArgument(alias) +
                 u" source=static address=" + Utf8ToWide(Ipv4ToText(cidr.address)) + u" mask=" +
                 Utf8ToWide(Ipv4MaskText(cidr.prefixLength)) + u" gateway=none");
    // The error from the API is returned rather than the netsh result, so the caller sees the
    // first cause.
    if (netsh != 0) return created;
    UnicastTable table;
    if (table.Read(win::kAfInet) == 0 && HasIpv4UnicastAddress(*table.Get(), luid, cidr)) return 0;
    return created;
}

// Follows the same steps as SetTunIpv4Address: remove what differs, stop if the address is there,
// create it and check, then fall back to netsh.
uint32_t SetTunIpv6Address(const WString& alias, const std::string& cidrText) {
    if (cidrText.empty()) return 0;
    Ipv6Cidr cidr;
    if (!ParseIpv6Cidr(cidrText, cidr)) return kErrorInvalidParameter;
    if (!IsCommandSafeAlias(alias)) return kErrorInvalidParameter;
    win::NET_LUID luid;
    if (const auto code = win::ConvertInterfaceAliasToLuid(alias.c_str(), &luid)) return code;

    {
        UnicastTable table;
        if (table.Read(win::kAfInet6) == 0) {
            for (const auto& row : table.Rows()) {
                if (row.InterfaceLuid != luid || row.Address.si_family != win::kAfInet6) continue;
                // Windows gives an IPv6 interface its own link-local address and needs it for
                // neighbour discovery, so the clean-up leaves fe80 to febf alone.
                if (IsLinkLocalIpv6(row.Address.Ipv6.sin6_addr)) continue;
                const bool same =
                    std::memcmp(row.Address.Ipv6.sin6_addr.u_b, cidr.address.data(), 16) == 0 &&
                    row.OnLinkPrefixLength == cidr.prefixLength;
                if (!same) win::DeleteUnicastIpAddressEntry(&row);
            }
        }
    }
    {
        UnicastTable table;
        if (table.Read(win::kAfInet6) == 0 &&
            HasIpv6Row(*table.Get(), luid, cidr.address, cidr.prefixLength))
            return 0;
    }

    const uint32_t created =
        CreateUnicastAddress(luid, Ipv6SocketAddress(cidr.address), cidr.prefixLength);
    if (created == 0 || created == ERROR_OBJECT_ALREADY_EXISTS) {
        UnicastTable table;
        if (table.Read(win::kAfInet6) != 0) return kErrorGenFailure;
        return HasIpv6Row(*table.Get(), luid, cidr.address, cidr.prefixLength) ? 0
                                                                               : kErrorGenFailure;
    }

    // The IPv6 form of the command adds an address and takes the prefix length after a slash, so
    // there is no mask to work out.
    const uint32_t netsh = RunNetsh(
        u"interface ipv6 add address interface=" + QuoteCommandLineArgument(alias) + u" address=" +
        Utf8ToWide(Ipv6ToText(cidr.address)) + u"/" + WideNumber(cidr.prefixLength));
    if (netsh != 0) return created;
    // A zero exit code from netsh is not enough; the address must also be found on the interface,
    // or the earlier API error is returned.
    return HasIpv6UnicastAddress(luid, cidr.address, cidr.prefixLength) ? 0 : created;
}

// Malformed prefixes are skipped, and a route that cannot be created does not change the result,
// so 0 does not mean that every prefix has a route. The growth of `routeCount` tells: with three
// prefixes, one of them malformed, it is at most 2.
uint32_t AddBypassRoutes(const std::vector<std::string>& prefixes, uint32_t& routeCount,
                         BypassRouteLog* journal) {
    PhysicalGateway gateway;
    // Without a physical gateway the call ends before the journal or the route table is touched,
    // and it does so even for an empty prefix list.
    if (const auto code = ChoosePhysicalDefaultRoute(gateway)) return code;
    std::vector<Ipv4Cidr> cidrs;
    cidrs.reserve(prefixes.size());
    for (const std::string& prefix : prefixes) {
        Ipv4Cidr cidr;
        if (ParseIpv4Cidr(prefix, cidr)) cidrs.push_back(cidr);
    }
    if (journal && !cidrs.empty()) {
        // Noted before any is created, in one write: a crash in between leaves a row too many,
        // never a route that nothing remembers.
        std::vector<BypassRouteRow> rows;
        rows.reserve(cidrs.size());
        for (const Ipv4Cidr& cidr : cidrs) {
            // Built from the same inputs as the route created further down, so that the entry
            // matches the row a later run reads from the table.
            rows.push_back(JournalRow(OwnRouteRow(gateway.luid, Ipv4SocketAddress(cidr.address),
                                                  cidr.prefixLength, gateway.nextHop)));
        }
        journal->Add(rows);
    }
    for (const Ipv4Cidr& cidr : cidrs) {
        {
            // Only our own earlier copy goes; a route with the same destination that the user
            // or another program made stays.
            ForwardTable table;
            // A failed read only skips the clean-up. The create below still runs, and a copy left
            // in place makes it report an existing route, which RouteCreated accepts.
            if (table.Read(win::kAfInet) == 0) {
                for (const auto& row : table.Rows()) {
                    if (SameIpv4Destination(row, cidr) && row.InterfaceLuid == gateway.luid &&
                        SameIpv4NextHop(row.NextHop, gateway.nextHop) && CarriesOwnMark(row)) {
                        win::DeleteIpForwardEntry2(&row);
                    }
                }
            }
        }
        const auto row = OwnRouteRow(gateway.luid, Ipv4SocketAddress(cidr.address),
                                     cidr.prefixLength, gateway.nextHop);
        if (RouteCreated(win::CreateIpForwardEntry2(&row))) ++routeCount;
    }
    return 0;
}

uint32_t DeleteIpv4RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount) {
    Ipv4Cidr cidr;
    if (!ParseIpv4Cidr(prefix, cidr)) return kErrorInvalidParameter;
    return DeleteMatchingRoutes(
        win::kAfInet, [&](const auto& row) { return SameIpv4Destination(row, cidr); },
        [&](const auto& row) {
            return !alias || InterfaceLuidToAlias(row.InterfaceLuid) == *alias;
        },
        routeCount);
}

uint32_t DeleteIpv6RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount) {
    Ipv6Cidr cidr;
    if (!ParseIpv6Cidr(prefix, cidr)) return kErrorInvalidParameter;
    return DeleteMatchingRoutes(
        win::kAfInet6, [&](const auto& row) { return SameIpv6Destination(row, cidr); },
        [&](const auto& row) {
            return !alias || InterfaceLuidToAlias(row.InterfaceLuid) == *alias;
        },
        routeCount);
}

uint32_t DeleteBypassRoute(const std::string& prefix, uint32_t& routeCount,
                           BypassRouteLog* journal) {
    std::vector<win::MIB_IPFORWARD_ROW2> deleted;
    // The journal is updated whatever the result, because `deleted` holds only the rows that
    // really went. A route that failed to go keeps its entry.
    const uint32_t result = DeleteMarkedBypassRoutes(prefix, routeCount, deleted);
    ForgetDeleted(journal, deleted);
    return result;
}

uint32_t DeleteBypassRouteList(const std::vector<std::string>& prefixes, uint32_t& routeCount,
                               BypassRouteLog* journal) {
    uint32_t result = 0;
    std::vector<win::MIB_IPFORWARD_ROW2> deleted;
    for (const std::string& prefix : prefixes) {
        // A malformed or failing prefix sets the result, but the remaining prefixes are still
        // handled. The rows collect in one list, so the journal is changed once for the whole
        // batch.
        if (const auto code = DeleteMarkedBypassRoutes(prefix, routeCount, deleted)) result = code;
    }
    ForgetDeleted(journal, deleted);
    return result;
}

// Works from the journal alone, so it needs neither the prefix list nor the gateway that was in
// use when the routes were made.
uint32_t RemoveJournalledBypassRoutes(BypassRouteLog& journal) {
    const std::vector<BypassRouteRow> rows = journal.Rows();
    if (rows.empty()) return 0;
    const std::set<BypassRouteRow> journalled(rows.begin(), rows.end());
    ForwardTable table;
    // Returning here leaves the journal as it is, so a later call can try again.
    if (const auto code = table.Read(win::kAfInet)) return code;
    uint32_t result = 0;
    std::vector<BypassRouteRow> kept;
    for (const auto& row : table.Rows()) {
        if (row.DestinationPrefix.Prefix.si_family != win::kAfInet ||
            row.NextHop.si_family != win::kAfInet) {
            continue;
        }
        const BypassRouteRow entry = JournalRow(row);
        if (!journalled.contains(entry)) continue;
        // Only while it still carries the mark: a route the user or another program put in
        // its place stays.
        if (!CarriesOwnMark(row)) continue;
        const auto code = win::DeleteIpForwardEntry2(&row);
        if (code != 0 && code != ERROR_NOT_FOUND) {
            result = code;
            kept.push_back(entry);
        }
    }
    // Entries leave the journal unless their deletion failed. With A, B and C journalled, A
    // deleted, B refused and C not in the table, `kept` holds B, so A and C are removed and B
    // waits for the next call.
    std::vector<BypassRouteRow> gone;
    for (const BypassRouteRow& entry : journalled) {
        if (std::find(kept.begin(), kept.end(), entry) == kept.end()) gone.push_back(entry);
    }
    journal.Remove(gone);
    return result;
}

// The order matters: addresses and bypass routes come before the half-range routes, which take
// over traffic as soon as they exist. An early return does not undo the steps already done.
uint32_t ConfigureTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                               const std::vector<std::string>& dnsServers,
                               const std::string& tunIpv4Cidr, const std::string& tunIpv6Cidr,
                               uint32_t& routeCount, WString& detail, BypassRouteLog* journal) {
    if (!IsOwnTunnelAlias(alias)) return kErrorAccessDenied;
    // The alias reaches netsh and PowerShell command lines further on.
    if (!IsCommandSafeAlias(alias)) return kErrorInvalidParameter;
    win::NET_LUID luid;
    if (const auto code = win::ConvertInterfaceAliasToLuid(alias.c_str(), &luid)) return code;

    TuneTunnelInterface(luid, win::kAfInet);
    // An empty IPv6 CIDR means the tunnel carries no IPv6, so that side of the interface is
    // neither tuned nor given an address.
    if (!tunIpv6Cidr.empty()) TuneTunnelInterface(luid, win::kAfInet6);

    if (const auto code = SetTunIpv4Address(alias, tunIpv4Cidr)) {
        detail = u"tun-ipv4-failed:" + WideNumber(code);
        return code;
    }
    if (!tunIpv6Cidr.empty()) {
        if (const auto code = SetTunIpv6Address(alias, tunIpv6Cidr)) {
            detail = u"tun-ipv6-failed:" + WideNumber(code);
            return code;
        }
    }
    // Bypass routes win over the half-range routes because Windows prefers the longest matching
    // prefix: a /32 beats a /1. Adding them first means bypassed destinations never pass through
    // the tunnel for a moment.
    const auto bypass = AddBypassRoutes(bypassPrefixes, routeCount, journal);
    // AddBypassRoutes also fails for an empty list when no physical gateway exists, and with
    // nothing to bypass that is no reason to stop.
    if (bypass != 0 && !bypassPrefixes.empty()) {
        detail = u"bypass-routes-failed:" + WideNumber(bypass);
        return bypass;
    }
    if (const auto code = ApplyDnsServers(alias, dnsServers)) {
        detail = u"dns-failed:" + WideNumber(code);
        return code;
    }

    // Takes the counts of the clean-up deletions, so that `routeCount` reports only routes put in
    // place.
    uint32_t scratch = 0;
    uint32_t splitResult = 0;
    win::SOCKADDR_INET onLinkV4 = Ipv4SocketAddress({});
    DeleteIpv4RouteOnAlias("0.0.0.0/1", &alias, scratch);
    DeleteIpv4RouteOnAlias("128.0.0.0/1", &alias, scratch);
    for (const auto& [address, length] : {std::pair{std::array<uint8_t, 4>{0, 0, 0, 0}, 1},
                                          std::pair{std::array<uint8_t, 4>{128, 0, 0, 0}, 1}}) {
        const auto row = OwnRouteRow(luid, Ipv4SocketAddress(address), length, onLinkV4);
        const auto code = win::CreateIpForwardEntry2(&row);
        if (RouteCreated(code)) {
            ++routeCount;
        } else {
            splitResult = code;
        }
    }
    // Runs even when IPv6 is off for this tunnel, so that halves left from an earlier setup with
    // IPv6 do not stay active.
    DeleteIpv6RouteOnAlias("::/1", &alias, scratch);
    DeleteIpv6RouteOnAlias("8000::/1", &alias, scratch);
    if (!tunIpv6Cidr.empty()) {
        std::array<uint8_t, 16> upper{};
        // Setting the top bit of the first byte gives 8000::, the start of the upper half of the
        // IPv6 range; the all-zero address starts the lower half.
        upper[0] = 0x80;
        for (const auto& address : {std::array<uint8_t, 16>{}, upper}) {
            const auto row =
                OwnRouteRow(luid, Ipv6SocketAddress(address), 1, Ipv6SocketAddress({}));
            const auto code = win::CreateIpForwardEntry2(&row);
            if (RouteCreated(code)) {
                ++routeCount;
            } else {
                splitResult = code;
            }
        }
    }
    // A failed half does not stop the others from being tried; the last failure is returned here.
    if (splitResult != 0) return splitResult;

    detail = u"tun-ipv4=" + Utf8ToWide(tunIpv4Cidr) + u";tun-ipv6=" +
             (tunIpv6Cidr.empty() ? WString(u"disabled") : Utf8ToWide(tunIpv6Cidr)) +
             u";dns=verified";
    return 0;
}

// Apart from the alias check, no failure stops the teardown: each step runs and the last error is
// returned, so a bypass failure replaces one from the half-range routes.
uint32_t TearDownTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                              uint32_t& routeCount, const std::function<void()>& stopXray,
                              BypassRouteLog* journal) {
    if (!IsOwnTunnelAlias(alias)) return kErrorAccessDenied;
    ResetDnsToDhcp(alias);
    uint32_t result = 0;
    for (const char* prefix : {"0.0.0.0/1", "128.0.0.0/1"}) {
        if (const auto code = DeleteIpv4RouteOnAlias(prefix, &alias, routeCount)) result = code;
    }
    // No setting says whether IPv6 was in use, so both halves are always tried. A half that does
    // not exist matches no row and gives 0.
    for (const char* prefix : {"::/1", "8000::/1"}) {
        if (const auto code = DeleteIpv6RouteOnAlias(prefix, &alias, routeCount)) result = code;
    }
    if (const auto code = DeleteBypassRouteList(bypassPrefixes, routeCount, journal)) {
        result = code;
    }
    // Called after the routes have been dealt with, so that traffic is not still being steered
    // into the tunnel when the core behind it ends. It also runs when some deletions failed.
    if (stopXray) stopXray();
    return result;
}

}  // namespace zavro::helper
