/*
 * Keeps the simulated machine's interfaces, addresses, routes and DNS servers as JSON rows in the
 * shared state and answers the Windows IP Helper calls from them. Address and route rows name
 * their interface by LUID, so an alias or index from a caller is first resolved to an interface
 * record. The set-up functions change the tables with no elevation check, while the Windows calls
 * that change them pass through gate() inside update(). Functions that read the tables hold one
 * shared snapshot until they return, so each answer comes from a single state.
 */
#include "platform/sim/network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "platform/sim/registry_state.h"

namespace zavro::sim {

using namespace zavro::win;

namespace {

// Windows and Linux number IPv6 differently (23 and 10), so a family must be translated before it
// reaches inet_pton or inet_ntop. The -1 for other families is what canonicalAddress, InetPtonW
// and InetNtopW test for.
int linuxFamily(int family) {
    return family == kAfInet ? AF_INET : family == kAfInet6 ? AF_INET6 : -1;
}

const char* familyKey(int family) { return family == kAfInet6 ? "ipv6" : "ipv4"; }

// Address text of a SOCKADDR_INET, or empty when its family is neither.
std::string textOf(const SOCKADDR_INET& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.si_family == kAfInet) {
        ::inet_ntop(AF_INET, address.Ipv4.sin_addr.s_b, text, sizeof text);
    } else if (address.si_family == kAfInet6) {
        ::inet_ntop(AF_INET6, address.Ipv6.sin6_addr.u_b, text, sizeof text);
    }
    return text;
}

// The reverse of textOf. A family other than IPv4 is read as IPv6, and a failed parse is not
// reported, so the text should come from canonicalAddress or textOf.
SOCKADDR_INET sockaddrOf(int family, const std::string& text) {
    SOCKADDR_INET address;
    if (family == kAfInet) {
        address.Ipv4 = SOCKADDR_IN{};
        address.Ipv4.sin_family = kAfInet;
        ::inet_pton(AF_INET, text.c_str(), address.Ipv4.sin_addr.s_b);
    } else {
        address.Ipv6.sin6_family = kAfInet6;
        ::inet_pton(AF_INET6, text.c_str(), address.Ipv6.sin6_addr.u_b);
    }
    return address;
}

// A missing key reads as 0. The default has to be a 64-bit value because value() returns the type
// of its default, and a LUID carries its interface type in the top 16 bits, which a 32-bit result
// would lose.
std::uint64_t u64(const Json& j, const char* key) { return j.value(key, std::uint64_t{0}); }

// A non-zero LUID decides alone, even if the index disagrees with it; the index counts when the
// LUID is 0. The pointer leads into the "interfaces" array, so it must not be used after rows are
// added to or erased from that array.
Json* findInterface(Json& state, const NET_LUID& luid, NET_IFINDEX index) {
    for (Json& itf : section(state, "interfaces")) {
        if (luid.Value != 0 ? u64(itf, "luid") == luid.Value : u64(itf, "index") == index) {
            return &itf;
        }
    }
    return nullptr;
}

// The form for snapshots: it goes through member(), which creates nothing in the state. The result
// stays valid as long as the caller holds the snapshot.
const Json* findInterface(const Json& state, const NET_LUID& luid, NET_IFINDEX index) {
    for (const Json& itf : member(state, "interfaces")) {
        if (luid.Value != 0 ? u64(itf, "luid") == luid.Value : u64(itf, "index") == index) {
            return &itf;
        }
    }
    return nullptr;
}

// Aliases are compared byte by byte, so "Ethernet" and "ethernet" are different interfaces here.
// addInterface looks here first, which keeps aliases unique among the records it makes.
Json* findAlias(Json& state, const std::string& alias) {
    for (Json& itf : section(state, "interfaces")) {
        if (itf.value("alias", std::string()) == alias) return &itf;
    }
    return nullptr;
}

const Json* findAlias(const Json& state, const std::string& alias) {
    for (const Json& itf : member(state, "interfaces")) {
        if (itf.value("alias", std::string()) == alias) return &itf;
    }
    return nullptr;
}

// Builds a random GUID with the version 4 and variant bits set, which becomes the interface's
// identity in its record, its device row and the registry.
std::string newGuid() {
    static std::mt19937_64 random(std::random_device{}());
    GUID guid;
    guid.Data1 = static_cast<std::uint32_t>(random());
    guid.Data2 = static_cast<std::uint16_t>(random());
    // Keeps 12 random bits and puts 4 in the top digit: 0xABCD becomes 0x0BCD, then 0x4BCD.
    guid.Data3 = static_cast<std::uint16_t>((random() & 0x0FFF) | 0x4000);
    for (auto& b : guid.Data4) b = static_cast<std::uint8_t>(random());
    // Sets the top two bits to binary 10, so a random 0xFF becomes 0xBF.
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    return GuidToString(guid);
}

// Calls that change the tables: fault switch first, then the elevation check.
DWORD gate(Json& state, const char* call) {
    // The shot is consumed in the state being updated. Callers return the code instead of
    // throwing, because an exception would discard the update and leave the fault armed for
    // another call.
    if (const DWORD fault = takeFault(state, call)) return fault;
    if (!isElevated()) return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

// The key of a route row: family, destination prefix, interface and next hop.
struct RouteKey {
    int family;
    std::string dest;
    int prefix;
    std::uint64_t luid;
    std::string nextHop;
    // Metric, protocol and lifetimes are not compared, so two rows that differ just in metric
    // count as the same route. Comparing address text works because both the stored and the
    // searched text were printed by inet_ntop.
    bool matches(const Json& route) const {
        return u64(route, "luid") == luid && route.value("prefix", 0) == prefix &&
               route.value("family", 0) == family && route.value("dest", std::string()) == dest &&
               route.value("next_hop", std::string()) == nextHop;
    }
};

// Takes the LUID of the resolved interface instead of the one in the row, since the caller may
// have filled in just the index.
RouteKey routeKey(const MIB_IPFORWARD_ROW2& row, std::uint64_t luid) {
    return {row.DestinationPrefix.Prefix.si_family, textOf(row.DestinationPrefix.Prefix),
            row.DestinationPrefix.PrefixLength, luid, textOf(row.NextHop)};
}

template <class Row>
MIB_TABLE<Row>* newTable(std::vector<Row>& rows) {
    // The caller owns the result and must release it with the matching FreeMibTable, which undoes
    // these two allocations. One row is allocated even for an empty list, so Table points at a
    // real row while NumEntries is 0.
    auto* table = new MIB_TABLE<Row>;
    table->NumEntries = static_cast<ULONG>(rows.size());
    table->Table = new Row[rows.size() ? rows.size() : 1];
    std::copy(rows.begin(), rows.end(), table->Table);
    return table;
}

bool parseCidr(const std::string& cidr, int& family, std::string& address, int& length) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string::npos) return false;
    const std::string text = cidr.substr(0, slash);
    family = text.find(':') != std::string::npos ? kAfInet6 : kAfInet;
    address = canonicalAddress(family, text);
    if (address.empty()) return false;
    try {
        // stoi throws when no number follows the slash or when it is too large for an int; both
        // are turned into a plain false.
        length = std::stoi(cidr.substr(slash + 1));
    } catch (...) {
        return false;
    }
    return length >= 0 && length <= (family == kAfInet ? 32 : 128);
}

