/*
 * Serves routes, unicast addresses, interfaces, adapters and address text from the Windows IP
 * Helper and Winsock functions, translating between the layer's records and the SDK's. Calls that
 * take a row build an SDK row, run the system function and return its status; row reads copy back
 * only on success. Tables are copied into layer memory, so they go back through the FreeMibTable
 * overloads here. The adapter list is laid out twice by the same code, first to count bytes and
 * then to fill the caller's buffer. The text conversions start Winsock on first use.
 */
#include "platform/native/native_handles.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>
#include <vector>

// The layer's rows carry the fields the helper reads, under the SDK's names, so one template
// copies either way; socket addresses have the SDK's layout and pass as bytes.
namespace zavro::win {

namespace {

// The address and GUID copies below are plain memcpy, so a size that differs from the SDK's has to
// stop the build.
static_assert(sizeof(SOCKADDR_INET) == sizeof(::SOCKADDR_INET));
static_assert(sizeof(GUID) == sizeof(::GUID));

void CopyAddress(SOCKADDR_INET& to, const ::SOCKADDR_INET& from) {
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
}
void CopyAddress(::SOCKADDR_INET& to, const SOCKADDR_INET& from) { std::memcpy(&to, &from, sizeof to); }

// Fields not listed here keep the target's earlier value. OsRoute therefore lets the system
// initialize its row first, and InitializeLayerRow clears the layer row first.
template <typename To, typename From>
void CopyRoute(To& to, const From& from) {
    to.InterfaceLuid.Value = from.InterfaceLuid.Value;
    to.InterfaceIndex = from.InterfaceIndex;
    CopyAddress(to.DestinationPrefix.Prefix, from.DestinationPrefix.Prefix);
    to.DestinationPrefix.PrefixLength = from.DestinationPrefix.PrefixLength;
    CopyAddress(to.NextHop, from.NextHop);
    to.SitePrefixLength = from.SitePrefixLength;
    to.ValidLifetime = from.ValidLifetime;
    to.PreferredLifetime = from.PreferredLifetime;
    to.Metric = from.Metric;
    // The layer and the SDK declare separate types for this field. The cast carries the number
    // over, so both sides must number their values alike.
    to.Protocol = static_cast<decltype(to.Protocol)>(from.Protocol);
    to.Loopback = from.Loopback;
    to.AutoconfigureAddress = from.AutoconfigureAddress;
    to.Publish = from.Publish;
    to.Immortal = from.Immortal;
    to.Age = from.Age;
    to.Origin = static_cast<decltype(to.Origin)>(from.Origin);
}

// ScopeId is a plain ULONG in the layer and a SCOPE_ID union in the SDK. These overloads let
// CopyAddressRow use one expression for both directions: the reference forms give the place to
// store, the const forms the value to read.
ULONG& Scope(ULONG& scope) { return scope; }
::ULONG& Scope(::SCOPE_ID& scope) { return scope.Value; }
ULONG Scope(const ULONG& scope) { return scope; }
::ULONG Scope(const ::SCOPE_ID& scope) { return scope.Value; }

template <typename To, typename From>
void CopyAddressRow(To& to, const From& from) {
    CopyAddress(to.Address, from.Address);
    to.InterfaceLuid.Value = from.InterfaceLuid.Value;
    to.InterfaceIndex = from.InterfaceIndex;
    to.PrefixOrigin = static_cast<decltype(to.PrefixOrigin)>(from.PrefixOrigin);
    to.SuffixOrigin = static_cast<decltype(to.SuffixOrigin)>(from.SuffixOrigin);
    to.ValidLifetime = from.ValidLifetime;
    to.PreferredLifetime = from.PreferredLifetime;
    to.OnLinkPrefixLength = from.OnLinkPrefixLength;
    to.SkipAsSource = from.SkipAsSource;
    to.DadState = static_cast<decltype(to.DadState)>(from.DadState);
    Scope(to.ScopeId) = Scope(from.ScopeId);
}

// Family with the LUID or the index picks the interface; the remaining fields are its settings and
// state. As with routes, SDK fields that are not listed stay as they were.
template <typename To, typename From>
void CopyInterfaceRow(To& to, const From& from) {
    to.Family = from.Family;
    to.InterfaceLuid.Value = from.InterfaceLuid.Value;
    to.InterfaceIndex = from.InterfaceIndex;
    to.UseAutomaticMetric = from.UseAutomaticMetric;
    to.Metric = from.Metric;
    to.NlMtu = from.NlMtu;
    to.Connected = from.Connected;
    to.DisableDefaultRoutes = from.DisableDefaultRoutes;
}

::MIB_IPFORWARD_ROW2 OsRoute(const MIB_IPFORWARD_ROW2* row) {
    ::MIB_IPFORWARD_ROW2 os;
    ::InitializeIpForwardEntry(&os);
    CopyRoute(os, *row);
    return os;
}

::MIB_UNICASTIPADDRESS_ROW OsAddressRow(const MIB_UNICASTIPADDRESS_ROW* row) {
    ::MIB_UNICASTIPADDRESS_ROW os;
    ::InitializeUnicastIpAddressEntry(&os);
    CopyAddressRow(os, *row);
    return os;
}

// A layer table copied from the system's, which is freed.
template <typename Row, typename OsTable, typename Copy>
MIB_TABLE<Row>* ToLayerTable(OsTable* os, Copy copy) {
    // An empty system table still yields a layer table, with NumEntries 0 and a zero-length array,
    // and FreeMibTable releases it like the others.
    auto* table = new MIB_TABLE<Row>;
    table->NumEntries = os->NumEntries;
    table->Table = new Row[os->NumEntries];
    for (::ULONG i = 0; i < os->NumEntries; ++i) copy(table->Table[i], os->Table[i]);
    ::FreeMibTable(os);
    return table;
}

// A layer row with the system's defaults.
template <typename Row, typename OsRow>
void InitializeLayerRow(Row* row, void (*initialize)(OsRow*), void (*copy)(Row&, const OsRow&)) {
    OsRow os;
    // The defaults are asked of the system at run time, so the layer repeats none of its values.
    initialize(&os);
    *row = Row{};
    // The row has just been cleared, so fields that copy does not set hold no leftovers from the
    // caller.
    copy(*row, os);
}

// Creates or deletes the system's row for a layer row.
template <typename Row, typename ToOs, typename Change>
DWORD ChangeRow(const Row* row, ToOs toOs, Change change) {
    // toOs dereferences row, so the null test has to come first.
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    const auto os = toOs(row);
    return change(&os);
}

}  // namespace

// family selects AF_INET, AF_INET6 or, with AF_UNSPEC, both. *table is written only on success, so
// after an error it still holds whatever the caller put there and must not be freed as a result.
DWORD GetIpForwardTable2(ADDRESS_FAMILY family, MIB_IPFORWARD_TABLE2** table) {
    if (table == nullptr) return ERROR_INVALID_PARAMETER;
    ::PMIB_IPFORWARD_TABLE2 os = nullptr;
    const DWORD status = ::GetIpForwardTable2(family, &os);
    if (status != NO_ERROR) return status;
    *table = ToLayerTable<MIB_IPFORWARD_ROW2>(
        os, [](MIB_IPFORWARD_ROW2& to, const ::MIB_IPFORWARD_ROW2& from) { CopyRoute(to, from); });
    return NO_ERROR;
}

// Takes the same steps as GetIpForwardTable2, and likewise leaves *table alone on failure.
DWORD GetUnicastIpAddressTable(ADDRESS_FAMILY family, MIB_UNICASTIPADDRESS_TABLE** table) {
    if (table == nullptr) return ERROR_INVALID_PARAMETER;
    ::PMIB_UNICASTIPADDRESS_TABLE os = nullptr;
    const DWORD status = ::GetUnicastIpAddressTable(family, &os);
    if (status != NO_ERROR) return status;
    *table = ToLayerTable<MIB_UNICASTIPADDRESS_ROW>(
        os, [](MIB_UNICASTIPADDRESS_ROW& to, const ::MIB_UNICASTIPADDRESS_ROW& from) {
            CopyAddressRow(to, from);
        });
    return NO_ERROR;
}

// The header and its row array are separate allocations. The array goes first, while the header
// that points to it can still be read; a null table is accepted. A table straight from the system
// must not come here, because its memory was not made with new.
void FreeMibTable(MIB_IPFORWARD_TABLE2* table) {
    if (table != nullptr) delete[] table->Table;
    delete table;
}

// The pointer's type selects the overload, since delete[] needs the real row type.
void FreeMibTable(MIB_UNICASTIPADDRESS_TABLE* table) {
    if (table != nullptr) delete[] table->Table;
    delete table;
}

void InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
    // CopyRoute is a template, so row and the system's initializer fix the types, and these pick
    // the instance that copies from SDK to layer.
    InitializeLayerRow(row, ::InitializeIpForwardEntry, CopyRoute);
}

