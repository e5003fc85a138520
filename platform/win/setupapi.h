#pragma once

// SetupAPI for the network adapter class: list the present devices, read their names, open
// their driver key and remove them. Removing a device (needs an elevated process) also takes
// its network interface away, with its addresses, routes and connection name, and drops it
// from the device set, so the next device moves up to its index.

#include "platform/win/registry.h"
#include "platform/win/win_types.h"

namespace zavro::win {

// {4d36e972-e325-11ce-bfc1-08002be10318}
inline constexpr GUID GUID_DEVCLASS_NET = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

using HDEVINFO = HANDLE;  // INVALID_HANDLE_VALUE on failure

inline constexpr DWORD DIGCF_DEFAULT = 0x1;
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;

inline constexpr DWORD DICS_FLAG_GLOBAL = 0x1;
inline constexpr DWORD DIREG_DEV = 0x1;
inline constexpr DWORD DIREG_DRV = 0x2;

inline constexpr DWORD DIF_REMOVE = 0x00000005;
inline constexpr DWORD DI_REMOVEDEVICE_GLOBAL = 0x1;

struct SP_DEVINFO_DATA {
    DWORD cbSize = sizeof(SP_DEVINFO_DATA);
    GUID ClassGuid;
    DWORD DevInst = 0;
    std::uintptr_t Reserved = 0;
};

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    DWORD InstallFunction = 0;
};

struct SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope = 0;
    DWORD HwProfile = 0;
};

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, void* parent, DWORD flags);
// ERROR_NO_MORE_ITEMS past the end.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
// A property the device does not have: ERROR_INVALID_DATA. Small buffer:
// ERROR_INSUFFICIENT_BUFFER with the size.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize);
// The device's driver key (DIREG_DRV) holding "NetCfgInstanceId"; INVALID_HKEY on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD scope, DWORD hwProfile,
                          DWORD keyType, REGSAM desired);
BOOL SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                   SP_CLASSINSTALL_HEADER* params, DWORD paramsSize);
BOOL SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* data);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

}  // namespace zavro::win