// Builds the record without adding it to the state, though it does advance two counters. The first
// interface of a new machine gets LUID index 1 and interface index 3. Both "ipv4" and "ipv6" must
// be present, since GetIpInterfaceEntry, GetIfEntry2 and layoutAdapters read them from a const
// record without checking.
Json interfaceRecord(Json& state, const InterfaceSpec& spec) {
    const std::uint64_t netIndex = nextCounter(state, "luid_index", 1);
    const std::uint64_t ifIndex = nextCounter(state, "if_index", 3);
    const NET_LUID luid = MakeLuid(spec.type, netIndex);
    Json perFamily = {{"metric", spec.metric}, {"auto_metric", true}, {"mtu", spec.mtu}};
    return {{"alias", spec.alias},
            {"description", spec.description.empty() ? spec.alias : spec.description},
            {"luid", luid.Value},
            {"index", ifIndex},
            {"guid", newGuid()},
            {"type", spec.type},
            {"oper_up", true},
            {"ipv4", perFamily},
            {"ipv6", perFamily},
            {"rx", std::uint64_t{0}},
            {"tx", std::uint64_t{0}},
            {"dns", {{"ipv4", Json::array()}, {"ipv6", Json::array()}}}};
}

}  // namespace

// Parses and prints the address again, so different spellings become one text: "FD00:0:0::1"
// becomes "fd00::1". The tables rely on this to compare addresses as strings. An empty result
// means the text is not an address of that family.
std::string canonicalAddress(int family, const std::string& text) {
    unsigned char bytes[16];
    const int lf = linuxFamily(family);
    if (lf < 0 || ::inet_pton(lf, text.c_str(), bytes) != 1) return {};
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(lf, bytes, out, sizeof out);
    return out;
}

// --- Preparing the machine ---------------------------------------------------------------------

std::uint64_t addInterface(const InterfaceSpec& spec) {
    return update([&](Json& state) -> std::uint64_t {
        // An alias that exists already keeps its record, and the rest of the spec is ignored.
        // Repeating the same set-up is therefore harmless and gives back the same LUID.
        if (Json* existing = findAlias(state, spec.alias)) return u64(*existing, "luid");
        Json itf = interfaceRecord(state, spec);
        if (spec.withDevice) {
            // The number becomes a four-digit key shared by the device row and the registry: the
            // first device is "0000", with instance id "ROOT\NET\0000".
            const std::uint64_t n = nextCounter(state, "device", 0);
            char driverKey[8];
            std::snprintf(driverKey, sizeof driverKey, "%04llu",
                          static_cast<unsigned long long>(n));
            const std::string description = spec.deviceDescription.empty()
                                                ? itf["description"].get<std::string>()
                                                : spec.deviceDescription;
            const std::string friendly =
                spec.deviceFriendlyName.empty() ? description : spec.deviceFriendlyName;
            const std::string guid = itf["guid"];
            // The device row repeats the interface's GUID and LUID. removeInterfaceLocked finds
            // the row by that LUID and the driver's registry key by "driver_key".
            section(state, "devices")
                .push_back({{"instance_id", std::string("ROOT\\NET\\") + driverKey},
                            {"class", kNetClassGuid},
                            {"friendly_name", friendly},
                            {"description", description},
                            {"net_cfg_instance_id", guid},
                            {"driver_key", driverKey},
                            {"luid", itf["luid"]}});
            // These values let a reader go from the driver key to the interface GUID, and from the
            // GUID to the alias, as the registry does on Windows. They are written in the same
            // update as the rows, so no reader sees one without the other.
            regSetValue(state, driverKeyPath(driverKey), "NetCfgInstanceId", kRegSz, guid);
            regSetValue(state, driverKeyPath(driverKey), "DriverDesc", kRegSz, description);
            regSetValue(state, connectionKeyPath(guid), "Name", kRegSz, spec.alias);
        }
        section(state, "interfaces").push_back(itf);
        return u64(itf, "luid");
    });
}

