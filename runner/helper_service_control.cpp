/*
 * Queries, starts and restarts the helper service through the service manager, and runs the helper
 * program elevated for the options handed to it. Each service operation opens the manager, then
 * the service with the access that step needs, and ScHandle closes both on leaving. A restart
 * chains a stop request, a wait, StartHelperServiceIfStopped and a second wait, with both waits
 * polling QueryState. The object holds just the folder function and the timings, so service state
 * is read anew on each call.
 */
#include "runner/helper_service_control.h"

#include <memory>
#include <thread>
#include <utility>

#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"

namespace zavro::runner {

namespace {

// Service manager and service handles, closed on every path.
class ScHandle {
public:
    explicit ScHandle(win::SC_HANDLE handle = nullptr) : m_handle(handle) {}
    // A copy would close the same handle twice. The open functions below can still return a
    // ScHandle by value, because C++17 constructs the returned temporary directly in the caller's
    // variable.
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (m_handle) win::CloseServiceHandle(m_handle);
    }
    win::SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    win::SC_HANDLE m_handle;
};

ScHandle OpenManager() {
    return ScHandle(win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT));
}

ScHandle OpenHelperService(const ScHandle& manager, win::DWORD access) {
    return ScHandle(win::OpenServiceW(manager.get(), helper::kHelperServiceName, access));
}

// On failure `state` keeps its old value, so callers must go by the result.
bool QueryState(win::SC_HANDLE service, win::DWORD& state) {
    win::SERVICE_STATUS_PROCESS status;
    win::DWORD needed = 0;
    if (!win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<win::BYTE*>(&status), sizeof status, &needed)) {
        return false;
    }
    state = status.dwCurrentState;
    return true;
}

// The registered command line exactly as stored, or empty text.
WString ServiceCommandLine(win::SC_HANDLE service) {
    // One call in the common case: the record rarely needs more than this; a larger one is
    // asked again with the size the first answer names.
    win::DWORD size = 4096;
    // The second round is the last: if the record has grown again by then, the answer is empty
    // text. On a 64-bit build the first round allocates (4096 + 7) / 8 = 512 units.
    for (int round = 0; round < 2; ++round) {
        // Pointer-aligned: the record holds pointers into its own buffer.
        auto buffer = std::make_unique<std::uintptr_t[]>((size + sizeof(std::uintptr_t) - 1) /
                                                         sizeof(std::uintptr_t));
        auto* config = reinterpret_cast<win::QUERY_SERVICE_CONFIGW*>(buffer.get());
        win::DWORD needed = 0;
        // The path points into `buffer`, so it is copied to a WString before the buffer is freed.
        if (win::QueryServiceConfigW(service, config, size, &needed))
            return config->lpBinaryPathName ? WString(config->lpBinaryPathName) : WString();
        // A retry makes sense only for a too small buffer and a larger size; any other failure
        // ends here.
        if (win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER || needed <= size) return {};
        size = needed;
    }
    return {};
}

}  // namespace

WString RunningProgramFolder() { return helper::GetModuleDirectory(); }

HelperServiceControl::HelperServiceControl(std::function<WString()> programFolder,
                                           HelperControlTimings timings)
    : m_programFolder(std::move(programFolder)), m_timings(timings) {}

HelperResultMap HelperServiceControl::QueryHelperStatus() const {
    bool installed = false;
    bool running = false;
    int32_t state = 0;
    WString servicePath;
    // When the manager cannot be opened, the map below still carries every key, with the defaults
    // set above.
    if (const ScHandle manager = OpenManager()) {
        // One handle for both questions; one for each when the service grants only one.
        const ScHandle both =
            OpenHelperService(manager, win::SERVICE_QUERY_STATUS | win::SERVICE_QUERY_CONFIG);
        const ScHandle statusOnly =
            both ? ScHandle() : OpenHelperService(manager, win::SERVICE_QUERY_STATUS);
        const ScHandle configOnly =
            both ? ScHandle() : OpenHelperService(manager, win::SERVICE_QUERY_CONFIG);
        // "installed" rests on a handle with status access. A missing service and one that refuses
        // this access both leave it false.
        if (const win::SC_HANDLE service = both ? both.get() : statusOnly.get()) {
            installed = true;
            win::DWORD current = 0;
            if (QueryState(service, current)) {
                // The raw state is kept beside "running" so that a caller can tell a pending start
                // (state 2, running false) from a stopped service (state 1).
                state = static_cast<int32_t>(current);
                running = current == win::SERVICE_RUNNING;
            }
        }
        if (const win::SC_HANDLE service = both ? both.get() : configOnly.get())
            servicePath = ServiceCommandLine(service);
    }
    HelperResultMap map = HelperResultMap::object();
    map["installed"] = installed;
    map["running"] = running;
    map["state"] = state;
    // "path" is the program this runner would launch, while "servicePath" is what the service
    // manager has registered; the two can differ.
    map["path"] = helper::WideToUtf8(FindHelperExecutable());
    map["servicePath"] = helper::WideToUtf8(servicePath);
    return map;
}

