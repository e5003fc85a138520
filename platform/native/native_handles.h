#pragma once

// The native backend's bridge between the layer's records and the SDK's. Every layer header
// comes first: the SDK defines many of the layer's names as macros.
#include "platform/win/console.h"
#include "platform/win/dwm.h"
#include "platform/win/file_io.h"
#include "platform/win/files.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/paths.h"
#include "platform/win/pipes.h"
#include "platform/win/process.h"
#include "platform/win/process_query.h"
#include "platform/win/registry.h"
#include "platform/win/security.h"
#include "platform/win/services.h"
#include "platform/win/setupapi.h"
#include "platform/win/shell.h"
#include "platform/win/user_objects.h"
#include "platform/win/wfp.h"
#include "platform/win/win_types.h"
#include "platform/win/wintrust.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <optional>

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <sddl.h>

namespace zavro::win::native {

inline ::HANDLE const kOsInvalid = reinterpret_cast<::HANDLE>(~std::uintptr_t{0});

// A kernel handle of the system behind the layer's HANDLE.
struct OsHandle : HandleObject {
    explicit OsHandle(::HANDLE h) : handle(h) {}
    ~OsHandle() override {
        if (handle != nullptr && handle != kOsInvalid) ::CloseHandle(handle);
    }
    DWORD wait(DWORD milliseconds) override;
    ::HANDLE handle;
};

// Wraps a system handle; the layer's invalid handle for a failed one.
HANDLE Wrap(::HANDLE handle);
// The system handle behind `handle`, or null when it is not one of ours.
::HANDLE Os(HANDLE handle);

// The system's descriptor for the parts of a layer descriptor that `information` names, built
// from its SDDL text; null (with the last error) when the system refuses the text.
struct OsDescriptor {
    OsDescriptor(const SECURITY_DESCRIPTOR& descriptor, SECURITY_INFORMATION information);
    ~OsDescriptor();
    OsDescriptor(const OsDescriptor&) = delete;
    OsDescriptor& operator=(const OsDescriptor&) = delete;
    ::PSECURITY_DESCRIPTOR os = nullptr;
};
// The system's security attributes for the layer's optional ones: the access list from the
// layer's descriptor. get() is null when there are none; failed() when the system refused them.
struct OsSecurityAttributes {
    explicit OsSecurityAttributes(const SECURITY_ATTRIBUTES* layer);
    OsSecurityAttributes(const OsSecurityAttributes&) = delete;
    OsSecurityAttributes& operator=(const OsSecurityAttributes&) = delete;
    bool failed() const { return descriptor && descriptor->os == nullptr; }
    ::SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }

    ::SECURITY_ATTRIBUTES attributes{sizeof(::SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::optional<OsDescriptor> descriptor;
};
// SDDL of the named parts; false for an ACE type SDDL cannot spell here.
bool ToSddl(const SECURITY_DESCRIPTOR& descriptor, SECURITY_INFORMATION information,
            std::string& sddl);
// A new layer descriptor (release with LocalFree) read from a system one.
SECURITY_DESCRIPTOR* ToLayer(::PSECURITY_DESCRIPTOR os);

// The layer's registry and service handles are opaque and carry the system's values.
inline ::HKEY Os(HKEY key) { return reinterpret_cast<::HKEY>(key); }
inline HKEY Layer(::HKEY key) { return reinterpret_cast<HKEY>(key); }
inline ::SC_HANDLE Os(SC_HANDLE handle) { return reinterpret_cast<::SC_HANDLE>(handle); }
inline SC_HANDLE Layer(::SC_HANDLE handle) { return reinterpret_cast<SC_HANDLE>(handle); }

// Runs `call` with a system value standing in for the layer's optional out-parameter (a null
// one stays null) and copies the value back.
template <typename OsValue, typename LayerValue, typename Call>
auto WithOptional(LayerValue* value, Call call) {
    OsValue os = value != nullptr ? static_cast<OsValue>(*value) : OsValue{};
    const auto result = call(value != nullptr ? &os : nullptr);
    if (value != nullptr) *value = static_cast<LayerValue>(os);
    return result;
}
// The same for an out-parameter the system always wants.
template <typename OsValue, typename LayerValue, typename Call>
auto WithRequired(LayerValue* value, Call call) {
    OsValue os{};
    const auto result = call(&os);
    if (value != nullptr) *value = static_cast<LayerValue>(os);
    return result;
}

inline const wchar_t* W(LPCWSTR text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* W(LPWSTR text) { return reinterpret_cast<wchar_t*>(text); }

}  // namespace zavro::win::native