// Must run inside update(), on the state being changed. It removes everything that refers to the
// interface: routes, addresses, the record itself, the device and the registry keys of both. A
// LUID that matches nothing is not an error.
void removeInterfaceLocked(Json& state, std::uint64_t luid) {
    auto dropByLuid = [&](const char* key) {
        Json& rows = section(state, key);
        // The rows that stay are moved into a new array in their old order, which avoids erasing
        // from the array while walking it.
        Json kept = Json::array();
        for (Json& r : rows) {
            if (u64(r, "luid") != luid) kept.push_back(std::move(r));
        }
        rows = std::move(kept);
    };
    dropByLuid("routes");
    dropByLuid("addresses");
    Json& interfaces = section(state, "interfaces");
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
        if (u64(*it, "luid") == luid) {
            // The connection path is cut at its last backslash, so the key one level above it goes
            // too, with everything below. This has to come before the erase, because the GUID is
            // read from the record.
            regDeleteTree(
                state,
                connectionKeyPath(it->value("guid", std::string()))
                    .substr(0, connectionKeyPath(it->value("guid", std::string())).rfind('\\')));
            interfaces.erase(it);
            // The erase made the iterator invalid, so the loop must end here.
            break;
        }
    }
    Json& devices = section(state, "devices");
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // A device row may have no "luid". Without the contains() check it would read as 0 and
        // match a removal of LUID 0.
        if (it->contains("luid") && u64(*it, "luid") == luid) {
            regDeleteTree(state, driverKeyPath(it->value("driver_key", std::string())));
            devices.erase(it);
            break;
        }
    }
}

bool removeInterface(const std::string& alias) {
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        // The LUID is passed by value because itf points into the array that the call is about to
        // change.
        removeInterfaceLocked(state, u64(*itf, "luid"));
        return true;
    });
}

std::optional<std::uint64_t> luidOfAlias(const std::string& alias) {
    // The snapshot must be held in a variable, as the pointer found below leads into it.
    const auto held = sharedSnapshot();
    const Json& state = *held;
    if (const Json* itf = findAlias(state, alias)) return u64(*itf, "luid");
    return std::nullopt;
}

bool addAddress(const std::string& alias, const std::string& cidr) {
    int family = 0, length = 0;
    std::string address;
    // Bad text is refused before update(), so it neither takes the exclusive lock nor rewrites the
    // state.
    if (!parseCidr(cidr, family, address, length)) return false;
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        const std::uint64_t luid = u64(*itf, "luid");
        for (const Json& a : section(state, "addresses")) {
            // An address the interface already has counts as success and its row stays as it is,
            // even if the new prefix length differs.
            if (u64(a, "luid") == luid && a.value("address", std::string()) == address) return true;
        }
        section(state, "addresses")
            .push_back({{"luid", luid},
                        {"family", family},
                        {"address", address},
                        {"prefix", length},
                        {"prefix_origin", 1},
                        {"suffix_origin", 1}});
        return true;
    });
}

// Drops the interface's addresses of one family and adds the new one in a single update, so no
// reader finds the interface without an address in between. Addresses of the other family and of
// other interfaces stay.
bool replaceAddresses(const std::string& alias, int family, const std::string& text, int length) {
    const std::string address = canonicalAddress(family, text);
    if (address.empty()) return false;
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        const std::uint64_t luid = u64(*itf, "luid");
        Json& rows = section(state, "addresses");
        Json kept = Json::array();
        for (Json& r : rows) {
            if (!(u64(r, "luid") == luid && r.value("family", 0) == family)) {
                kept.push_back(std::move(r));
            }
        }
        kept.push_back({{"luid", luid},
                        {"family", family},
                        {"address", address},
                        {"prefix", length},
                        {"prefix_origin", 1},
                        {"suffix_origin", 1}});
        rows = std::move(kept);
        return true;
    });
}

bool addRoute(const std::string& prefix, const std::string& alias, const std::string& nextHop,
              std::uint32_t metric, std::uint32_t protocol) {
    int family = 0, length = 0;
    std::string dest;
    if (!parseCidr(prefix, family, dest, length)) return false;
    const std::string hop = canonicalAddress(family, nextHop);
    if (hop.empty()) return false;
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        const std::uint64_t luid = u64(*itf, "luid");
        Json row = {{"family", family},     {"dest", dest},      {"prefix", length},
                    {"luid", luid},         {"next_hop", hop},   {"metric", metric},
                    {"protocol", protocol}, {"valid", INFINITE}, {"preferred", INFINITE}};
        for (Json& r : section(state, "routes")) {
            if (r.value("family", 0) == family && r.value("dest", "") == dest &&
                r.value("prefix", 0) == length && u64(r, "luid") == luid &&
                r.value("next_hop", "") == hop) {
                // A route with the same key is overwritten, which renews its metric and protocol.
                // CreateIpForwardEntry2 refuses such a route instead.
                r = row;
                return true;
            }
        }
        section(state, "routes").push_back(row);
        return true;
    });
}

bool setDnsServers(const std::string& alias, int family, const std::vector<std::string>& servers) {
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        // The new list replaces the old one for this family. Entries that are not addresses of the
        // family are left out without an error, and an empty list clears the servers.
        Json list = Json::array();
        for (const std::string& s : servers) {
            const std::string text = canonicalAddress(family, s);
            if (!text.empty()) list.push_back(text);
        }
        (*itf)["dns"][familyKey(family)] = list;
        return true;
    });
}

// Inserts a server at a position counted from 1, moving it if it is already listed. With servers a
// and b, adding c at index 2 gives a, c, b; adding a at index 2 first removes it and then gives b,
// a.
bool addDnsServer(const std::string& alias, int family, const std::string& server,
                  std::size_t index) {
    const std::string text = canonicalAddress(family, server);
    if (text.empty()) return false;
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        Json& list = (*itf)["dns"][familyKey(family)];
        // operator[] creates a missing list as null, which has to become an array before it can be
        // walked and inserted into.
        if (!list.is_array()) list = Json::array();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == text) {
                list.erase(it);
                break;
            }
        }
        // Index 0 and index 1 both mean the front, and a larger index than the list allows means
        // the end. The size is read after the removal above, so the position fits the shortened
        // list.
        const std::size_t pos = std::min(index == 0 ? 0 : index - 1, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), text);
        return true;
    });
}

