#pragma once

// Base of our Win32-shaped interface: the scalar types, error codes, handles and text helpers
// that every facility in platform/win uses. Functions follow the Win32 calls by name, arguments
// and error codes, with plain C++ records in place of the SDK structures.
//
// Layout of the layer:
//   platform/win/<facility>.h     the declarations (what native code calls);
//   platform/win/*.cpp            backend-neutral helpers only (text, GUIDs, SIDs), target zv_win;
//   platform/sim/<facility>.cpp   the definitions against the simulated machine, target zv_sim.
// Programs link `zv_platform` (zv_sim + zv_win). A new facility adds its header here and its
// implementation in platform/sim; both folders are globbed, so no CMake edit is needed. Its
// machine state goes into its own top-level section of the shared state (see
// platform/sim/machine.h).
//
// Text is UTF-16 as on Windows: WCHAR is char16_t, so byte sizes of registry strings and
// buffers count two bytes per code unit, as the callers expect.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavro::win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using ULONG64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using WString = std::u16string;
using NET_IFINDEX = ULONG;
using NET_IFTYPE = WORD;
using ADDRESS_FAMILY = WORD;

// Address families as Windows numbers them (the Linux values differ).
inline constexpr ADDRESS_FAMILY kAfUnspec = 0;
inline constexpr ADDRESS_FAMILY kAfInet = 2;
inline constexpr ADDRESS_FAMILY kAfInet6 = 23;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Win32 error codes used by the layer and its callers.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_OBJECT_ALREADY_EXISTS = 5010;

// The calling thread's last error, as GetLastError keeps it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Kernel object handle. Facilities derive their objects from HandleObject; CloseHandle deletes
// the object, WaitForSingleObject asks it.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

struct HandleObject {
    virtual ~HandleObject() = default;
    // Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual DWORD wait(DWORD milliseconds);
};
using HANDLE = HandleObject*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Interface LUID: net-LUID index in bits 24..47, interface type in bits 48..63.
struct NET_LUID {
    ULONG64 Value = 0;
    ULONG64 NetLuidIndex() const { return (Value >> 24) & 0xFFFFFF; }
    NET_IFTYPE IfType() const { return static_cast<NET_IFTYPE>(Value >> 48); }
    friend bool operator==(const NET_LUID&, const NET_LUID&) = default;
};
using IF_LUID = NET_LUID;
NET_LUID MakeLuid(NET_IFTYPE type, ULONG64 netLuidIndex);

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
};
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, as the registry writes GUIDs.
std::string GuidToString(const GUID& guid);
// Accepts the text with or without braces, any case; false when malformed.
bool GuidFromString(std::string_view text, GUID& guid);

// Text conversions at the edge of the layer (UTF-8 inside the machine state, UTF-16 outside).
WString Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
// Length of a NUL-terminated UTF-16 text.
std::size_t WideLength(LPCWSTR text);
// Copies text and NUL into buffer of `capacity` code units; false when it does not fit.
bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, std::size_t capacity);

}  // namespace zavro::win
