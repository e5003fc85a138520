#include "helper/tunnel_adapters.h"

#include <vector>

#include "helper/dns_config.h"
#include "helper/net_tables.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"

namespace zavro::helper {

namespace {

using WintunAdapter = void*;
using WintunOpenAdapterFn = WintunAdapter (*)(const win::WCHAR* name);
using WintunCreateAdapterFn = WintunAdapter (*)(const win::WCHAR* name,
                                                const win::WCHAR* tunnelType,
                                                const win::GUID* requestedGuid);
using WintunCloseAdapterFn = void (*)(WintunAdapter adapter);

}  // namespace

WString GetModulePath() {
    std::vector<win::WCHAR> buffer(260);
    for (;;) {
        const auto size = static_cast<win::DWORD>(buffer.size());
        const win::DWORD length = win::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return {};
        if (length < size - 1) return WString(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

WString GetModuleDirectory() {
    const WString path = GetModulePath();
    const std::size_t separator = path.find_last_of(u"\\/");
    if (path.empty() || separator == WString::npos) return {};
    return path.substr(0, separator);
}

uint32_t OpenOrCreateWintunAdapter(const WString& alias) {
    if (!IsOwnTunnelAlias(alias)) return kErrorAccessDenied;
    const WString libraryPath = GetModuleDirectory() + u"\\wintun.dll";
    win::HMODULE library = win::LoadLibraryW(libraryPath.c_str());
    if (!library) return win::GetLastError();

    auto open =
        reinterpret_cast<WintunOpenAdapterFn>(win::GetProcAddress(library, "WintunOpenAdapter"));
    auto create = reinterpret_cast<WintunCreateAdapterFn>(
        win::GetProcAddress(library, "WintunCreateAdapter"));
    auto close =
        reinterpret_cast<WintunCloseAdapterFn>(win::GetProcAddress(library, "WintunCloseAdapter"));
    if (!open || !create || !close) {
        const win::DWORD error = win::GetLastError();
        win::FreeLibrary(library);
        return error != 0 ? error : 127;
    }

    uint32_t result = 0;
    if (WintunAdapter adapter = open(alias.c_str())) {
        close(adapter);
    } else if (WintunAdapter created = create(alias.c_str(), u"Zavro VPN", nullptr)) {
        close(created);
    } else {
        const win::DWORD error = win::GetLastError();
        result = error != 0 ? error : kErrorGenFailure;
    }
    win::FreeLibrary(library);
    return result;
}

uint32_t RemoveOwnTunnelRoutes(uint16_t family) {
    uint32_t ignored = 0;
    return RemoveOwnTunnelRoutes(family, ignored);
}

uint32_t RemoveOwnTunnelRoutes(uint16_t family, uint32_t& removedCount) {
    ForwardTable table;
    if (const auto code = table.Read(family)) return code;
    uint32_t result = 0;
    for (const auto& row : table.Rows()) {
        const WString alias = InterfaceLuidToAlias(row.InterfaceLuid);
        if (!IsOwnTunnelAlias(alias)) continue;
        ResetDnsToDhcp(alias);
        const auto code = win::DeleteIpForwardEntry2(&row);
        if (code == 0 || code == win::ERROR_NOT_FOUND) {
            ++removedCount;
        } else {
            result = code;
        }
    }
    return result;
}

}  // namespace zavro::helper
