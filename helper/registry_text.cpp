#include "helper/registry_text.h"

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
    if (win::RegQueryValueExW(key, valueName.c_str(), nullptr, &type, bytes.data(), &size) != 0 ||
        (type != win::REG_SZ && type != win::REG_EXPAND_SZ)) {
        return {};
    }
    WString text;
    for (std::size_t i = 0; i + 1 < size + 2 && i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace zavro::helper