// The system's status is the return value itself, not the last error; a route that is already
// there gives ERROR_OBJECT_ALREADY_EXISTS.
DWORD CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
    return ChangeRow(row, OsRoute, ::CreateIpForwardEntry2);
}

// Destination prefix, next hop and interface pick the route to remove, so a row read through
// GetIpForwardTable2 can be passed back as it is.
DWORD DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
    return ChangeRow(row, OsRoute, ::DeleteIpForwardEntry2);
}

void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
    InitializeLayerRow(row, ::InitializeUnicastIpAddressEntry, CopyAddressRow);
}

// Success does not mean the address is usable yet: duplicate address detection may still be
// running, and DadState in a later table read shows how far it got.
DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
    return ChangeRow(row, OsAddressRow, ::CreateUnicastIpAddressEntry);
}

// The address and its interface, by LUID or index, pick the entry to remove.
DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
    return ChangeRow(row, OsAddressRow, ::DeleteUnicastIpAddressEntry);
}

void InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    InitializeLayerRow(row, ::InitializeIpInterfaceEntry, CopyInterfaceRow);
}

// row is both input and output. Family and either the LUID or the index must be set on entry; on
// success the other listed fields are filled in, and on failure the row is unchanged.
DWORD GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    ::MIB_IPINTERFACE_ROW os;
    ::InitializeIpInterfaceEntry(&os);
    CopyInterfaceRow(os, *row);
    const DWORD status = ::GetIpInterfaceEntry(&os);
    if (status == NO_ERROR) CopyInterfaceRow(*row, os);
    return status;
}

