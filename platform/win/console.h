#pragma once

// The process's console and its thread's COM apartment, as a GUI program sets them up at start.
// A GUI program has no console of its own: it may attach to its parent's, or allocate one.

#include "platform/win/files.h"
#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD ATTACH_PARENT_PROCESS = 0xFFFFFFFF;

// Fails when the parent has no console (a program started from the desktop) or this process
// has one already.
BOOL AttachConsole(DWORD processId);
// Fails when the process has a console already.
BOOL AllocConsole();
BOOL IsDebuggerPresent();
// Reopens standard output and standard error for writing on the process's console ("CONOUT$");
// a stream that cannot be reopened gets standard output's descriptor instead. Then the C++
// streams are synchronised with them again.
void ReopenStandardStreamsOnConsole();

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

// S_OK the first time on a thread, S_FALSE again in the same apartment kind (each success needs
// its CoUninitialize), RPC_E_CHANGED_MODE for the other kind.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

}  // namespace zavro::win
