/*
 * Connects the layer's HANDLE objects and last-error calls to the system's own, wrapping a system
 * handle on the way out and unwrapping it on the way in.
 */
#include "platform/native/native_handles.h"

namespace zavro::win {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

namespace native {

DWORD OsHandle::wait(DWORD milliseconds) { return ::WaitForSingleObject(handle, milliseconds); }

// The new OsHandle owns the system handle and closes it when destroyed.
HANDLE Wrap(::HANDLE handle) {
    if (handle == nullptr || handle == kOsInvalid) return reinterpret_cast<HANDLE>(~std::uintptr_t{0});  // the layer's invalid handle
    return new OsHandle(handle);
}

::HANDLE Os(HANDLE handle) {
    auto* os = dynamic_cast<OsHandle*>(handle);
    return os != nullptr ? os->handle : nullptr;
}

}  // namespace native
}  // namespace zavro::win
