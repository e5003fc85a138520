#pragma once

// IP Helper: interface rows and counters, unicast addresses, forward tables, alias/LUID/GUID
// conversions, adapter addresses, DNS settings and address text conversions.
//
// As on Windows: creating a route that exists (same family, destination prefix, interface and
// next hop, whatever the metric) or an address that exists answers ERROR_OBJECT_ALREADY_EXISTS;
// deleting one that is gone answers ERROR_NOT_FOUND; changes need an elevated process
// (ERROR_ACCESS_DENIED otherwise). Every call can be made to fail by the fault switch of its
// own name (see platform/sim/machine.h).

#include "platform/win/win_types.h"

namespace zavro::win {

struct IN_ADDR {
    BYTE s_b[4] = {};
};
struct IN6_ADDR {
    BYTE u_b[16] = {};
};

struct SOCKADDR {
    ADDRESS_FAMILY sa_family = 0;
    char sa_data[14] = {};
};
struct SOCKADDR_IN {
    ADDRESS_FAMILY sin_family = 0;
    WORD sin_port = 0;
    IN_ADDR sin_addr;
    char sin_zero[8] = {};
};
struct SOCKADDR_IN6 {
    ADDRESS_FAMILY sin6_family = 0;
    WORD sin6_port = 0;
    ULONG sin6_flowinfo = 0;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id = 0;
};
union SOCKADDR_INET {
    SOCKADDR_IN Ipv4;
    SOCKADDR_IN6 Ipv6;
    ADDRESS_FAMILY si_family;
    SOCKADDR_INET() : Ipv6() {}
};

struct IP_ADDRESS_PREFIX {
    SOCKADDR_INET Prefix;
    BYTE PrefixLength = 0;
};

inline constexpr ULONG MIB_IPPROTO_NETMGMT = 3;
inline constexpr NET_IFTYPE IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr NET_IFTYPE IF_TYPE_PROP_VIRTUAL = 53;
inline constexpr NET_IFTYPE IF_TYPE_TUNNEL = 131;
inline constexpr NET_IFTYPE IF_TYPE_IEEE80211 = 71;

struct MIB_IPFORWARD_ROW2 {
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex = 0;
    IP_ADDRESS_PREFIX DestinationPrefix;
    SOCKADDR_INET NextHop;
    BYTE SitePrefixLength = 0;
    ULONG ValidLifetime = 0;
    ULONG PreferredLifetime = 0;
    ULONG Metric = 0;
    ULONG Protocol = 0;
    BOOLEAN Loopback = 0;
    BOOLEAN AutoconfigureAddress = 0;
    BOOLEAN Publish = 0;
    BOOLEAN Immortal = 0;
    ULONG Age = 0;
    ULONG Origin = 0;
};

struct MIB_UNICASTIPADDRESS_ROW {
    SOCKADDR_INET Address;
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex = 0;
    ULONG PrefixOrigin = 0;  // 1 = manual
    ULONG SuffixOrigin = 0;  // 1 = manual
    ULONG ValidLifetime = 0;
    ULONG PreferredLifetime = 0;
    BYTE OnLinkPrefixLength = 0;
    BOOLEAN SkipAsSource = 0;
    ULONG DadState = 0;  // 4 = preferred
    ULONG ScopeId = 0;
};

struct MIB_IPINTERFACE_ROW {
    ADDRESS_FAMILY Family = 0;
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex = 0;
    BOOLEAN UseAutomaticMetric = 0;
    ULONG Metric = 0;
    ULONG NlMtu = 0;
    BOOLEAN Connected = 0;
    BOOLEAN DisableDefaultRoutes = 0;
};

inline constexpr std::size_t IF_MAX_STRING_SIZE = 256;

struct MIB_IF_ROW2 {
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex = 0;
    GUID InterfaceGuid;
    WCHAR Alias[IF_MAX_STRING_SIZE + 1] = {};
    WCHAR Description[IF_MAX_STRING_SIZE + 1] = {};
    ULONG Mtu = 0;
    NET_IFTYPE Type = 0;
    ULONG OperStatus = 0;  // 1 = up
    ULONG64 TransmitLinkSpeed = 0;
    ULONG64 ReceiveLinkSpeed = 0;
    ULONG64 InOctets = 0;
    ULONG64 OutOctets = 0;
    ULONG64 InUcastPkts = 0;
    ULONG64 OutUcastPkts = 0;
};

template <class Row>
struct MIB_TABLE {
    ULONG NumEntries = 0;
    Row* Table = nullptr;  // NumEntries rows
};
using MIB_IPFORWARD_TABLE2 = MIB_TABLE<MIB_IPFORWARD_ROW2>;
using MIB_UNICASTIPADDRESS_TABLE = MIB_TABLE<MIB_UNICASTIPADDRESS_ROW>;

// Tables: family kAfInet, kAfInet6 or kAfUnspec (both). Release with FreeMibTable.
DWORD GetIpForwardTable2(ADDRESS_FAMILY family, MIB_IPFORWARD_TABLE2** table);
DWORD GetUnicastIpAddressTable(ADDRESS_FAMILY family, MIB_UNICASTIPADDRESS_TABLE** table);
void FreeMibTable(MIB_IPFORWARD_TABLE2* table);
void FreeMibTable(MIB_UNICASTIPADDRESS_TABLE* table);

// Routes: keyed by family, destination prefix, interface (LUID, else index) and next hop.
// Besides its own fault switch, a create answers the switch of its destination, e.g.
// "CreateIpForwardEntry2:128.0.0.0/1".
void InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row);
DWORD CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row);
DWORD DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row);

