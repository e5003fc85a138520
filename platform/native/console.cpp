/*
 * Forwards console, debugger and COM setup calls to the system, and redirects the C output streams
 * to the console.
 */
#include "platform/native/native_handles.h"

#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace zavro::win {

BOOL AttachConsole(DWORD processId) { return ::AttachConsole(processId); }

BOOL AllocConsole() { return ::AllocConsole(); }

BOOL IsDebuggerPresent() { return ::IsDebuggerPresent(); }

// Needs a console, so AttachConsole or AllocConsole must have succeeded first; CONOUT$ names its
// screen buffer.
void ReopenStandardStreamsOnConsole() {
    if (std::freopen("CONOUT$", "w", stdout) == nullptr) _dup2(_fileno(stdout), 1);
    if (std::freopen("CONOUT$", "w", stderr) == nullptr) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

HRESULT CoInitializeEx(void* reserved, DWORD coInit) { return ::CoInitializeEx(reserved, coInit); }

void CoUninitialize() { ::CoUninitialize(); }

}  // namespace zavro::win
