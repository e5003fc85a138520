/*
 * Lists devices, reads their properties and runs class installers on them through SetupAPI.
 * SetupDiGetClassDevsW wraps the system's device set in a DeviceSet, SetupDiEnumDeviceInfo fills a
 * device record from it, and the other calls use the set with such a record until
 * SetupDiDestroyDeviceInfoList ends it. To change a device, the install parameters are set first
 * and the installer is called after.
 */
#include "platform/native/native_handles.h"

#include <setupapi.h>

// Device sets are no kernel handles: the layer's handle owns one and destroys it. The device
// records have the SDK's layout and pass through.
namespace zavro::win {

static_assert(sizeof(SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA));
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == sizeof(::SP_CLASSINSTALL_HEADER));
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == sizeof(::SP_REMOVEDEVICE_PARAMS));

namespace {

// Deleting the handle object is what destroys the system's list, so the handle and the set it
// holds end together.
struct DeviceSet : HandleObject {
    explicit DeviceSet(::HDEVINFO s) : set(s) {}
    ~DeviceSet() override { ::SetupDiDestroyDeviceInfoList(set); }
    ::HDEVINFO set;
};

::HDEVINFO Os(HDEVINFO set) {
    // A null or a handle object of another kind casts to null and becomes the invalid value, which
    // the system then refuses.
    auto* devices = dynamic_cast<DeviceSet*>(set);
    return devices != nullptr ? devices->set : native::kOsInvalid;
}

::SP_DEVINFO_DATA* Os(SP_DEVINFO_DATA* data) { return reinterpret_cast<::SP_DEVINFO_DATA*>(data); }

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, void* parent, DWORD flags) {
    ::HDEVINFO set = ::SetupDiGetClassDevsW(reinterpret_cast<const ::GUID*>(classGuid),
                                            native::W(enumerator), static_cast<::HWND>(parent),
                                            flags);
    // Checked before wrapping, so a DeviceSet does not come to own the failure value.
    if (set == native::kOsInvalid) return INVALID_HANDLE_VALUE;
    return new DeviceSet(set);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
    // Callers set the record's cbSize first and raise index from 0 until FALSE comes with
    // ERROR_NO_MORE_ITEMS.
    return ::SetupDiEnumDeviceInfo(Os(set), index, Os(data));
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
    ::DWORD osType = 0;
    ::DWORD osRequired = 0;
    const BOOL ok = ::SetupDiGetDeviceRegistryPropertyW(Os(set), Os(data), property, &osType,
                                                        buffer, bufferSize, &osRequired);
    // Both are written on failure too, so a call with too small a buffer still tells the size it
    // needs.
    if (regType != nullptr) *regType = osType;
    if (requiredSize != nullptr) *requiredSize = osRequired;
    return ok;
}

// The key comes back as the result, not through a pointer, and is closed with RegCloseKey.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD scope, DWORD hwProfile,
                          DWORD keyType, REGSAM desired) {
    // The system's failure value is INVALID_HANDLE_VALUE, the layer's INVALID_HKEY alike.
    return reinterpret_cast<HKEY>(
        ::SetupDiOpenDevRegKey(Os(set), Os(data), scope, hwProfile, keyType, desired));
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                   SP_CLASSINSTALL_HEADER* params, DWORD paramsSize) {
    // params is the header at the start of a larger record, such as SP_REMOVEDEVICE_PARAMS, and
    // paramsSize covers the whole of it.
    return ::SetupDiSetClassInstallParamsW(
        Os(set), Os(data), reinterpret_cast<::SP_CLASSINSTALL_HEADER*>(params), paramsSize);
}

BOOL SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* data) {
    return ::SetupDiCallClassInstaller(installFunction, Os(set), Os(data));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    auto* devices = dynamic_cast<DeviceSet*>(set);
    if (devices == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete devices;
    return TRUE;
}

}  // namespace zavro::win
