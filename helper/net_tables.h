#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "helper/text_helpers.h"
#include "platform/win/iphlpapi.h"

namespace zavro::helper {

// A forward or address table read from IP Helper, released on every path.
template <class Table, class Row>
class MibTable {
public:
    MibTable() = default;
    MibTable(const MibTable&) = delete;
    MibTable& operator=(const MibTable&) = delete;
    ~MibTable() {
        if (m_table) win::FreeMibTable(m_table);
    }
    win::DWORD Read(win::ADDRESS_FAMILY family);
    const Table* Get() const { return m_table; }
    std::span<const Row> Rows() const {
        return m_table ? std::span<const Row>(m_table->Table, m_table->NumEntries)
                       : std::span<const Row>();
    }

private:
    Table* m_table = nullptr;
};

using ForwardTable = MibTable<win::MIB_IPFORWARD_TABLE2, win::MIB_IPFORWARD_ROW2>;
using UnicastTable = MibTable<win::MIB_UNICASTIPADDRESS_TABLE, win::MIB_UNICASTIPADDRESS_ROW>;

template <>
inline win::DWORD ForwardTable::Read(win::ADDRESS_FAMILY family) {
    return win::GetIpForwardTable2(family, &m_table);
}
template <>
inline win::DWORD UnicastTable::Read(win::ADDRESS_FAMILY family) {
    return win::GetUnicastIpAddressTable(family, &m_table);
}

template <class Row>
std::span<const Row> Rows(const win::MIB_TABLE<Row>& table) {
    return std::span<const Row>(table.Table, table.NumEntries);
}

// The alias of an interface, or empty text when the system cannot convert it.
WString InterfaceLuidToAlias(const win::NET_LUID& luid);

// True when the table has a row of the interface with the IPv6 address and on-link prefix
// length.
bool HasIpv6Row(const win::MIB_UNICASTIPADDRESS_TABLE& table, const win::NET_LUID& luid,
                const std::array<uint8_t, 16>& address, uint8_t prefixLength);

// True when the interface holds the IPv6 address with that on-link prefix length.
bool HasIpv6UnicastAddress(const win::NET_LUID& luid, const std::array<uint8_t, 16>& address,
                           uint8_t prefixLength);

}  // namespace zavro::helper