// Writes all four settings copied below, not just those a caller changed. To alter only the
// metric, fill the row with GetIpInterfaceEntry first; otherwise an NlMtu of 0 or a cleared flag
// left in the row is sent to the system too.
DWORD SetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    // The system's row holds more settings than the layer's: read them first so a set keeps them.
    ::MIB_IPINTERFACE_ROW os;
    ::InitializeIpInterfaceEntry(&os);
    os.Family = row->Family;
    os.InterfaceLuid.Value = row->InterfaceLuid.Value;
    os.InterfaceIndex = row->InterfaceIndex;
    if (const DWORD status = ::GetIpInterfaceEntry(&os); status != NO_ERROR) return status;
    // Connected is left out because it reports the interface's state and is not a setting.
    os.UseAutomaticMetric = row->UseAutomaticMetric;
    os.Metric = row->Metric;
    os.NlMtu = row->NlMtu;
    os.DisableDefaultRoutes = row->DisableDefaultRoutes;
    // IPv4 rows are refused with the site prefix length that the read reports.
    if (os.Family == AF_INET) os.SitePrefixLength = 0;
    return ::SetIpInterfaceEntry(&os);
}

// Finds the interface by LUID or, when that is zero, by index. Both are written back, so a caller
// that knew one also learns the other. On failure the row is unchanged.
DWORD GetIfEntry2(MIB_IF_ROW2* row) {
    if (row == nullptr) return ERROR_INVALID_PARAMETER;
    ::MIB_IF_ROW2 os{};
    os.InterfaceLuid.Value = row->InterfaceLuid.Value;
    os.InterfaceIndex = row->InterfaceIndex;
    const DWORD status = ::GetIfEntry2(&os);
    if (status != NO_ERROR) return status;
    row->InterfaceLuid.Value = os.InterfaceLuid.Value;
    row->InterfaceIndex = os.InterfaceIndex;
    std::memcpy(static_cast<void*>(&row->InterfaceGuid), &os.InterfaceGuid, sizeof(GUID));
    // The alias is copied as a whole array, terminator included, which works only while both
    // arrays have the same size in bytes.
    static_assert(sizeof row->Alias == sizeof os.Alias);
    std::memcpy(row->Alias, os.Alias, sizeof row->Alias);
    std::memcpy(row->Description, os.Description, sizeof row->Description);
    row->Mtu = os.Mtu;
    row->Type = static_cast<NET_IFTYPE>(os.Type);
    row->OperStatus = os.OperStatus;
    row->TransmitLinkSpeed = os.TransmitLinkSpeed;
    row->ReceiveLinkSpeed = os.ReceiveLinkSpeed;
    row->InOctets = os.InOctets;
    row->OutOctets = os.OutOctets;
    row->InUcastPkts = os.InUcastPkts;
    row->OutUcastPkts = os.OutUcastPkts;
    return NO_ERROR;
}