// Addresses: keyed by interface and address.
void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row);
DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row);
DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row);

// Interface settings per family; the row names the interface by LUID (else index) and family.
void InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);
DWORD GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);
DWORD SetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);

// Interface row with 64-bit octet counters, by LUID (else index); ERROR_FILE_NOT_FOUND when the
// interface does not exist.
DWORD GetIfEntry2(MIB_IF_ROW2* row);

// Aliases are compared exactly (case-sensitive). An unknown alias answers ERROR_NOT_FOUND; an
// unknown LUID ERROR_INVALID_PARAMETER; a too short alias buffer ERROR_NOT_ENOUGH_MEMORY.
DWORD ConvertInterfaceAliasToLuid(LPCWSTR alias, NET_LUID* luid);
DWORD ConvertInterfaceLuidToAlias(const NET_LUID* luid, LPWSTR alias, std::size_t length);
DWORD ConvertInterfaceLuidToGuid(const NET_LUID* luid, GUID* guid);
DWORD ConvertInterfaceLuidToIndex(const NET_LUID* luid, NET_IFINDEX* index);
DWORD ConvertInterfaceIndexToLuid(NET_IFINDEX index, NET_LUID* luid);

// GetAdaptersAddresses: the records are laid out in the caller's buffer as on Windows. A call
// with a buffer smaller than needed (or none) answers ERROR_BUFFER_OVERFLOW and the size; no
// adapter at all answers ERROR_NO_DATA.
inline constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x1;
inline constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x2;
inline constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x4;
inline constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x8;

struct SOCKET_ADDRESS {
    SOCKADDR* lpSockaddr = nullptr;  // points at a SOCKADDR_IN or SOCKADDR_IN6
    int iSockaddrLength = 0;
};
struct IP_ADAPTER_DNS_SERVER_ADDRESS {
    IP_ADAPTER_DNS_SERVER_ADDRESS* Next = nullptr;
    SOCKET_ADDRESS Address;
};
struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next = nullptr;
    SOCKET_ADDRESS Address;
    BYTE OnLinkPrefixLength = 0;
};
struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next = nullptr;
    ULONG IfIndex = 0;
    char* AdapterName = nullptr;  // the interface GUID text
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress = nullptr;
    IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress = nullptr;
    WCHAR* Description = nullptr;
    WCHAR* FriendlyName = nullptr;
    ULONG Mtu = 0;
    NET_IFTYPE IfType = 0;
    ULONG OperStatus = 0;
    ULONG Ipv6IfIndex = 0;
    NET_LUID Luid;
};
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved,
                           IP_ADAPTER_ADDRESSES* addresses, ULONG* sizePointer);

// SetInterfaceDnsSettings is looked up at run time in "iphlpapi.dll" (see modules.h).
inline constexpr ULONG DNS_INTERFACE_SETTINGS_VERSION1 = 1;
inline constexpr ULONG64 DNS_SETTING_IPV6 = 0x0001;
inline constexpr ULONG64 DNS_SETTING_NAMESERVER = 0x0002;
struct DNS_INTERFACE_SETTINGS {
    ULONG Version = 0;
    ULONG64 Flags = 0;
    LPWSTR Domain = nullptr;
    LPWSTR NameServer = nullptr;  // addresses separated by blanks (or commas)
    LPWSTR SearchList = nullptr;
    ULONG RegistrationEnabled = 0;
    ULONG RegisterAdapterName = 0;
    ULONG EnableLLMNR = 0;
    ULONG QueryAdapterName = 0;
    LPWSTR ProfileNameServer = nullptr;
};
using SetInterfaceDnsSettingsFn = DWORD (*)(GUID interfaceGuid,
                                            const DNS_INTERFACE_SETTINGS* settings);

// Text and addresses (family kAfInet or kAfInet6; `address` is an IN_ADDR or IN6_ADDR).
// InetPtonW answers 1 on success, 0 for a text that is no address of the family, -1 for an
// unknown family. InetNtopW answers `buffer`, or nullptr when it is too small.
int InetPtonW(int family, LPCWSTR text, void* address);
LPCWSTR InetNtopW(int family, const void* address, LPWSTR buffer, std::size_t bufferCount);

}  // namespace zavro::win
