#pragma once

// Child processes, as CreateProcessW starts them. The program is found from its Windows path
// (mapped by the simulated machine); a bare program name is looked for in the caller's program
// folder and then in the system folder, as Windows does. The child receives the command line
// split by the CommandLineToArgvW rules, and the raw line in ZAVRO_SIM_CMDLINE.

#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr WORD SW_HIDE = 0;
inline constexpr WORD SW_SHOWNORMAL = 1;
inline constexpr DWORD STILL_ACTIVE = 259;

struct STARTUPINFOW {
    DWORD cb = sizeof(STARTUPINFOW);
    DWORD dwFlags = 0;
    WORD wShowWindow = 0;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

// Process handles wait for the child's end; the thread handle is a plain handle to close.
// `environment` is a block of "NAME=value" entries, each NUL-ended, closed by an empty one
// (UTF-16 with CREATE_UNICODE_ENVIRONMENT); null passes this process's environment on.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetCurrentProcessId();

// CommandLineToArgvW: split a command line into arguments.
std::vector<WString> CommandLineToArgv(std::u16string_view commandLine);

// This program's arguments after its own name. Windows passes main() its arguments in the ANSI
// code page, which loses what it cannot spell, so the native backend splits GetCommandLineW
// instead; elsewhere they are main()'s UTF-8 arguments.
std::vector<WString> ProgramArguments(int argc, char** argv);

// Milliseconds since the machine started (CLOCK_MONOTONIC).
ULONGLONG GetTickCount64();

}  // namespace zavro::win
