/*
 * Reads routes, the DNS servers of each adapter and the byte counters of one adapter from Windows
 * into channel values. The route and DNS readers skip entries that have no text form and report a
 * failed read just by adding nothing, while ReadAdapterStats returns a Win32 code. Route and DNS
 * addresses both pass through SockaddrToText, which picks the address record by family.
 */
#include "runner/network_snapshots.h"

#include "helper/net_tables.h"
#include "runner/channel_arguments.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zavro::runner {

namespace {

std::string AddressText(int family, const void* address) {
    // The longest IPv6 text takes 45 characters and a terminator, so 64 is enough.
    win::WCHAR buffer[64] = {};
    if (!win::InetNtopW(family, address, buffer, 64)) return {};
    return win::WideToUtf8(buffer);
}

std::string SocketAddressText(const win::SOCKET_ADDRESS& address) {
    if (!address.lpSockaddr) return {};
    // Copied out: the adapter buffer gives no alignment promise for the wider records.
    win::SOCKADDR_INET copy;
    if (address.lpSockaddr->sa_family == win::kAfInet) {
        // The copy brings the family along, as it overlays `si_family` in the union;
        // SockaddrToText chooses by it.
        copy.Ipv4 = *reinterpret_cast<const win::SOCKADDR_IN*>(address.lpSockaddr);
    } else if (address.lpSockaddr->sa_family == win::kAfInet6) {
        copy.Ipv6 = *reinterpret_cast<const win::SOCKADDR_IN6*>(address.lpSockaddr);
    } else {
        return {};
    }
    return SockaddrToText(copy);
}

}  // namespace

std::string SockaddrToText(const win::SOCKADDR_INET& address) {
    if (address.si_family == win::kAfInet) return AddressText(win::kAfInet, &address.Ipv4.sin_addr);
    if (address.si_family == win::kAfInet6)
        return AddressText(win::kAfInet6, &address.Ipv6.sin6_addr);
    return {};
}

// Rows are appended, so a caller can gather both families in one list with two calls.
void ReadRouteSnapshot(win::ADDRESS_FAMILY family, ChannelValue& list) {
    helper::ForwardTable table;
    if (table.Read(family) != win::NO_ERROR) return;
    for (const auto& row : table.Rows()) {
        const std::string destination = SockaddrToText(row.DestinationPrefix.Prefix);
        if (destination.empty()) continue;
        list.push_back(ChannelValue{
            {"destination", destination + "/" + std::to_string(row.DestinationPrefix.PrefixLength)},
            {"interface", win::WideToUtf8(helper::InterfaceLuidToAlias(row.InterfaceLuid))},
            {"gateway", SockaddrToText(row.NextHop)},
            {"metric", static_cast<std::int32_t>(row.Metric)}});
    }
}

ChannelValue ReadDnsSnapshot() {
    ChannelValue list = ChannelValue::array();
    constexpr win::ULONG flags = win::GAA_FLAG_SKIP_ANYCAST | win::GAA_FLAG_SKIP_MULTICAST;
    win::ULONG size = 0;
    // Without a buffer the call is expected to overflow and report the size it needs; any other
    // answer means there is nothing to read.
    if (win::GetAdaptersAddresses(0, flags, nullptr, nullptr, &size) !=
            win::ERROR_BUFFER_OVERFLOW ||
        size == 0)
        return list;
    // 8-byte units keep the records the call lays out suitably aligned.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    // The records link to each other inside `buffer`, so it must live until the loop ends. Sizes
    // round up: 15001 bytes take 1876 units.
    auto* adapters = reinterpret_cast<win::IP_ADAPTER_ADDRESSES*>(buffer.data());
    // If the adapters' data outgrew the buffer since the first call, this one fails and the list
    // stays empty.
    if (win::GetAdaptersAddresses(0, flags, nullptr, adapters, &size) != win::NO_ERROR) return list;
    for (auto* adapter = adapters; adapter; adapter = adapter->Next) {
        if (!adapter->FriendlyName || adapter->FriendlyName[0] == 0) continue;
        ChannelValue servers = ChannelValue::array();
        for (auto* dns = adapter->FirstDnsServerAddress; dns; dns = dns->Next) {
            std::string text = SocketAddressText(dns->Address);
            if (!text.empty()) servers.push_back(std::move(text));
        }
        // An adapter without a readable DNS server is left out instead of being listed with an
        // empty array.
        if (servers.empty()) continue;
        list.push_back(ChannelValue{{"interface", win::WideToUtf8(adapter->FriendlyName)},
                                    {"servers", std::move(servers)}});
    }
    return list;
}

AdapterStats ReadAdapterStats(const ChannelValue& arguments) {
    std::string alias;
    if (!GetStringArgument(ArgumentsAsMap(arguments), "alias", alias))
        return {ChannelValue::object(), win::ERROR_INVALID_PARAMETER};
    win::NET_LUID luid;
    const win::WString wideAlias = win::Utf8ToWide(alias);
    if (const win::DWORD code = win::ConvertInterfaceAliasToLuid(wideAlias.c_str(), &luid))
        return {ChannelValue::object(), code};
    win::MIB_IF_ROW2 row;
    // GetIfEntry2 finds the row by this LUID, so it must be set before the call.
    row.InterfaceLuid = luid;
    if (const win::DWORD code = win::GetIfEntry2(&row)) return {ChannelValue::object(), code};
    // The counters are running totals, so a transfer rate needs the difference between two reads.
    // "interface" repeats the alias as the caller wrote it.
    return {ChannelValue{{"interface", alias},
                         {"receivedBytes", static_cast<std::int64_t>(row.InOctets)},
                         {"sentBytes", static_cast<std::int64_t>(row.OutOctets)}},
            win::NO_ERROR};
}

}  // namespace zavro::runner
