#pragma once

// Looking at another process of the machine: OpenProcess and QueryFullProcessImageNameW, so
// that a pipe server can tell which program its client runs.

#include "platform/win/security.h"
#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// A handle that waits for the process's end. ERROR_INVALID_PARAMETER when no such process runs.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// The process's program in Windows form (C:\... inside the machine's folders, Z:\... else).
// `size` holds the buffer's capacity in code units and receives the length without the NUL;
// ERROR_INSUFFICIENT_BUFFER when it does not fit; ERROR_GEN_FAILURE when the process ended.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, DWORD* size);

}  // namespace zavro::win
