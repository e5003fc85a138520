/*
 * Forwards a window attribute to the desktop window manager, casting the project's handle to the
 * system type.
 */
#include "platform/native/native_handles.h"

#include <dwmapi.h>

namespace zavro::win {

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
    return ::DwmSetWindowAttribute(reinterpret_cast<::HWND>(window), attribute, value, size);
}

}  // namespace zavro::win