// The result goes through a local SDK value, so *luid changes only on success. The GUID, index and
// index-to-LUID conversions below do the same with their outputs.
DWORD ConvertInterfaceAliasToLuid(LPCWSTR alias, NET_LUID* luid) {
    if (luid == nullptr) return ERROR_INVALID_PARAMETER;
    ::NET_LUID os{};
    const DWORD status = ::ConvertInterfaceAliasToLuid(native::W(alias), &os);
    if (status == NO_ERROR) luid->Value = os.Value;
    return status;
}

// The system writes straight into alias. length counts characters including the terminator, not
// bytes: an array of 257 two-byte characters is passed as 257, not 514.
DWORD ConvertInterfaceLuidToAlias(const NET_LUID* luid, LPWSTR alias, std::size_t length) {
    if (luid == nullptr) return ERROR_INVALID_PARAMETER;
    ::NET_LUID os{};
    os.Value = luid->Value;
    return ::ConvertInterfaceLuidToAlias(&os, native::W(alias), length);
}

DWORD ConvertInterfaceLuidToGuid(const NET_LUID* luid, GUID* guid) {
    if (luid == nullptr || guid == nullptr) return ERROR_INVALID_PARAMETER;
    ::NET_LUID os{};
    os.Value = luid->Value;
    ::GUID osGuid{};
    const DWORD status = ::ConvertInterfaceLuidToGuid(&os, &osGuid);
    if (status == NO_ERROR) std::memcpy(static_cast<void*>(guid), &osGuid, sizeof osGuid);
    return status;
}

DWORD ConvertInterfaceLuidToIndex(const NET_LUID* luid, NET_IFINDEX* index) {
    if (luid == nullptr || index == nullptr) return ERROR_INVALID_PARAMETER;
    ::NET_LUID os{};
    os.Value = luid->Value;
    ::NET_IFINDEX osIndex = 0;
    const DWORD status = ::ConvertInterfaceLuidToIndex(&os, &osIndex);
    if (status == NO_ERROR) *index = osIndex;
    return status;
}

DWORD ConvertInterfaceIndexToLuid(NET_IFINDEX index, NET_LUID* luid) {
    if (luid == nullptr) return ERROR_INVALID_PARAMETER;
    ::NET_LUID os{};
    const DWORD status = ::ConvertInterfaceIndexToLuid(index, &os);
    if (status == NO_ERROR) luid->Value = os.Value;
    return status;
}

