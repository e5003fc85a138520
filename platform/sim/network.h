#pragma once

// Preparing and inspecting the simulated network tables directly (tools, stand-in programs,
// test set-up). Native code under test goes through platform/win/iphlpapi.h instead.
//
// State: "interfaces" (alias, LUID, index, GUID, type, per-family metric/MTU, DNS servers,
// octet counters), "addresses" and "routes" (rows naming their interface by LUID). Address
// texts are stored in the canonical form inet_ntop writes, so equal texts mean equal bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/win/iphlpapi.h"

namespace zavro::sim {

struct InterfaceSpec {
    std::string alias;
    std::string description;
    win::NET_IFTYPE type = win::IF_TYPE_ETHERNET_CSMACD;
    std::uint32_t metric = 25;
    std::uint32_t mtu = 1500;
    // A network device of the adapter class is added with the interface (friendly name and
    // description default to the description) and its connection name goes to the registry.
    bool withDevice = true;
    std::string deviceFriendlyName;
    std::string deviceDescription;
};

// Adds the interface (and its device); an existing alias answers its LUID unchanged.
std::uint64_t addInterface(const InterfaceSpec& spec);
// Removes the interface with its addresses, routes, device and connection name.
bool removeInterface(const std::string& alias);
std::optional<std::uint64_t> luidOfAlias(const std::string& alias);

// "192.168.1.10/24" or "fd00::2/64" on the interface; false when the alias or text is bad.
bool addAddress(const std::string& alias, const std::string& cidr);
// Replaces the interface's addresses of the family with one address (netsh set address).
bool replaceAddresses(const std::string& alias, int family, const std::string& address,
                      int prefixLength);
// A route row; nextHop "0.0.0.0" or "::" for on-link. Existing key: the row is replaced.
bool addRoute(const std::string& prefix, const std::string& alias, const std::string& nextHop,
              std::uint32_t metric, std::uint32_t protocol = win::MIB_IPPROTO_NETMGMT);

// DNS servers of one family (win::kAfInet / kAfInet6); an empty list means DHCP (none).
bool setDnsServers(const std::string& alias, int family, const std::vector<std::string>& servers);
// Inserts a server at the 1-based position (netsh add dnsservers ... index=N).
bool addDnsServer(const std::string& alias, int family, const std::string& server,
                  std::size_t index);
std::vector<std::string> dnsServers(const std::string& alias, int family);

// Adds to the interface's octet counters.
bool addTraffic(const std::string& alias, std::uint64_t received, std::uint64_t sent);

// Canonical text of an address of the family, or empty when it does not parse.
std::string canonicalAddress(int family, const std::string& text);

// Inside update(): removes the interface of `luid` with everything that hangs on it.
void removeInterfaceLocked(Json& state, std::uint64_t luid);

// Removes interfaces, addresses, routes, devices, the registry and every facility's state;
// keeps mounts and elevation grants.
void clearMachine();

}  // namespace zavro::sim
