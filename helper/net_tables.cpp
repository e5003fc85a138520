/*
 * Looks up interface names and IPv6 addresses in IP Helper data; the row search is separate from
 * the table read, so it also works on a table the caller supplies.
 */
#include "helper/net_tables.h"

#include <cstring>

namespace zavro::helper {

WString InterfaceLuidToAlias(const win::NET_LUID& luid) {
    win::WCHAR buffer[257] = {};
    if (win::ConvertInterfaceLuidToAlias(&luid, buffer, 257) != 0) return {};
    return WString(buffer);
}

bool HasIpv6Row(const win::MIB_UNICASTIPADDRESS_TABLE& table, const win::NET_LUID& luid,
                const std::array<uint8_t, 16>& address, uint8_t prefixLength) {
    for (const auto& row : Rows(table)) {
        // The family is tested first because the Ipv6 member has meaning only in an IPv6 row.
        if (row.InterfaceLuid == luid && row.Address.si_family == win::kAfInet6 &&
            std::memcmp(row.Address.Ipv6.sin6_addr.u_b, address.data(), 16) == 0 &&
            row.OnLinkPrefixLength == prefixLength) {
            return true;
        }
    }
    return false;
}

bool HasIpv6UnicastAddress(const win::NET_LUID& luid, const std::array<uint8_t, 16>& address,
                           uint8_t prefixLength) {
    UnicastTable table;
    // An unreadable table also gives false, so false does not prove the address absent.
    if (table.Read(win::kAfInet6) != 0) return false;
    return HasIpv6Row(*table.Get(), luid, address, prefixLength);
}

}  // namespace zavro::helper