namespace {

// Lays the layer's adapter records out in one buffer; with no room it only counts the bytes.
class AdapterLayout {
public:
    AdapterLayout(void* buffer, std::size_t capacity)
        : base_(static_cast<char*>(buffer)), capacity_(buffer != nullptr ? capacity : 0) {}

    std::size_t used() const { return used_; }

    // Reserves bytes at the next aligned offset and returns the zeroed piece, or null when it does
    // not fit. bytes exceeds sizeof(T) for text and for socket addresses.
    template <typename T>
    T* place(std::size_t bytes = sizeof(T)) {
        // Rounds up to the strictest alignment so that a record can follow text of any length.
        // With an alignment of 8, a used_ of 21 becomes (21 + 7) & ~7 = 24.
        used_ = (used_ + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        T* at = used_ + bytes <= capacity_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
        // Advances even when the piece did not fit, which is what makes the counting pass work.
        used_ += bytes;
        if (at != nullptr) {
            // Zeroing also covers the bytes past sizeof(T); the placement new then gives a class
            // object its default values.
            std::memset(static_cast<void*>(at), 0, bytes);
            if constexpr (std::is_class_v<T>) new (at) T{};
        }
        return at;
    }

    // A null string becomes an empty one: count is 1 and place has already zeroed that character.
    // For "eth0", count is 5 and 10 bytes are reserved.
    WCHAR* text(const wchar_t* from) {
        const std::size_t count = from != nullptr ? std::wcslen(from) + 1 : 1;
        auto* to = place<WCHAR>(count * sizeof(WCHAR));
        if (to != nullptr && from != nullptr) std::memcpy(to, from, count * sizeof(WCHAR));
        return to;
    }

    char* text(const char* from) {
        const std::size_t count = from != nullptr ? std::strlen(from) + 1 : 1;
        auto* to = place<char>(count);
        if (to != nullptr && from != nullptr) std::memcpy(to, from, count);
        return to;
    }

    // The returned pointer leads into the layout's buffer, not to the system's list, so it stays
    // good after that list is gone.
    SOCKET_ADDRESS address(const ::SOCKET_ADDRESS& from) {
        SOCKET_ADDRESS to;
        const auto length = static_cast<std::size_t>(std::max(from.iSockaddrLength, 0));
        // Reserves at least an IPv6 address's room. An IPv4 address of 16 bytes gets 28, the last
        // 12 zero, while iSockaddrLength still says 16.
        auto* copy = place<SOCKADDR>(std::max(length, sizeof(SOCKADDR_IN6)));
        if (copy != nullptr && from.lpSockaddr != nullptr) {
            std::memcpy(static_cast<void*>(copy), from.lpSockaddr, length);
        }
        to.lpSockaddr = copy;
        to.iSockaddrLength = from.iSockaddrLength;
        return to;
    }

private:
    char* base_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// Each layer list entry goes where `link` points, and the next one links from it.
template <typename LayerEntry, typename OsEntry>
void LayList(AdapterLayout& layout, const OsEntry* first, LayerEntry** link) {
    for (const OsEntry* os = first; os != nullptr; os = os->Next) {
        auto* entry = layout.place<LayerEntry>();
        // The address is placed before the null test on entry, so the counting pass includes its
        // bytes.
        const SOCKET_ADDRESS address = layout.address(os->Address);
        if (entry == nullptr) continue;
        entry->Address = address;
        // DNS server entries have no on-link prefix length; the assignment is compiled only for
        // entry types that do.
        if constexpr (requires { entry->OnLinkPrefixLength; }) {
            entry->OnLinkPrefixLength = os->OnLinkPrefixLength;
        }
        *link = entry;
        link = &entry->Next;
    }
}

void LayAdapters(AdapterLayout& layout, const ::IP_ADAPTER_ADDRESSES* first) {
    // Null until the first adapter is placed. That one lands at offset 0, so the start of the
    // caller's buffer is the head of the list and nothing needs to link to it.
    IP_ADAPTER_ADDRESSES** link = nullptr;
    for (const ::IP_ADAPTER_ADDRESSES* os = first; os != nullptr; os = os->Next) {
        auto* adapter = layout.place<IP_ADAPTER_ADDRESSES>();
        char* name = layout.text(os->AdapterName);
        WCHAR* description = layout.text(os->Description);
        WCHAR* friendly = layout.text(os->FriendlyName);
        // The list heads are kept in locals because adapter is null while counting, yet the lists
        // must still be walked to add up their size.
        IP_ADAPTER_UNICAST_ADDRESS* unicast = nullptr;
        IP_ADAPTER_DNS_SERVER_ADDRESS* dns = nullptr;
        LayList(layout, os->FirstUnicastAddress, &unicast);
        LayList(layout, os->FirstDnsServerAddress, &dns);
        if (adapter == nullptr) continue;
        adapter->IfIndex = os->IfIndex;
        adapter->AdapterName = name;
        adapter->Description = description;
        adapter->FriendlyName = friendly;
        adapter->FirstUnicastAddress = unicast;
        adapter->FirstDnsServerAddress = dns;
        adapter->Mtu = os->Mtu;
        adapter->IfType = static_cast<NET_IFTYPE>(os->IfType);
        adapter->OperStatus = os->OperStatus;
        adapter->Ipv6IfIndex = os->Ipv6IfIndex;
        adapter->Luid.Value = os->Luid.Value;
        if (link != nullptr) *link = adapter;
        link = &adapter->Next;
    }
}

}  // namespace

// On entry *sizePointer is the caller's capacity in bytes; on ERROR_BUFFER_OVERFLOW from the size
// check it becomes the size needed. The result's inner pointers lead into addresses, so that
// buffer must stay in place while the list is used.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved,
                           IP_ADAPTER_ADDRESSES* addresses, ULONG* sizePointer) {
    if (sizePointer == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::max_align_t> os;
    ::ULONG osSize = 16 * 1024;
    ::ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the calls.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // The division rounds down, so one element is added. With an 8-byte max_align_t, 16384 / 8
        // + 1 gives 2049 elements, or 16392 bytes. After an overflow osSize holds the size the
        // system asked for.
        os.resize(osSize / sizeof(std::max_align_t) + 1);
        status = ::GetAdaptersAddresses(family, flags, reserved,
                                        reinterpret_cast<::IP_ADAPTER_ADDRESSES*>(os.data()),
                                        &osSize);
    }
    if (status != NO_ERROR) return status;
    const auto* first = reinterpret_cast<const ::IP_ADAPTER_ADDRESSES*>(os.data());
    // The size needed is that of the layer's records, not osSize. Both passes walk the same system
    // list, so the second needs exactly the bytes counted here.
    AdapterLayout count(nullptr, 0);
    LayAdapters(count, first);
    if (addresses == nullptr || *sizePointer < count.used()) {
        *sizePointer = static_cast<ULONG>(count.used());
        return ERROR_BUFFER_OVERFLOW;
    }
    AdapterLayout write(addresses, *sizePointer);
    LayAdapters(write, first);
    return NO_ERROR;
}

namespace {
// The address conversions live in Winsock, which wants starting once per process.
bool WinsockStarted() {
    // The static's initializer runs once even when threads race to it. A failed start is
    // remembered too and is not retried.
    static const bool started = [] {
        ::WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
}  // namespace

// Gives 1 for a parsed address, 0 for text that is not valid in the family and -1 for an error,
// which includes a failed Winsock start.
int InetPtonW(int family, LPCWSTR text, void* address) {
    if (!WinsockStarted()) return -1;
    return ::InetPtonW(family, native::W(text), address);
}

LPCWSTR InetNtopW(int family, const void* address, LPWSTR buffer, std::size_t bufferCount) {
    if (!WinsockStarted()) return nullptr;
    return ::InetNtopW(family, address, native::W(buffer), bufferCount) != nullptr ? buffer
                                                                                  : nullptr;
}

}  // namespace zavro::win
