#include "helper/net_tables.h"

namespace zavro::helper {

WString InterfaceLuidToAlias(const win::NET_LUID& luid) {
    win::WCHAR buffer[257] = {};
    if (win::ConvertInterfaceLuidToAlias(&luid, buffer, 257) != 0) return {};
    return WString(buffer);
}

}  // namespace zavro::helper