std::vector<std::string> dnsServers(const std::string& alias, int family) {
    const auto held = sharedSnapshot();
    const Json& state = *held;
    std::vector<std::string> out;
    if (const Json* itf = findAlias(state, alias)) {
        // member() gives an empty array for a missing key, so an interface without DNS data
        // returns no servers, just as an unknown alias does.
        for (const Json& s : member(member(*itf, "dns"), familyKey(family))) {
            out.push_back(s.get<std::string>());
        }
    }
    return out;
}

// Adds to the running totals that GetIfEntry2 reports as InOctets and OutOctets; the two numbers
// are increments, not new totals.
bool addTraffic(const std::string& alias, std::uint64_t received, std::uint64_t sent) {
    return update([&](Json& state) {
        Json* itf = findAlias(state, alias);
        if (itf == nullptr) return false;
        (*itf)["rx"] = u64(*itf, "rx") + received;
        (*itf)["tx"] = u64(*itf, "tx") + sent;
        return true;
    });
}

// Empties the machine but keeps three sections: path mounts so that Windows paths still resolve,
// granted elevations, and the counters so that LUIDs and indexes from before are not handed out
// again. Armed faults and the child log are dropped with the rest.
void clearMachine() {
    update([](Json& state) {
        Json kept = Json::object();
        for (const char* key : {"mounts", "elevated", "counters"}) {
            if (state.contains(key)) kept[key] = state[key];
        }
        state = std::move(kept);
    });
}

// --- IP Helper ---------------------------------------------------------------------------------

