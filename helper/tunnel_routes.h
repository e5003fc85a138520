#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "helper/cidr.h"
#include "helper/text_helpers.h"

namespace zavro::helper {

// Routes this system writes carry this pair; bypass routes are removed only when they do.
inline constexpr uint32_t kOwnRouteMetric = 1;
inline constexpr uint32_t kOwnRouteProtocol = 3;  // MIB_IPPROTO_NETMGMT

// applyTunRoutes: addresses, interface tuning, bypass routes, DNS and split default routes on
// an own tunnel alias. `routeCount` grows per route created or found; `detail` is set on
// success and on the address, bypass and DNS failures.
uint32_t ConfigureTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                               const std::vector<std::string>& dnsServers,
                               const std::string& tunIpv4Cidr, const std::string& tunIpv6Cidr,
                               uint32_t& routeCount, WString& detail);

uint32_t SetTunIpv4Address(const WString& alias, const std::string& cidr);
uint32_t SetTunIpv6Address(const WString& alias, const std::string& cidr);

// Route counts of AddBypassRoutes.
uint32_t AddBypassRoutes(const std::vector<std::string>& prefixes, uint32_t& routeCount);

// Deletes every route to the prefix (on the alias when one is given), whatever its metric.
uint32_t DeleteIpv4RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount);
uint32_t DeleteIpv6RouteOnAlias(const std::string& prefix, const WString* alias,
                                uint32_t& routeCount);

// Deletes routes to the prefix that carry the own mark on a physical interface.
uint32_t DeleteBypassRoute(const std::string& prefix, uint32_t& routeCount);
uint32_t DeleteBypassRouteList(const std::vector<std::string>& prefixes, uint32_t& routeCount);

// removeTunRoutes. `stopXray` ends a running core in the helper; the runner passes nothing.
uint32_t TearDownTunnelRoutes(const WString& alias, const std::vector<std::string>& bypassPrefixes,
                              uint32_t& routeCount, const std::function<void()>& stopXray = {});

}  // namespace zavro::helper
