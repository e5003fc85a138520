/*
 * Starts a program the way the Windows shell does, on top of CreateProcessW. A request has its
 * structure size, verb and host file checked, then becomes a quoted command line. The verb runas
 * adds an environment block of its own and an elevation grant for the new pid. Results go back
 * through the caller's structure, error codes through SetLastError.
 */
#include "platform/win/shell.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>

#include "platform/sim/machine.h"
#include "platform/win/process.h"

extern char** environ;

namespace zavro::win {

namespace {

WString text(LPCWSTR s) { return s ? WString(s, WideLength(s)) : WString(); }

bool equalsNoCase(const WString& a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// The child takes its elevation from the environment it starts with: this process's, with
// ZAVRO_SIM_ELEVATED set, as a UTF-16 environment block.
std::u16string elevatedEnvironment() {
    std::u16string block;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited setting is dropped, so the block holds this name once, with the value
        // appended after the loop.
        if (std::string_view(*e).rfind("ZAVRO_SIM_ELEVATED=", 0) == 0) continue;
        block += Utf8ToWide(*e);
        block += u'\0';
    }
    block += u"ZAVRO_SIM_ELEVATED=1";
    block += u'\0';
    // Each entry ends in one NUL, and this extra NUL marks the end of the whole block.
    block += u'\0';
    return block;
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW) || !info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Cleared before the remaining checks, so a failed call leaves no old handle behind.
    info->hProcess = nullptr;
    const WString verb = text(info->lpVerb);
    const bool runas = equalsNoCase(verb, u"runas");
    // A null or empty verb is handled like open.
    if (!runas && !verb.empty() && !equalsNoCase(verb, u"open")) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    const WString file = text(info->lpFile);
    const auto host = sim::toHostPath(file);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (runas) {
        // Asked only once the file is known to exist, so a missing file reports
        // ERROR_FILE_NOT_FOUND and leaves the fault untaken.
        if (DWORD declined = sim::takeFault("ElevationPrompt")) {
            SetLastError(declined);
            return 0;
        }
    }
    // The quotes keep a path with spaces as one argument: file C:\a b.exe with parameters /x
    // becomes "C:\a b.exe" /x.
    WString line = u"\"" + file + u"\"";
    if (info->lpParameters && *info->lpParameters) line += u" " + text(info->lpParameters);

    PROCESS_INFORMATION pi;
    STARTUPINFOW si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(info->nShow);
    std::u16string environment;
    if (runas) environment = elevatedEnvironment();
    const BOOL started = CreateProcessW(
        file.c_str(), line.data(), nullptr, nullptr, 0, runas ? CREATE_UNICODE_ENVIRONMENT : 0,
        runas ? environment.data() : nullptr, info->lpDirectory, &si, &pi);
    if (!started) return 0;
    if (runas) sim::grantElevation(pid_t(pi.dwProcessId));
    CloseHandle(pi.hThread);
    // With the flag set, the caller receives the process handle and must close it; otherwise it is
    // closed here.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    info->hInstApp = reinterpret_cast<void*>(std::uintptr_t{33});  // > 32: success
    SetLastError(ERROR_SUCCESS);
    return 1;
}

}  // namespace zavro::win
