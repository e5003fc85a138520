#pragma once

// ShellExecuteExW, for the "runas" verb that starts a program elevated.
//
// On the simulated machine the elevation prompt is accepted unless a test declines it with the
// fault switch "ElevationPrompt" (code ERROR_CANCELLED, as a user's "No" reads). The started
// process, and its children, are elevated; the machine records it among its elevated
// processes. Without SEE_MASK_NOCLOSEPROCESS no process handle comes back.

#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr DWORD SEE_MASK_NOASYNC = 0x00000100;
inline constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOW {
    DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
    DWORD fMask = 0;
    void* hwnd = nullptr;
    LPCWSTR lpVerb = nullptr;
    LPCWSTR lpFile = nullptr;
    LPCWSTR lpParameters = nullptr;
    LPCWSTR lpDirectory = nullptr;
    int nShow = 0;
    void* hInstApp = nullptr;
    HANDLE hProcess = nullptr;
};

// Verbs: "runas" (elevated), "open" or none (as the caller). The file is a Windows path to a
// program; parameters are appended to its command line as given. Failure: FALSE with
// ERROR_FILE_NOT_FOUND, ERROR_CANCELLED (prompt declined) or ERROR_NOT_SUPPORTED (other verbs).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

}  // namespace zavro::win