DWORD SimSetInterfaceDnsSettings(GUID guid, const DNS_INTERFACE_SETTINGS* settings) {
    // The arguments and the server list are checked before update(), so a malformed request
    // changes nothing and does not use up an armed fault.
    if (settings == nullptr || settings->Version != DNS_INTERFACE_SETTINGS_VERSION1) {
        return ERROR_INVALID_PARAMETER;
    }
    const int family = (settings->Flags & DNS_SETTING_IPV6) ? kAfInet6 : kAfInet;
    std::vector<std::string> servers;
    if (settings->Flags & DNS_SETTING_NAMESERVER) {
        // A null or empty NameServer together with the flag gives an empty list, which clears the
        // servers of that family.
        const std::string text =
            settings->NameServer
                ? WideToUtf8({settings->NameServer, WideLength(settings->NameServer)})
                : std::string();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of(" ,", start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                const std::string server =
                    canonicalAddress(family, text.substr(start, end - start));
                // One bad entry refuses the whole request, unlike setDnsServers, which leaves it
                // out.
                if (server.empty()) return ERROR_INVALID_PARAMETER;
                servers.push_back(server);
            }
            start = end + 1;
        }
    }
    const std::string wanted = GuidToString(guid);
    return update([&](Json& state) -> DWORD {
        if (const DWORD code = gate(state, "SetInterfaceDnsSettings")) return code;
        for (Json& itf : section(state, "interfaces")) {
            if (regLower(itf.value("guid", std::string())) == regLower(wanted)) {
                // Without the name server flag the stored list stays as it is, and the call still
                // succeeds when the interface exists.
                if (settings->Flags & DNS_SETTING_NAMESERVER) {
                    itf["dns"][familyKey(family)] = servers;
                }
                return NO_ERROR;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

}  // namespace zavro::sim

namespace zavro::win {

using sim::Json;
using sim::member;
using sim::section;
using sim::sharedSnapshot;
using sim::snapshot;
using sim::takeFault;
using sim::update;

// Lists the stored routes of one family, or of both for kAfUnspec. The output pointer is cleared
// before the other checks, so it is null after a later failure; on success the caller frees the
// table with FreeMibTable.
DWORD GetIpForwardTable2(ADDRESS_FAMILY family, MIB_IPFORWARD_TABLE2** table) {
    if (table == nullptr) return ERROR_INVALID_PARAMETER;
    *table = nullptr;
    if (family != kAfInet && family != kAfInet6 && family != kAfUnspec) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD fault = takeFault("GetIpForwardTable2")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    std::vector<MIB_IPFORWARD_ROW2> rows;
    // Routes store just the LUID, so the index of every interface is collected once here instead
    // of searching the interfaces again for each route.
    std::map<std::uint64_t, NET_IFINDEX> indexes;
    for (const Json& itf : member(state, "interfaces")) {
        indexes[sim::u64(itf, "luid")] = static_cast<NET_IFINDEX>(sim::u64(itf, "index"));
    }
    for (const Json& r : member(state, "routes")) {
        const int f = r.value("family", 0);
        if (family != kAfUnspec && f != family) continue;
        MIB_IPFORWARD_ROW2 row;
        // Gives the fields that the JSON rows do not hold, such as Loopback and Publish, their
        // usual values; the stored ones are filled in below.
        InitializeIpForwardEntry(&row);
        row.InterfaceLuid.Value = sim::u64(r, "luid");
        // A route whose interface is not in the table is still listed, with the index left at its
        // default.
        if (auto it = indexes.find(row.InterfaceLuid.Value); it != indexes.end()) {
            row.InterfaceIndex = it->second;
        }
        row.DestinationPrefix.Prefix = sim::sockaddrOf(f, r.value("dest", std::string()));
        row.DestinationPrefix.PrefixLength = static_cast<BYTE>(r.value("prefix", 0));
        row.NextHop = sim::sockaddrOf(f, r.value("next_hop", std::string()));
        row.Metric = r.value("metric", 0u);
        row.Protocol = r.value("protocol", 0u);
        row.ValidLifetime = r.value("valid", INFINITE);
        row.PreferredLifetime = r.value("preferred", INFINITE);
        rows.push_back(row);
    }
    *table = sim::newTable(rows);
    return NO_ERROR;
}

// Works like GetIpForwardTable2 with the same ownership of the table, but looks up the interface
// for each address. Lifetimes are not stored for addresses, so the infinite values from the
// initializer are what callers see.
DWORD GetUnicastIpAddressTable(ADDRESS_FAMILY family, MIB_UNICASTIPADDRESS_TABLE** table) {
    if (table == nullptr) return ERROR_INVALID_PARAMETER;
    *table = nullptr;
    if (family != kAfInet && family != kAfInet6 && family != kAfUnspec) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD fault = takeFault("GetUnicastIpAddressTable")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    std::vector<MIB_UNICASTIPADDRESS_ROW> rows;
    for (const Json& a : member(state, "addresses")) {
        const int f = a.value("family", 0);
        if (family != kAfUnspec && f != family) continue;
        MIB_UNICASTIPADDRESS_ROW row;
        InitializeUnicastIpAddressEntry(&row);
        row.Address = sim::sockaddrOf(f, a.value("address", std::string()));
        row.InterfaceLuid.Value = sim::u64(a, "luid");
        if (const Json* itf = sim::findInterface(state, row.InterfaceLuid, 0)) {
            row.InterfaceIndex = static_cast<NET_IFINDEX>(sim::u64(*itf, "index"));
        }
        row.OnLinkPrefixLength = static_cast<BYTE>(a.value("prefix", 0));
        row.PrefixOrigin = a.value("prefix_origin", 1u);
        row.SuffixOrigin = a.value("suffix_origin", 1u);
        row.DadState = 4;
        rows.push_back(row);
    }
    *table = sim::newTable(rows);
    return NO_ERROR;
}

void FreeMibTable(MIB_IPFORWARD_TABLE2* table) {
    if (table == nullptr) return;
    // Rows and header were allocated separately in newTable, and the rows go first because the
    // header holds the pointer to them.
    delete[] table->Table;
    delete table;
}

void FreeMibTable(MIB_UNICASTIPADDRESS_TABLE* table) {
    if (table == nullptr) return;
    delete[] table->Table;
    delete table;
}

// Gives a row defaults before the caller fills it in. Destination, next hop and interface must
// still be set: CreateIpForwardEntry2 refuses a row whose next hop is of another family than its
// destination.
void InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
    if (row == nullptr) return;
    *row = MIB_IPFORWARD_ROW2{};
    row->ValidLifetime = INFINITE;
    row->PreferredLifetime = INFINITE;
    row->Protocol = MIB_IPPROTO_NETMGMT;
    row->Loopback = 1;
    row->AutoconfigureAddress = 1;
    row->Publish = 0;
    row->Immortal = 0;
    row->Metric = 0;
}

DWORD CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    const int family = row->DestinationPrefix.Prefix.si_family;
    // The prefix length is a BYTE and so cannot be negative; the upper limit is enough. The next
    // hop family is checked even for on-link routes, as the stored row keeps one family for both
    // addresses.
    if ((family != kAfInet && family != kAfInet6) ||
        row->DestinationPrefix.PrefixLength > (family == kAfInet ? 32 : 128) ||
        row->NextHop.si_family != family) {
        return ERROR_INVALID_PARAMETER;
    }
    // A test can fail the creation of one destination: "CreateIpForwardEntry2:128.0.0.0/1".
    const std::string destinationFault =
        "CreateIpForwardEntry2:" + sim::textOf(row->DestinationPrefix.Prefix) + "/" +
        std::to_string(row->DestinationPrefix.PrefixLength);
    return update([&](Json& state) -> DWORD {
        // The switch for one destination is tried before the general one and before the elevation
        // check. Its text has the form that textOf prints, so a test must write an IPv6
        // destination in its shortest form.
        if (const DWORD code = takeFault(state, destinationFault)) return code;
        if (const DWORD code = sim::gate(state, "CreateIpForwardEntry2")) return code;
        Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
        if (itf == nullptr) return ERROR_NOT_FOUND;
        // The LUID is read from the record found, so a row that gave just an index is stored under
        // the interface's real LUID.
        const std::uint64_t luid = sim::u64(*itf, "luid");
        const sim::RouteKey key = sim::routeKey(*row, luid);
        for (const Json& r : section(state, "routes")) {
            // Also refused when just the metric or protocol differs, since those are not part of
            // the key. To change a metric, delete the route and create it again.
            if (key.matches(r)) return ERROR_OBJECT_ALREADY_EXISTS;
        }
        section(state, "routes")
            .push_back({{"family", family},
                        {"dest", sim::textOf(row->DestinationPrefix.Prefix)},
                        {"prefix", row->DestinationPrefix.PrefixLength},
                        {"luid", luid},
                        {"next_hop", sim::textOf(row->NextHop)},
                        {"metric", row->Metric},
                        {"protocol", row->Protocol},
                        {"valid", row->ValidLifetime},
                        {"preferred", row->PreferredLifetime}});
        return NO_ERROR;
    });
}

DWORD DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    return update([&](Json& state) -> DWORD {
        if (const DWORD code = sim::gate(state, "DeleteIpForwardEntry2")) return code;
        Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
        if (itf == nullptr) return ERROR_NOT_FOUND;
        const std::uint64_t luid = sim::u64(*itf, "luid");
        Json& routes = section(state, "routes");
        // Just the key fields of the row matter here. A family that is neither IPv4 nor IPv6 gives
        // empty address text, which matches no route made by the functions above and ends in
        // ERROR_NOT_FOUND.
        const sim::RouteKey key = sim::routeKey(*row, luid);
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            if (key.matches(*it)) {
                routes.erase(it);
                return NO_ERROR;
            }
        }
        return ERROR_NOT_FOUND;
    });
}

