#pragma once

// Desktop Window Manager attributes of a top-level window (user_objects.h). The simulated
// machine records the immersive dark mode attribute on the window, where GetSimWindowState
// reports it.

#include "platform/win/files.h"
#include "platform/win/user_objects.h"

namespace zavro::win {

inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;

// `value` points at `size` bytes; attribute 20 takes a 4-byte BOOL. Unknown window:
// E_INVALIDARG (as is a wrong size or another attribute here).
HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size);

}  // namespace zavro::win
