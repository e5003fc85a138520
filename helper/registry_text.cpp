/*
 * Reads a text value from the registry in two queries, the first for type and size, the second for
 * the bytes, which DecodeUtf16Le turns into text.
 */
#include "helper/registry_text.h"

#include <algorithm>
#include <vector>

namespace zavro::helper {

WString ReadRegistryString(win::HKEY key, const WString& valueName) {
    win::DWORD type = 0;
    win::DWORD size = 0;
    if (win::RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) != 0) {
        return {};
    }
    if ((type != win::REG_SZ && type != win::REG_EXPAND_SZ) || size <= 1) return {};
    std::vector<win::BYTE> bytes(size + 2, 0);
    // A value that grew since the first query no longer fits and reads as empty.
    if (win::RegQueryValueExW(key, valueName.c_str(), nullptr, &type, bytes.data(), &size) != 0 ||
        (type != win::REG_SZ && type != win::REG_EXPAND_SZ)) {
        return {};
    }
    // The zeros after the value end a string stored without its NUL.
    return DecodeUtf16Le(bytes.data(), std::min<std::size_t>(bytes.size(), size + 2));
}

}  // namespace zavro::helper
