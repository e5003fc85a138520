/*
 * Opens processes by id, reads their image paths, and gives the current process id and the tick
 * count.
 */
#include "platform/native/native_handles.h"

namespace zavro::win {

HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    return native::Wrap(::OpenProcess(desiredAccess, inheritHandle, processId));
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, DWORD* size) {
    if (size == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::DWORD osSize = *size;
    // On entry osSize is the buffer's capacity in characters; on success it comes back as the
    // path's length without the terminator.
    const BOOL ok =
        ::QueryFullProcessImageNameW(native::Os(process), flags, native::W(exeName), &osSize);
    *size = osSize;
    return ok;
}

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }
ULONGLONG GetTickCount64() { return ::GetTickCount64(); }

}  // namespace zavro::win