void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
    if (row == nullptr) return;
    *row = MIB_UNICASTIPADDRESS_ROW{};
    row->ValidLifetime = INFINITE;
    row->PreferredLifetime = INFINITE;
    row->PrefixOrigin = 1;
    row->SuffixOrigin = 1;
    // 255 is above the limit of both families, so CreateUnicastIpAddressEntry refuses a row whose
    // caller forgot to set the prefix length.
    row->OnLinkPrefixLength = 0xFF;
}

DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    const int family = row->Address.si_family;
    if ((family != kAfInet && family != kAfInet6) ||
        row->OnLinkPrefixLength > (family == kAfInet ? 32 : 128)) {
        return ERROR_INVALID_PARAMETER;
    }
    return update([&](Json& state) -> DWORD {
        if (const DWORD code = sim::gate(state, "CreateUnicastIpAddressEntry")) return code;
        Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
        if (itf == nullptr) return ERROR_NOT_FOUND;
        const std::uint64_t luid = sim::u64(*itf, "luid");
        const std::string address = sim::textOf(row->Address);
        for (const Json& a : section(state, "addresses")) {
            if (sim::u64(a, "luid") == luid && a.value("family", 0) == family &&
                a.value("address", std::string()) == address) {
                return ERROR_OBJECT_ALREADY_EXISTS;
            }
        }
        section(state, "addresses")
            .push_back({{"luid", luid},
                        {"family", family},
                        {"address", address},
                        {"prefix", row->OnLinkPrefixLength},
                        {"prefix_origin", row->PrefixOrigin},
                        {"suffix_origin", row->SuffixOrigin}});
        return NO_ERROR;
    });
}

DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    return update([&](Json& state) -> DWORD {
        if (const DWORD code = sim::gate(state, "DeleteUnicastIpAddressEntry")) return code;
        Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
        if (itf == nullptr) return ERROR_NOT_FOUND;
        const std::uint64_t luid = sim::u64(*itf, "luid");
        const std::string address = sim::textOf(row->Address);
        Json& addresses = section(state, "addresses");
        for (auto it = addresses.begin(); it != addresses.end(); ++it) {
            // Interface, family and address identify the row; the caller's prefix length is
            // ignored.
            if (sim::u64(*it, "luid") == luid && it->value("family", 0) == row->Address.si_family &&
                it->value("address", std::string()) == address) {
                addresses.erase(it);
                return NO_ERROR;
            }
        }
        return ERROR_NOT_FOUND;
    });
}

void InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row == nullptr) return;
    *row = MIB_IPINTERFACE_ROW{};
    row->UseAutomaticMetric = 1;
}

// The caller sets Family and either the LUID or the index; the other of the two is filled in from
// the record, along with the settings of that family.
DWORD GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row == nullptr || (row->Family != kAfInet && row->Family != kAfInet6)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD fault = takeFault("GetIpInterfaceEntry")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
    if (itf == nullptr) return ERROR_NOT_FOUND;
    // The state is const here, so operator[] cannot create the key and requires it to exist;
    // interfaceRecord writes both families.
    const Json& settings = (*itf)[sim::familyKey(row->Family)];
    row->InterfaceLuid.Value = sim::u64(*itf, "luid");
    row->InterfaceIndex = static_cast<NET_IFINDEX>(sim::u64(*itf, "index"));
    row->UseAutomaticMetric = settings.value("auto_metric", true) ? 1 : 0;
    row->Metric = settings.value("metric", 0u);
    row->NlMtu = settings.value("mtu", 1500u);
    row->Connected = itf->value("oper_up", true) ? 1 : 0;
    return NO_ERROR;
}

DWORD SetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row == nullptr || (row->Family != kAfInet && row->Family != kAfInet6)) {
        return ERROR_INVALID_PARAMETER;
    }
    return update([&](Json& state) -> DWORD {
        if (const DWORD code = sim::gate(state, "SetIpInterfaceEntry")) return code;
        Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
        if (itf == nullptr) return ERROR_NOT_FOUND;
        Json& settings = (*itf)[sim::familyKey(row->Family)];
        // Metric, MTU and the automatic flag are all overwritten from the row. A caller that wants
        // to change one of them should fill the row with GetIpInterfaceEntry first, or the other
        // two are lost.
        settings["auto_metric"] = row->UseAutomaticMetric != 0;
        settings["metric"] = row->Metric;
        settings["mtu"] = row->NlMtu;
        return NO_ERROR;
    });
}

DWORD GetIfEntry2(MIB_IF_ROW2* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = takeFault("GetIfEntry2")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json* itf = sim::findInterface(state, row->InterfaceLuid, row->InterfaceIndex);
    if (itf == nullptr) return ERROR_FILE_NOT_FOUND;
    // The answer is built in a local row and copied out at the end, so a failed call leaves the
    // caller's row untouched.
    MIB_IF_ROW2 out;
    out.InterfaceLuid.Value = sim::u64(*itf, "luid");
    out.InterfaceIndex = static_cast<NET_IFINDEX>(sim::u64(*itf, "index"));
    GuidFromString(itf->value("guid", std::string()), out.InterfaceGuid);
    const WString alias = Utf8ToWide(itf->value("alias", std::string()));
    const WString description = Utf8ToWide(itf->value("description", std::string()));
    // Names are cut to IF_MAX_STRING_SIZE characters, which leaves room for the terminator in an
    // array one longer.
    CopyToBuffer(std::u16string_view(alias).substr(0, IF_MAX_STRING_SIZE), out.Alias,
                 IF_MAX_STRING_SIZE + 1);
    CopyToBuffer(std::u16string_view(description).substr(0, IF_MAX_STRING_SIZE), out.Description,
                 IF_MAX_STRING_SIZE + 1);
    // This row has a single MTU for the interface, and the IPv4 setting is the one reported.
    out.Mtu = (*itf)["ipv4"].value("mtu", 1500u);
    out.Type = static_cast<NET_IFTYPE>(itf->value("type", 6));
    out.OperStatus = itf->value("oper_up", true) ? 1 : 2;
    // Speed is not part of the stored state; each interface reports 1 Gbit/s in both directions.
    out.TransmitLinkSpeed = out.ReceiveLinkSpeed = 1000000000ULL;
    out.InOctets = sim::u64(*itf, "rx");
    out.OutOctets = sim::u64(*itf, "tx");
    *row = out;
    return NO_ERROR;
}

