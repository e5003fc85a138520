#include "platform/win/shell.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/sim/machine.h"
#include "platform/win/process.h"

namespace zavro::win {

namespace {

WString text(LPCWSTR s) { return s ? WString(s, WideLength(s)) : WString(); }

bool equalsNoCase(const WString& a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// The child takes its elevation from the environment it starts with; the variable is set only
// around the start and only by one start at a time.
std::mutex g_environmentMutex;

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW) || !info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    info->hProcess = nullptr;
    const WString verb = text(info->lpVerb);
    const bool runas = equalsNoCase(verb, u"runas");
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
        if (DWORD declined = sim::takeFault("ElevationPrompt")) {
            SetLastError(declined);
            return 0;
        }
    }
    WString line = u"\"" + file + u"\"";
    if (info->lpParameters && *info->lpParameters) line += u" " + text(info->lpParameters);

    PROCESS_INFORMATION pi;
    STARTUPINFOW si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(info->nShow);
    BOOL started;
    {
        std::lock_guard lock(g_environmentMutex);
        const char* before = std::getenv("ZAVRO_SIM_ELEVATED");
        const std::string saved = before ? before : "";
        if (runas) setenv("ZAVRO_SIM_ELEVATED", "1", 1);
        started = CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, 0, 0, nullptr,
                                 info->lpDirectory, &si, &pi);
        const DWORD error = GetLastError();
        if (runas) {
            if (before)
                setenv("ZAVRO_SIM_ELEVATED", saved.c_str(), 1);
            else
                unsetenv("ZAVRO_SIM_ELEVATED");
        }
        SetLastError(error);
    }
    if (!started) return 0;
    if (runas) sim::grantElevation(pid_t(pi.dwProcessId));
    CloseHandle(pi.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    info->hInstApp = reinterpret_cast<void*>(std::uintptr_t{33});  // > 32: success
    SetLastError(ERROR_SUCCESS);
    return 1;
}

}  // namespace zavro::win