WString HelperServiceControl::FindHelperExecutable() const {
    // Calling an empty std::function would throw, so a missing folder function counts as an
    // unknown folder.
    const WString folder = m_programFolder ? m_programFolder() : WString();
    if (folder.empty()) return {};
    const WString installCopy = folder + u"\\zavro_vpn_helper_install.exe";
    if (win::GetFileAttributesW(installCopy.c_str()) != win::INVALID_FILE_ATTRIBUTES) {
        return installCopy;
    }
    // This path is not checked for existence. If the file is missing, RunHelperElevated fails at
    // the launch.
    return folder + u"\\zavro_vpn_helper.exe";
}

bool HelperServiceControl::RunHelperElevated(const WString& option) const {
    const WString helperPath = FindHelperExecutable();
    if (helperPath.empty()) return false;
    win::SHELLEXECUTEINFOW info;
    info.cbSize = sizeof info;
    // Asks the shell to hand over the process handle, which the wait and the exit code need; this
    // method must then close it.
    info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    // "runas" requests elevation. A declined prompt makes ShellExecuteExW fail, which gives false.
    info.lpVerb = u"runas";
    info.lpFile = helperPath.c_str();
    info.lpParameters = option.c_str();
    info.lpDirectory = nullptr;
    info.nShow = win::SW_SHOWNORMAL;
    if (!win::ShellExecuteExW(&info)) return false;
    // The launch succeeded but there is no process to wait for, so no exit code can be checked and
    // the launch counts as success.
    if (!info.hProcess) return true;
    const auto limit = static_cast<win::DWORD>(m_timings.elevatedRunLimit.count());
    if (win::WaitForSingleObject(info.hProcess, limit) != win::WAIT_OBJECT_0) {
        // The helper program is left to finish on its own.
        win::CloseHandle(info.hProcess);
        return false;
    }
    // Starts as a failure value, so an exit code that cannot be read does not pass for 0.
    win::DWORD exitCode = 1;
    win::GetExitCodeProcess(info.hProcess, &exitCode);
    win::CloseHandle(info.hProcess);
    return exitCode == 0;
}

bool HelperServiceControl::StartHelperServiceIfStopped() const {
    const ScHandle manager = OpenManager();
    if (!manager) return false;
    const ScHandle service =
        OpenHelperService(manager, win::SERVICE_START | win::SERVICE_QUERY_STATUS);
    if (!service) return false;
    win::DWORD state = 0;
    // A failed query or any state but running goes on to the start request, whose own result then
    // decides.
    if (QueryState(service.get(), state) && state == win::SERVICE_RUNNING) return true;
    // The service may have started since the query, so "already running" also counts as success.
    // True means the request was accepted, not that the service is up; RestartHelperServiceAndWait
    // does its own waiting.
    return win::StartServiceW(service.get(), 0, nullptr) ||
           win::GetLastError() == win::ERROR_SERVICE_ALREADY_RUNNING;
}

bool HelperServiceControl::RestartHelperServiceAndWait() const {
    {
        // The inner block closes the stop handles before the start opens its own.
        const ScHandle manager = OpenManager();
        if (!manager) return false;
        const ScHandle service =
            OpenHelperService(manager, win::SERVICE_STOP | win::SERVICE_QUERY_STATUS);
        // The last error tested here is the one OpenServiceW set, as nothing that could change it
        // runs in between.
        if (!service) {
            // A missing service goes on to the start, which then fails.
            if (win::GetLastError() != win::ERROR_SERVICE_DOES_NOT_EXIST) return false;
        } else {
            win::DWORD state = 0;
            // An unreadable state is treated as not stopped, leaving the stop request to decide.
            if (!QueryState(service.get(), state) || state != win::SERVICE_STOPPED) {
                win::SERVICE_STATUS status;
                // A service that stopped by itself after the query answers "not active", which
                // serves as well as a stop that was sent.
                const bool sent =
                    win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status) ||
                    win::GetLastError() == win::ERROR_SERVICE_NOT_ACTIVE;
                if (!sent || !WaitForServiceState(service.get(), win::SERVICE_STOPPED,
                                                  m_timings.serviceStateLimit)) {
                    return false;
                }
            }
        }
    }
    if (!StartHelperServiceIfStopped()) return false;
    const ScHandle manager = OpenManager();
    if (!manager) return false;
    const ScHandle service = OpenHelperService(manager, win::SERVICE_QUERY_STATUS);
    if (!service) return false;
    // Each wait has its own limit, so with the defaults a restart can spend about 16 seconds
    // waiting.
    return WaitForServiceState(service.get(), win::SERVICE_RUNNING, m_timings.serviceStateLimit);
}

bool HelperServiceControl::WaitForServiceState(win::SC_HANDLE service, win::DWORD wanted,
                                               std::chrono::milliseconds limit) const {
    // The tick count since system start is used, so changes to the wall clock neither shorten nor
    // stretch the wait.
    const win::ULONGLONG deadline =
        win::GetTickCount64() + static_cast<win::ULONGLONG>(limit.count());
    while (win::GetTickCount64() < deadline) {
        win::DWORD state = 0;
        // A failed query ends the wait at once instead of using up the limit.
        if (!QueryState(service, state)) return false;
        if (state == wanted) return true;
        // With the defaults of 8000 and 150 ms this allows at most 54 queries.
        std::this_thread::sleep_for(m_timings.serviceStatePoll);
    }
    return false;
}

}  // namespace zavro::runner
