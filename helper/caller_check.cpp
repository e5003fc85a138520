#include "helper/caller_check.h"

#include <vector>

#include "helper/registry_text.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/process_query.h"
#include "platform/win/registry.h"

namespace zavro::helper {

WString RunnerPathBesideProgram() {
    const WString folder = GetModuleDirectory();
    return folder.empty() ? WString() : folder + u"\\" + kRunnerProgramName;
}

uint32_t WriteInstalledRunnerPath(const WString& runnerPath) {
    win::HKEY key = nullptr;
    if (const auto code =
            win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kHelperRegistryKey, 0, nullptr, 0,
                                 win::KEY_WRITE, nullptr, &key, nullptr)) {
        return code;
    }
    const auto bytes = static_cast<win::DWORD>((runnerPath.size() + 1) * sizeof(win::WCHAR));
    const auto code =
        win::RegSetValueExW(key, kRunnerPathValue, 0, win::REG_SZ,
                            reinterpret_cast<const win::BYTE*>(runnerPath.c_str()), bytes);
    win::RegCloseKey(key);
    return code;
}

WString ReadInstalledRunnerPath() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kHelperRegistryKey, 0, win::KEY_READ, &key)) {
        return {};
    }
    WString path = ReadRegistryString(key, kRunnerPathValue);
    win::RegCloseKey(key);
    return path;
}

namespace {

// Paths compare without regard to case, and in the form the module path reports, which names a
// program without an extension with ".exe".
WString ExecutableKey(const WString& path) {
    WString key = ToLowerWide(path);
    const std::size_t separator = key.find_last_of(u"\\/");
    const std::size_t name = separator == WString::npos ? 0 : separator + 1;
    if (key.find(u'.', name) == WString::npos) key += u".exe";
    return key;
}

}  // namespace

bool CallerPolicy::Admits(const WString& executable) const {
    if (executable.empty()) return false;
    const WString wanted = ExecutableKey(executable);
    for (const WString& allowed : allowedExecutables) {
        if (!allowed.empty() && ExecutableKey(allowed) == wanted) return true;
    }
    return false;
}

CallerPolicy InstalledCallerPolicy() {
    CallerPolicy policy;
    if (WString runner = ReadInstalledRunnerPath(); !runner.empty()) {
        policy.allowedExecutables.push_back(std::move(runner));
    }
    if (WString self = GetModulePath(); !self.empty()) {
        policy.allowedExecutables.push_back(std::move(self));
    }
    return policy;
}

WString ProcessExecutablePath(uint32_t processId) {
    win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, 0, processId);
    if (!process) return {};
    std::vector<win::WCHAR> buffer(32768);
    auto size = static_cast<win::DWORD>(buffer.size());
    const bool ok = win::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    win::CloseHandle(process);
    return ok ? WString(buffer.data(), size) : WString();
}

}  // namespace zavro::helper
