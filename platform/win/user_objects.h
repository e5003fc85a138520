#pragma once

// Named mutexes and the machine's list of top-level windows, for the runner's single instance.
//
// A named mutex exists while some process of the machine holds a handle to it (a lock file
// under $ZAVRO_SIM_ROOT/mutexes, so a crashed holder releases it). The window list lives in the
// machine state: a process registers its top-level windows with RegisterTopLevelWindow (what
// creating the window does on Windows); another process enumerates them, reads class and
// title, restores and raises them. The owner learns of that through GetSimWindowState.

#include <cstdint>

#include "platform/win/security.h"
#include "platform/win/win_types.h"

namespace zavro::win {

// Named: CreateMutexW answers a handle in both cases; GetLastError() is ERROR_ALREADY_EXISTS
// when the mutex existed (then the caller does not own it). Unnamed mutexes are local.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

struct WindowObject;
using HWND = WindowObject*;
using LPARAM = std::intptr_t;
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM param);

inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Adds a visible top-level window of the calling process; it goes when unregistered or when
// the process ends. Fails (nullptr) with the code of the fault switch "RegisterTopLevelWindow".
HWND RegisterTopLevelWindow(LPCWSTR className, LPCWSTR title);
void UnregisterTopLevelWindow(HWND window);
BOOL SetWindowTextW(HWND window, LPCWSTR title);

// Top-level windows of live processes, the most recently raised first; stops when the
// callback answers FALSE.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
// Copy at most maxCount - 1 units and a NUL; return the length copied, 0 on failure.
int GetClassNameW(HWND window, LPWSTR buffer, int maxCount);
int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
BOOL IsIconic(HWND window);
BOOL IsWindowVisible(HWND window);
// Returns whether the window was visible before. SW_HIDE (0) hides; SW_SHOWNORMAL (1) shows
// and un-minimises without raising; SW_RESTORE also raises.
BOOL ShowWindow(HWND window, int command);
BOOL BringWindowToTop(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// What other processes did to a window, for its owner to follow.
struct SimWindowState {
    bool exists = false;
    bool visible = false;
    bool minimized = false;
    bool foreground = false;
    std::uint64_t raiseCount = 0;  // restores, raises and foreground requests so far
    int immersiveDarkMode = -1;    // DWM attribute 20 as last set (0 or 1); -1 never set
};
SimWindowState GetSimWindowState(HWND window);

}  // namespace zavro::win
