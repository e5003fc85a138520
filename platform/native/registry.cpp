/*
 * Opens, reads, writes and deletes registry keys and values through the system's registry
 * functions. Keys come from RegOpenKeyExW or RegCreateKeyExW, serve the other calls and end in
 * RegCloseKey. Os and Layer convert key handles between the two type sets, and errors come back as
 * the returned status, not through the last error.
 */
#include "platform/native/native_handles.h"

namespace zavro::win {

using native::Layer;
using native::Os;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, HKEY* result) {
    ::HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(Os(key), native::W(subKey), options, desired, &opened);
    // A failed open stores null, so the caller's variable does not keep a stale key.
    if (result != nullptr) *result = status == ERROR_SUCCESS ? Layer(opened) : nullptr;
    return status;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM desired, void* securityAttributes, HKEY* result,
                        DWORD* disposition) {
    // The layer's security attributes are its own record; keys take the parent's access list.
    (void)securityAttributes;
    ::HKEY created = nullptr;
    // The key leaves the lambda through created, while the status travels out as the return value.
    const LSTATUS status = native::WithOptional<::DWORD>(disposition, [&](::DWORD* osDisposition) {
        return ::RegCreateKeyExW(Os(key), native::W(subKey), reserved, native::W(keyClass), options,
                                 desired, nullptr, &created, osDisposition);
    });
    if (result != nullptr) *result = status == ERROR_SUCCESS ? Layer(created) : nullptr;
    return status;
}

LSTATUS RegCloseKey(HKEY key) { return ::RegCloseKey(Os(key)); }

// With null data and a dataSize, the system reports the value's size in bytes, so callers can ask
// first and allocate after.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    (void)reserved;
    return native::WithOptional<::DWORD>(type, [&](::DWORD* osType) {
        return native::WithOptional<::DWORD>(dataSize, [&](::DWORD* osSize) {
            return ::RegQueryValueExW(Os(key), native::W(valueName), nullptr, osType, data, osSize);
        });
    });
}

// Unlike RegQueryValueExW, it can reach a value below a subkey in one call, and flags limit which
// value types are accepted.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* dataSize) {
    return native::WithOptional<::DWORD>(type, [&](::DWORD* osType) {
        return native::WithOptional<::DWORD>(dataSize, [&](::DWORD* osSize) {
            return ::RegGetValueW(Os(key), native::W(subKey), native::W(valueName), flags, osType,
                                  data, osSize);
        });
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    // dataSize counts bytes and includes a string's terminator: the text ab needs 6.
    return ::RegSetValueExW(Os(key), native::W(valueName), reserved, type, data, dataSize);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return ::RegDeleteValueW(Os(key), native::W(valueName));
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    // A null subKey empties the key itself of its subkeys and values.
    return ::RegDeleteTreeW(Os(key), native::W(subKey));
}

}  // namespace zavro::win
