/*
 * Decides whether the process behind a pipe command may drive the helper, by comparing its
 * executable with a short list of permitted files. ProcessExecutablePath turns a process id into a
 * path, and CallerPolicy::Admits judges that path. The policy is a snapshot: a runner path written
 * to the registry later counts only for policies built afterwards. A failed lookup surfaces as
 * empty text, which Admits refuses.
 */
#include "helper/caller_check.h"

#include <vector>

#include "helper/registry_text.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/files.h"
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
    // REG_SZ data includes the terminating null, so a path of 10 characters is stored as 11 * 2 =
    // 22 bytes.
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

bool CallerPolicy::Admits(const WString& executable) const {
    // By file identity, not path text: another spelling of the allowed file passes, a different
    // file at a look-alike path does not.
    win::FILE_IDENTITY caller;
    if (executable.empty() || !win::GetFileIdentityW(executable.c_str(), &caller)) return false;
    for (const WString& allowed : allowedExecutables) {
        win::FILE_IDENTITY identity;
        // An entry that is empty or names no readable file is passed over, so a runner that is
        // gone does not keep later entries from matching.
        if (!allowed.empty() && win::GetFileIdentityW(allowed.c_str(), &identity) &&
            identity == caller) {
            return true;
        }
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
    // Room for the longest path Windows supports. The size goes in as the capacity and comes back
    // as the length without the null, so the text is built from it.
    std::vector<win::WCHAR> buffer(32768);
    auto size = static_cast<win::DWORD>(buffer.size());
    const bool ok = win::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    win::CloseHandle(process);
    return ok ? WString(buffer.data(), size) : WString();
}

}  // namespace zavro::helper