DWORD ConvertInterfaceAliasToLuid(LPCWSTR alias, NET_LUID* luid) {
    if (alias == nullptr || luid == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = takeFault("ConvertInterfaceAliasToLuid")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    // The alias must match in case as well, because findAlias compares the exact bytes.
    const Json* itf = sim::findAlias(state, WideToUtf8({alias, WideLength(alias)}));
    if (itf == nullptr) return ERROR_NOT_FOUND;
    luid->Value = sim::u64(*itf, "luid");
    return NO_ERROR;
}

DWORD ConvertInterfaceLuidToAlias(const NET_LUID* luid, LPWSTR alias, std::size_t length) {
    if (luid == nullptr || alias == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = takeFault("ConvertInterfaceLuidToAlias")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json* itf = sim::findInterface(state, *luid, 0);
    // With LUID 0 findInterface would search by the index 0 passed above, so a zero LUID is
    // refused whatever that search returned.
    if (itf == nullptr || luid->Value == 0) return ERROR_INVALID_PARAMETER;
    if (!CopyToBuffer(Utf8ToWide(itf->value("alias", std::string())), alias, length)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}

DWORD ConvertInterfaceLuidToGuid(const NET_LUID* luid, GUID* guid) {
    if (luid == nullptr || guid == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = takeFault("ConvertInterfaceLuidToGuid")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json* itf = sim::findInterface(state, *luid, 0);
    // A zero LUID is refused for the same reason as in ConvertInterfaceLuidToAlias.
    if (itf == nullptr || luid->Value == 0) return ERROR_INVALID_PARAMETER;
    GuidFromString(itf->value("guid", std::string()), *guid);
    return NO_ERROR;
}

DWORD ConvertInterfaceLuidToIndex(const NET_LUID* luid, NET_IFINDEX* index) {
    if (luid == nullptr || index == nullptr) return ERROR_INVALID_PARAMETER;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json* itf = sim::findInterface(state, *luid, 0);
    if (itf == nullptr || luid->Value == 0) return ERROR_INVALID_PARAMETER;
    *index = static_cast<NET_IFINDEX>(sim::u64(*itf, "index"));
    return NO_ERROR;
}

DWORD ConvertInterfaceIndexToLuid(NET_IFINDEX index, NET_LUID* luid) {
    if (luid == nullptr) return ERROR_INVALID_PARAMETER;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    // An empty LUID makes findInterface compare the index instead.
    const Json* itf = sim::findInterface(state, NET_LUID{}, index);
    if (itf == nullptr || index == 0) return ERROR_INVALID_PARAMETER;
    luid->Value = sim::u64(*itf, "luid");
    return NO_ERROR;
}

namespace {

// Lays records out in the caller's buffer, each aligned to 8 bytes.
class Arena {
public:
    // Does not own the buffer. The base must itself be aligned to 8 bytes, because take() rounds
    // offsets and not addresses.
    Arena(BYTE* base, std::size_t capacity) : base_(base), capacity_(capacity) {}
    template <class T>
    T* take(std::size_t count = 1) {
        // Rounds up to a multiple of 8: 13 becomes 20 and then 16, while 16 stays 16.
        used_ = (used_ + 7) & ~std::size_t{7};
        const std::size_t bytes = sizeof(T) * count;
        T* out = nullptr;
        // Returns null without a buffer or when the record would not fit, so callers must check
        // before writing.
        if (base_ != nullptr && used_ + bytes <= capacity_) {
            out = reinterpret_cast<T*>(base_ + used_);
            // Constructs each element in place, so links such as Next start from the type's
            // defaults and not from whatever the caller's buffer held.
            for (std::size_t i = 0; i < count; ++i) new (out + i) T();
        }
        // Counted even when nothing was handed out; this is what makes a pass without a buffer
        // measure the full size.
        used_ += bytes;
        return out;
    }
    std::size_t used() const { return used_; }

private:
    BYTE* base_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// One pass of the layout; with a null base it only measures.
std::size_t layoutAdapters(const Json& state, ULONG family, ULONG flags, BYTE* base,
                           std::size_t capacity) {
    // The measuring pass and the writing pass must make the same take() calls in the same order,
    // or the measured size is wrong. That is why each take() stands outside the null checks and
    // just the writing is conditional. New data added to an adapter has to follow the same
    // pattern.
    Arena arena(base, capacity);
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    auto wideCopy = [&](const std::string& text) {
        const WString wide = Utf8ToWide(text);
        WCHAR* out = arena.take<WCHAR>(wide.size() + 1);
        if (out) CopyToBuffer(wide, out, wide.size() + 1);
        return out;
    };
    // Copies an address into the buffer behind the record that refers to it and points target at
    // the copy. The arena space is counted in both passes.
    auto sockaddrCopy = [&](int f, const std::string& text, SOCKET_ADDRESS& target) {
        const SOCKADDR_INET address = sim::sockaddrOf(f, text);
        if (f == kAfInet) {
            auto* out = arena.take<SOCKADDR_IN>();
            if (out) *out = address.Ipv4;
            target.lpSockaddr = reinterpret_cast<SOCKADDR*>(out);
            target.iSockaddrLength = sizeof(SOCKADDR_IN);
        } else {
            auto* out = arena.take<SOCKADDR_IN6>();
            if (out) *out = address.Ipv6;
            target.lpSockaddr = reinterpret_cast<SOCKADDR*>(out);
            target.iSockaddrLength = sizeof(SOCKADDR_IN6);
        }
    };
    // IPv4 comes first, and this order decides the order of the DNS servers in the result.
    std::vector<int> families;
    if (family == kAfInet || family == kAfUnspec) families.push_back(kAfInet);
    if (family == kAfInet6 || family == kAfUnspec) families.push_back(kAfInet6);

    for (const Json& itf : member(state, "interfaces")) {
        auto* adapter = arena.take<IP_ADAPTER_ADDRESSES>();
        const std::string guid = itf.value("guid", std::string());
        char* name = arena.take<char>(guid.size() + 1);
        if (adapter) {
            // Adapters are chained in table order. previous is still null at the first one, which
            // sits at the very start of the buffer, where the caller begins reading.
            if (previous) previous->Next = adapter;
            previous = adapter;
            std::memcpy(name, guid.c_str(), guid.size() + 1);
            adapter->AdapterName = name;
            adapter->IfIndex = static_cast<ULONG>(sim::u64(itf, "index"));
            adapter->Ipv6IfIndex = adapter->IfIndex;
            adapter->Luid.Value = sim::u64(itf, "luid");
            adapter->IfType = static_cast<NET_IFTYPE>(itf.value("type", 6));
            adapter->OperStatus = itf.value("oper_up", true) ? 1 : 2;
            adapter->Mtu = itf["ipv4"].value("mtu", 1500u);
        }
        WCHAR* friendly = wideCopy(itf.value("alias", std::string()));
        WCHAR* description = wideCopy(itf.value("description", std::string()));
        if (adapter) {
            adapter->FriendlyName = friendly;
            adapter->Description = description;
        }
        if (!(flags & GAA_FLAG_SKIP_UNICAST)) {
            // Points at the last entry linked so far. The first entry is hung on the adapter and
            // each later one on its predecessor, so the list keeps the order of the table.
            IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
            for (const Json& a : member(state, "addresses")) {
                const int f = a.value("family", 0);
                if (sim::u64(a, "luid") != sim::u64(itf, "luid") ||
                    std::find(families.begin(), families.end(), f) == families.end()) {
                    continue;
                }
                auto* entry = arena.take<IP_ADAPTER_UNICAST_ADDRESS>();
                // In the measuring pass there is no entry to fill, but sockaddrCopy still needs a
                // target so that its space is counted.
                SOCKET_ADDRESS scratch;
                sockaddrCopy(f, a.value("address", std::string()),
                             entry ? entry->Address : scratch);
                if (entry) {
                    entry->OnLinkPrefixLength = static_cast<BYTE>(a.value("prefix", 0));
                    (last ? last->Next : adapter->FirstUnicastAddress) = entry;
                    last = entry;
                }
            }
        }
        if (!(flags & GAA_FLAG_SKIP_DNS_SERVER)) {
            IP_ADAPTER_DNS_SERVER_ADDRESS* last = nullptr;
            for (int f : families) {
                // A missing "dns" section or family list reads as empty, so such an interface gets
                // no DNS entries.
                for (const Json& s : sim::member(sim::member(itf, "dns"), sim::familyKey(f))) {
                    auto* entry = arena.take<IP_ADAPTER_DNS_SERVER_ADDRESS>();
                    SOCKET_ADDRESS scratch;
                    sockaddrCopy(f, s.get<std::string>(), entry ? entry->Address : scratch);
                    if (entry) {
                        (last ? last->Next : adapter->FirstDnsServerAddress) = entry;
                        last = entry;
                    }
                }
            }
        }
    }
    return arena.used();
}

}  // namespace

// Follows the two-step use known from Windows: a call with no buffer or a small one returns
// ERROR_BUFFER_OVERFLOW and the size needed, and the caller repeats it with that much. The tables
// can grow between the two calls, so a caller should be ready to repeat more than once.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void*, IP_ADAPTER_ADDRESSES* addresses,
                           ULONG* sizePointer) {
    if (sizePointer == nullptr ||
        (family != kAfInet && family != kAfInet6 && family != kAfUnspec)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD fault = takeFault("GetAdaptersAddresses")) return fault;
    const auto held = sharedSnapshot();
    const Json& state = *held;
    if (member(state, "interfaces").empty()) return ERROR_NO_DATA;
    // Measured on every call, from the same held snapshot that the writing pass reads, so the size
    // cannot change between the passes.
    const std::size_t needed = layoutAdapters(state, family, flags, nullptr, 0);
    if (addresses == nullptr || *sizePointer < needed) {
        *sizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    layoutAdapters(state, family, flags, reinterpret_cast<BYTE*>(addresses), *sizePointer);
    return NO_ERROR;
}

// Returns 1 for a parsed address, 0 for text that is not one and -1 for an unknown family, so a
// caller must compare with 1 and not just test for non-zero.
int InetPtonW(int family, LPCWSTR text, void* address) {
    const int lf = sim::linuxFamily(family);
    if (lf < 0) return -1;
    if (text == nullptr || address == nullptr) return 0;
    const std::string utf8 = WideToUtf8({text, WideLength(text)});
    return ::inet_pton(lf, utf8.c_str(), address) == 1 ? 1 : 0;
}

LPCWSTR InetNtopW(int family, const void* address, LPWSTR buffer, std::size_t bufferCount) {
    const int lf = sim::linuxFamily(family);
    char text[INET6_ADDRSTRLEN] = {};
    if (lf < 0 || address == nullptr || ::inet_ntop(lf, address, text, sizeof text) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A buffer too small for the text and its terminator makes the call fail with
    // ERROR_INVALID_PARAMETER; on success the caller gets its own buffer back.
    if (!CopyToBuffer(Utf8ToWide(text), buffer, bufferCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return buffer;
}

}  // namespace zavro::win
