#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "helper/cidr.h"
#include "helper/text_helpers.h"
#include "platform/win/iphlpapi.h"

namespace zavro::helper {

// Routes this system writes carry this pair; bypass routes are removed only when they do.
inline constexpr uint32_t kOwnRouteMetric = 1;
inline constexpr uint32_t kOwnRouteProtocol = 3;  // MIB_IPPROTO_NETMGMT

// A route row with the own mark (metric 1, protocol 3) and infinite lifetimes.
win::MIB_IPFORWARD_ROW2 OwnRouteRow(const win::NET_LUID& luid, const win::SOCKADDR_INET& prefix,
                                    uint8_t prefixLength, const win::SOCKADDR_INET& nextHop);
win::SOCKADDR_INET Ipv4SocketAddress(const std::array<uint8_t, 4>& address);
win::SOCKADDR_INET Ipv6SocketAddress(const std::array<uint8_t, 16>& address);
// A create that succeeded or found the route already there.
bool RouteCreated(win::DWORD code);

// Tunnel interface settings: automatic metric off, metric 1, MTU 1500. The result is ignored:
// without the right to change them nothing happens.
void TuneTunnelInterface(const win::NET_LUID& luid, win::ADDRESS_FAMILY family);

// One bypass route as this system writes it: destination, physical interface and gateway.
struct BypassRouteRow {
    std::array<uint8_t, 4> destination{};
    uint8_t prefixLength = 0;
    uint64_t interfaceLuid = 0;
    std::array<uint8_t, 4> nextHop{};
    auto operator<=>(const BypassRouteRow&) const = default;
};

// Where the helper keeps the bypass routes it made, so that a restart after a crash can still
// find them: rows go in before their routes are created and out once the routes are removed.
class BypassRouteLog {
public:
    virtual ~BypassRouteLog() = default;
    virtual std::vector<BypassRouteRow> Rows() = 0;
    virtual void Add(const std::vector<BypassRouteRow>& rows) = 0;
    virtual void Remove(const std::vector<BypassRouteRow>& rows) = 0;
};

// applyTunRoutes: addresses, interface tuning, bypass routes, DNS and split default routes on
// an own tunnel alias. `routeCount` grows per route created or found; `detail` is set on
// success and on the address, bypass and DNS failures.
uint32_t ConfigureTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                               const std::vector<std::string>& dnsServers,
                               const std::string& tunIpv4Cidr, const std::string& tunIpv6Cidr,
                               uint32_t& routeCount, WString& detail,
                               BypassRouteLog* journal = nullptr);

uint32_t SetTunIpv4Address(const WString& alias, const std::string& cidr);
uint32_t SetTunIpv6Address(const WString& alias, const std::string& cidr);

// Route counts of AddBypassRoutes.
uint32_t AddBypassRoutes(const std::vector<std::string>& prefixes, uint32_t& routeCount,
                         BypassRouteLog* journal = nullptr);

// Deletes every route to the prefix (on the alias when one is given), whatever its metric.
uint32_t DeleteIpv4RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount);
uint32_t DeleteIpv6RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount);

// Deletes routes to the prefix that carry the own mark on a physical interface.
uint32_t DeleteBypassRoute(const std::string& prefix, uint32_t& routeCount,
                           BypassRouteLog* journal = nullptr);
uint32_t DeleteBypassRouteList(const std::vector<std::string>& prefixes, uint32_t& routeCount,
                               BypassRouteLog* journal = nullptr);

// Deletes the journalled bypass routes that are still in the table with the own mark, whatever
// the current gateway, and empties the journal of every row no longer present. Returns the last
// deletion failure or the table read failure, else 0.
uint32_t RemoveJournalledBypassRoutes(BypassRouteLog& journal);

// removeTunRoutes. `stopXray` ends a running core in the helper; the runner passes nothing.
uint32_t TearDownTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                              uint32_t& routeCount, const std::function<void()>& stopXray = {},
                              BypassRouteLog* journal = nullptr);

}  // namespace zavro::helper
