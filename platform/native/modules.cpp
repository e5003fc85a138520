#include "platform/native/native_handles.h"

// The layer's module and key handles are opaque pointers: they carry the system's own values.
namespace zavro::win {

namespace {
::HMODULE Os(HMODULE module) { return reinterpret_cast<::HMODULE>(module); }
HMODULE Layer(::HMODULE module) { return reinterpret_cast<HMODULE>(module); }
}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) { return Layer(::LoadLibraryW(native::W(fileName))); }

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    return Layer(::GetModuleHandleW(native::W(moduleName)));
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    return reinterpret_cast<FARPROC>(::GetProcAddress(Os(module), procName));
}

BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(Os(module)); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    return ::GetModuleFileNameW(Os(module), native::W(buffer), size);
}

}  // namespace zavro::win
