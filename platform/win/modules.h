#pragma once

// Loading libraries at run time, as LoadLibraryW / GetProcAddress do.
//
// Paths are in Windows form and mapped by the simulated machine; a real shared object is
// dlopen'ed. System libraries that the simulation provides itself ("iphlpapi.dll") are built in:
// GetModuleHandleW finds them at once. A test makes an export missing with the fault switch
// "GetProcAddress:<name>" (e.g. "GetProcAddress:SetInterfaceDnsSettings", code 127) and a load
// fail with "LoadLibraryW:<file name in lower case>".

#include "platform/win/win_types.h"

namespace zavro::win {

struct ModuleObject;
using HMODULE = ModuleObject*;
using FARPROC = void*;

HMODULE LoadLibraryW(LPCWSTR fileName);
// Built-in system libraries by file name; nullptr for the running program itself. Does not
// load anything else: other names answer nullptr with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

// Full path of the running program (module nullptr) or of a loaded library, in Windows form:
// the program folder answers C:\Program Files\Zavro VPN\<name>.exe (".exe" is added to a Linux
// program name without extension). Returns the length copied; when the buffer is too small,
// the truncated text, `size` and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

}  // namespace zavro::win
