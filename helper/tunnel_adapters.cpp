/*
 * Creates and removes the tunnel's own network adapters and deletes the routes that run over them.
 * Creation loads wintun.dll from the folder that the module path helpers work out. Adapter removal
 * walks the present network devices through SetupAPI and compares three texts of each; the last is
 * reached from the driver key through the instance id to the connection name in the registry.
 * Route removal turns each row's interface LUID into an alias and acts only on own aliases.
 * Nothing is kept between calls, and the functions that change the system return a Win32 code,
 * with 0 for success.
 */
#include "helper/tunnel_adapters.h"

#include <vector>

#include "helper/dns_config.h"
#include "helper/net_tables.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "helper/registry_text.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/win/setupapi.h"

namespace zavro::helper {

namespace {

using WintunAdapter = void*;
using WintunOpenAdapterFn = WintunAdapter (*)(const win::WCHAR* name);
using WintunCreateAdapterFn = WintunAdapter (*)(const win::WCHAR* name,
                                                const win::WCHAR* tunnelType,
                                                const win::GUID* requestedGuid);
using WintunCloseAdapterFn = void (*)(WintunAdapter adapter);

}  // namespace

// GetModuleFileNameW cuts a path that does not fit and then returns about the buffer size, so a
// length that close to the end is taken as cut and the buffer doubles. With 260 characters, a
// length of 258 is accepted, while 259 or 260 leads to another round with 520.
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
    // Without the npos test, substr(0, npos) would hand back the whole path as if it were a
    // folder.
    if (path.empty() || separator == WString::npos) return {};
    return path.substr(0, separator);
}

uint32_t OpenOrCreateWintunAdapter(const WString& alias) {
    // Checked before the library is loaded, so a foreign adapter name never reaches the driver
    // calls below.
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
        // The error is read before FreeLibrary, which may overwrite it. The nonzero fallback keeps
        // a missing export from being returned as 0, which means success.
        const win::DWORD error = win::GetLastError();
        win::FreeLibrary(library);
        return error != 0 ? error : 127;
    }

    uint32_t result = 0;
    // Opening comes first so that an existing adapter of this name is reused; create runs only
    // when open returns null.
    if (WintunAdapter adapter = open(alias.c_str())) {
        close(adapter);
    } else if (WintunAdapter created = create(alias.c_str(), u"Zavro VPN", nullptr)) {
        close(created);
    } else {
        const win::DWORD error = win::GetLastError();
        // A failure that left no error code still has to return something other than 0.
        result = error != 0 ? error : kErrorGenFailure;
    }
    win::FreeLibrary(library);
    return result;
}

WString ReadAdapterConnectionName(const WString& instanceId) {
    // An empty id would leave a gap in the key path below instead of naming one adapter.
    if (instanceId.empty()) return {};
    const WString path =
        u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4d36e972-e325-11ce-bfc1-08002be10318}\\" +
        instanceId + u"\\Connection";
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != 0) {
        return {};
    }
    WString name = ReadRegistryString(key, u"Name");
    win::RegCloseKey(key);
    return name;
}

namespace {

// A property that is missing or does not fit in 1024 bytes makes the call fail and gives empty
// text. The buffer starts zeroed because all of it is decoded, not just the bytes written.
WString DeviceProperty(win::HDEVINFO set, win::SP_DEVINFO_DATA* device, win::DWORD property) {
    win::BYTE buffer[1024] = {};
    win::DWORD type = 0;
    if (!win::SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, buffer,
                                                sizeof(buffer), nullptr)) {
        return {};
    }
    return DecodeUtf16Le(buffer, sizeof(buffer));
}

