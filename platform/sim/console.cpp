// The console of a simulated process: ZAVRO_SIM_PARENT_CONSOLE set means the parent has one to
// attach to (the process keeps the standard streams it was given); an allocated console is the
// machine file consoles/<process id>.log. ZAVRO_SIM_DEBUGGER set means a debugger is attached.
#include "platform/win/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/sim/machine.h"

namespace zavro::win {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0;
}

bool g_hasConsole = false;
std::filesystem::path g_allocated;

thread_local int t_apartments = 0;
thread_local DWORD t_apartmentKind = 0;

}  // namespace

BOOL AttachConsole(DWORD processId) {
    if (g_hasConsole) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (processId != ATTACH_PARENT_PROCESS || !Set("ZAVRO_SIM_PARENT_CONSOLE")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    g_hasConsole = true;
    return 1;
}

BOOL AllocConsole() {
    if (g_hasConsole) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::error_code error;
    const std::filesystem::path folder = sim::root() / "consoles";
    std::filesystem::create_directories(folder, error);
    g_allocated = folder / (std::to_string(::getpid()) + ".log");
    if (FILE* file = std::fopen(g_allocated.c_str(), "a")) std::fclose(file);
    g_hasConsole = true;
    return 1;
}

BOOL IsDebuggerPresent() { return Set("ZAVRO_SIM_DEBUGGER") ? 1 : 0; }

void ReopenStandardStreamsOnConsole() {
    const bool allocated = !g_allocated.empty();
    if (!allocated || std::freopen(g_allocated.c_str(), "a", stdout) == nullptr)
        ::dup2(::fileno(stdout), 1);
    if (!allocated || std::freopen(g_allocated.c_str(), "a", stderr) == nullptr)
        ::dup2(::fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
    const DWORD kind = coInit & COINIT_APARTMENTTHREADED;
    if (t_apartments > 0 && kind != t_apartmentKind) return RPC_E_CHANGED_MODE;
    t_apartmentKind = kind;
    return t_apartments++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_apartments > 0) --t_apartments;
}

}  // namespace zavro::win