// Reads the id from the device's driver key. It is the link between a SetupAPI device and the
// registry key that ReadAdapterConnectionName opens.
WString DeviceInstanceId(win::HDEVINFO set, win::SP_DEVINFO_DATA* device) {
    win::HKEY key = win::SetupDiOpenDevRegKey(set, device, win::DICS_FLAG_GLOBAL, 0, win::DIREG_DRV,
                                              win::KEY_READ);
    // SetupDiOpenDevRegKey signals failure with the invalid handle value rather than null, so
    // testing for null alone would miss it.
    if (key == win::INVALID_HKEY || key == nullptr) return {};
    WString id = ReadRegistryString(key, u"NetCfgInstanceId");
    win::RegCloseKey(key);
    return id;
}

// The tests stop at the first match, so the two registry reads for the connection name happen only
// when neither device text matches.
bool IsOwnDevice(win::HDEVINFO set, win::SP_DEVINFO_DATA* device) {
    return IsOwnTunnelAdapterName(DeviceProperty(set, device, win::SPDRP_FRIENDLYNAME)) ||
           IsOwnTunnelAdapterName(DeviceProperty(set, device, win::SPDRP_DEVICEDESC)) ||
           IsOwnTunnelAdapterName(ReadAdapterConnectionName(DeviceInstanceId(set, device)));
}

}  // namespace

uint32_t RemoveOwnTunnelAdapters() {
    uint32_t ignored = 0;
    return RemoveOwnTunnelAdapters(ignored);
}

// Adds to `removedCount` without resetting it, so the caller chooses the starting value. One
// device that cannot be removed does not end the walk; the last error code seen is returned at the
// end.
uint32_t RemoveOwnTunnelAdapters(uint32_t& removedCount) {
    win::HDEVINFO set =
        win::SetupDiGetClassDevsW(&win::GUID_DEVCLASS_NET, nullptr, nullptr, win::DIGCF_PRESENT);
    if (set == win::INVALID_HANDLE_VALUE || set == nullptr) return win::GetLastError();

    uint32_t remembered = 0;
    win::DWORD index = 0;
    win::DWORD silentRetries = 0;
    for (;;) {
        win::SP_DEVINFO_DATA device;
        if (!win::SetupDiEnumDeviceInfo(set, index, &device)) break;
        if (!IsOwnDevice(set, &device)) {
            ++index;
            continue;
        }
        win::SP_REMOVEDEVICE_PARAMS params;
        params.ClassInstallHeader.InstallFunction = win::DIF_REMOVE;
        params.Scope = win::DI_REMOVEDEVICE_GLOBAL;
        params.HwProfile = 0;
        // Clears any older code, so that a 0 read after a failure really means the failure gave no
        // reason.
        win::SetLastError(0);
        const bool removed = win::SetupDiSetClassInstallParamsW(
                                 set, &device, &params.ClassInstallHeader, sizeof(params)) &&
                             win::SetupDiCallClassInstaller(win::DIF_REMOVE, set, &device);
        if (removed) {
            ++removedCount;  // the next device moves up to this index
            silentRetries = 0;
            continue;
        }
        const win::DWORD error = win::GetLastError();
        if (error != 0) {
            remembered = error;
            ++index;
        } else if (++silentRetries > 1) {
            // A failure without a code reads the same index again, but only once: a device
            // that stays would otherwise hold the walk forever.
            silentRetries = 0;
            ++index;
        }
    }
    // Read before the list is destroyed, since that call may change the last error.
    // ERROR_NO_MORE_ITEMS is the normal end of the walk; any other code means the enumeration
    // itself broke off and takes precedence over a remembered removal error.
    const win::DWORD stop = win::GetLastError();
    win::SetupDiDestroyDeviceInfoList(set);
    return stop == win::ERROR_NO_MORE_ITEMS ? remembered : stop;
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
        // The rows come from a table read earlier, so a route may have vanished since then. That
        // is the wanted outcome and counts like a deletion.
        if (code == 0 || code == win::ERROR_NOT_FOUND) {
            ++removedCount;
        } else {
            // The loop goes on after a failure, so the other routes still get their turn; the last
            // failure is returned.
            result = code;
        }
    }
    return result;
}

}  // namespace zavro::helper
