/*
 * Simulates the Windows service manager on Linux: each service is a JSON record in the shared
 * machine state, and each running one is a detached process. Callers open a handle, and most calls
 * go through withService, which checks the handle's rights, settles the record against the real
 * process and then runs under sim::update. A start marks the record pending, spawns the process
 * and waits until its dispatcher has set the record's dispatcher flag. Controls travel over a
 * per-service Unix socket to that dispatcher, while the service reports its state back through
 * SetServiceStatus.
 */
#include "platform/win/services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sim/access_check.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"
#include "platform/sim/short_socket_path.h"
#include "platform/win/pipes.h"
#include "platform/win/process.h"

extern char** environ;

namespace zavro::win {

// What an SC_HANDLE points to. It holds the key instead of the record, so each call looks the
// service up again and notices when it has been deleted. The access bits are fixed at open time,
// so a later change of the service's list does not alter handles already open.
struct ScObject {
    bool manager = false;
    DWORD access = 0;
    std::string key;  // service name in lower case
};

// What a SERVICE_STATUS_HANDLE points to. The one instance handed out lives inside
// DispatcherState, so the service must not free it.
struct ServiceStatusObject {
    std::string key;
};

namespace {

namespace fs = std::filesystem;
using sim::Json;

// The limits bound every wait between manager and service. The poll step paces the start loop, and
// five of them, 50 ms, make one round of the dispatcher loop.
struct Timings {
    std::chrono::milliseconds startLimit{30000};    // dispatcher must connect within
    std::chrono::milliseconds controlLimit{30000};  // handler must return within
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds mainThreadGrace{3000};
};
const Timings kTimings;

// In the order read, write, execute, all: what each generic right stands for on a service.
// GENERIC_READ, for example, becomes the query, interrogate and enumerate rights plus
// READ_CONTROL.
constexpr DWORD kServiceMapping[4] = {READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                          SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS,
                                      READ_CONTROL | SERVICE_CHANGE_CONFIG,
                                      READ_CONTROL | SERVICE_START | SERVICE_STOP |
                                          SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
                                      SERVICE_ALL_ACCESS};
// Rights that only an administrator gets, whatever a service's list says.
constexpr DWORD kAdminServiceRights = SERVICE_CHANGE_CONFIG | DELETE | WRITE_DAC | WRITE_OWNER;
// Manager rights that need an elevated caller: everything except connecting, enumerating, reading
// the security and the lock status. With the Win32 values, 0xF003F loses 0x20015 and leaves
// 0xD002A, which still includes SC_MANAGER_CREATE_SERVICE.
constexpr DWORD kAdminManagerRights =
    SC_MANAGER_ALL_ACCESS &
    ~(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | READ_CONTROL | 0x10 /*lock status*/);

// The access list Windows gives a new service.
Json defaultDacl() {
    auto ace = [](DWORD mask, const char* sid) {
        return Json{{"type", ACCESS_ALLOWED_ACE_TYPE}, {"flags", 0}, {"mask", mask}, {"sid", sid}};
    };
    // Interactive and authenticated users get just these rights, so they can query a new service
    // but not start or stop it. LocalSystem adds start, stop and pause, and Administrators get
    // everything.
    const DWORD read = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                       SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
    return Json::array(
        {ace(read | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE, kSidLocalSystem),
         ace(SERVICE_ALL_ACCESS, kSidAdministrators), ace(read, kSidInteractive),
         ace(read, kSidAuthenticatedUsers)});
}

// Service names compare without case, so every lookup goes through this key. The lambda takes
// unsigned char because tolower is undefined for negative values, which the bytes of non-ASCII
// UTF-8 would be. A null name gives an empty key.
std::string lowerKey(LPCWSTR name) {
    std::string s = name ? WideToUtf8(name) : std::string();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Turns a null string into an empty one, so optional arguments can be stored without a check at
// each use.
WString text(LPCWSTR s) { return s ? WString(s, WideLength(s)) : WString(); }

// Folder of the per-service files: key.log takes the process's output and key.ctl is its control
// socket. Creation errors are dropped here and show up when a file in it is opened or bound.
fs::path serviceDir() {
    fs::path dir = sim::root() / "services";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

// The pointer leads into the state passed in, so it is good only inside the same sim::update call
// and until settle or an erase changes the services section.
Json* findService(Json& state, const std::string& key) {
    Json& services = sim::section(state, "services", false);
    auto it = services.find(key);
    return it == services.end() ? nullptr : &*it;
}

// A crash (the process ended without reporting stopped) counts as a failure: the failure
// actions pick the restart delay by the failure count, which starts over after the reset
// period without failures. The restart happens when the service is next looked at.
void scheduleRestart(Json& svc) {
    const std::uint64_t now = GetTickCount64();
    const Json fa = svc.value("failureActions", Json::object());
    const std::uint64_t reset = fa.value("resetPeriod", DWORD{0});
    std::uint64_t count = svc.value("failureCount", std::uint64_t{0});
    const std::uint64_t last = svc.value("lastFailureAt", std::uint64_t{0});
    // The reset period is in seconds and the tick count in milliseconds: with a period of 60, a
    // failure more than 60000 ms after the last one counts as the first again. INFINITE keeps the
    // count for good, and a zero `last` means there was no earlier failure.
    if (last && reset != INFINITE && now - last > reset * 1000) count = 0;
    svc["failureCount"] = ++count;
    svc["lastFailureAt"] = now;
    const Json actions = fa.value("actions", Json::array());
    if (actions.empty()) return;
    // Failures beyond the list repeat its last action. With two actions, failure 1 takes index 0,
    // failure 2 takes index 1, and failure 5 also takes min(5, 2) - 1 = 1. The count is at least 1
    // here and the list is not empty, so the index stays in range.
    const Json& action = actions[std::min<std::size_t>(count, actions.size()) - 1];
    if (action.value("type", 0) == SC_ACTION_RESTART)
        svc["restartAt"] = now + action.value("delay", DWORD{0});
}

// A service whose process is gone reads as stopped; one marked for deletion then goes.
bool settle(Json& state, const std::string& key) {
    // Must run inside sim::update, before the record is read, because nothing else notices that a
    // process has died. It returns false when there is no such service or when this call has just
    // erased it.
    Json* svc = findService(state, key);
    if (!svc) return false;
    const DWORD current = (*svc)["state"].get<DWORD>();
    if (current != SERVICE_STOPPED &&
        !sim::processAlive((*svc).value("pid", 0), (*svc).value("start", std::string()))) {
        // Before the process exists (start in progress) the record carries no pid yet.
        if ((*svc).value("pid", 0) != 0 || current != SERVICE_START_PENDING) {
            (*svc)["state"] = SERVICE_STOPPED;
            (*svc)["controlsAccepted"] = 0;
            (*svc)["pid"] = 0;
            (*svc)["dispatcher"] = false;
            // An exit code the service had already reported is kept; only 0 is replaced. A process
            // that dies while stop-pending is taken as having stopped, so it gets neither this
            // code nor a restart.
            if ((*svc)["win32ExitCode"].get<DWORD>() == 0 && current != SERVICE_STOP_PENDING)
                (*svc)["win32ExitCode"] = DWORD(1067);  // ERROR_PROCESS_ABORTED
            if (current != SERVICE_STOP_PENDING && !(*svc).value("deleted", false))
                scheduleRestart(*svc);
        }
    }
    // Also reached for a service that was already stopped, so a deletion mark set after the stop
    // takes effect at the next settle.
    if ((*svc)["state"].get<DWORD>() == SERVICE_STOPPED && (*svc).value("deleted", false)) {
        sim::section(state, "services", false).erase(key);
        return false;
    }
    // True guarantees that findService returns a record for this key within the same update, which
    // is why callers dereference it without a check.
    return true;
}

// Rejects null and manager handles alike, so a manager handle passed to a service call ends in
// ERROR_INVALID_HANDLE.
ScObject* asService(SC_HANDLE h) { return h && !h->manager ? h : nullptr; }

// Declared early because the status query above its definition triggers restarts.
void restartIfDue(const std::string& key);

// Common frame of the service calls: checks the handle and its rights, settles the record, then
// runs fn on it under the machine lock. fn returns 0 or a Win32 error, which becomes the last
// error. It must not keep the reference or wait for the service process, since that process needs
// the same lock to report its state.
template <class Fn>
BOOL withService(SC_HANDLE h, DWORD right, Fn&& fn) {
    ScObject* svc = asService(h);
    if (!svc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Every requested bit must be present. A `right` of 0 passes for any service handle.
    if ((svc->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    DWORD error = 0;
    sim::update([&](Json& state) {
        if (!settle(state, svc->key)) {
            error = ERROR_SERVICE_DOES_NOT_EXIST;
            return;
        }
        error = fn(*findService(state, svc->key));
    });
    if (error) {
        SetLastError(error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// Double fork: the service process belongs to no caller and outlives it.
// The process waits at `gate` until the manager has recorded it, so its dispatcher always
// finds itself in the machine state.
pid_t spawnDetached(const fs::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const fs::path& logFile,
                    const fs::path& workDir, int gate) {
    // The pointer arrays are built before the fork because the caller may have other threads: one
    // of them could hold the allocator's lock at the fork, and an allocation in the child would
    // then hang. The pointers refer to the strings in args and env, which outlive the exec or
    // exit.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Carries the pid of the grandchild back, which the caller cannot learn from its own fork.
    // Close-on-exec keeps the ends out of programs that other threads start meanwhile.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t middle = fork();
    if (middle < 0) return -1;
    if (middle == 0) {
        // A new session detaches the service from the caller's terminal, so a hang-up or Ctrl+C
        // there does not reach it.
        setsid();
        const pid_t service = fork();
        if (service == 0) {
            // Until the exec this process holds copies of every descriptor of the caller's
            // threads, a machine lock taken by one of them among them; kept through the wait at
            // the gate, it would hold that lock, and the caller opens the gate only after an
            // update under it.
            close_range(3, gate - 1, 0);
            // This range and the one before it leave the standard streams and the gate's read end.
            // The gate's write end has to go too: if the launching process dies before opening the
            // gate, the read below then sees end of file and the child exits instead of waiting
            // forever.
            close_range(gate + 1, ~0U, 0);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir(workDir.c_str()) != 0) (void)!chdir("/");
            char go = 0;
            // End of file or an error means that no manager recorded this process, so the program
            // is not run.
            if (::read(gate, &go, 1) != 1) _exit(127);
            // Marks the gate and the descriptors opened above for closing at the exec. They stay
            // usable until then, and the service starts with just 0, 1 and 2.
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        (void)!write(fds[1], &service, sizeof service);
        // _exit skips the exit handlers and stdio flushing copied from the caller, which would
        // otherwise run a second time here.
        _exit(0);
    }
    // The caller's own write end must be closed first, or the read would block forever if the
    // middle process ended without writing.
    close(fds[1]);
    pid_t service = -1;
    // A failed second fork arrives here as -1 as well, so the caller needs to test just one value.
    if (read(fds[0], &service, sizeof service) != sizeof service) service = -1;
    close(fds[0]);
    // Collects the middle process, which exits at once, so no zombie stays behind. The service
    // itself is no longer a child of the caller and cannot be waited for here.
    waitpid(middle, nullptr, 0);
    return service;
}

// --- Service side state of this process ---------------------------------------------------
struct DispatcherState {
    std::mutex mutex;
    std::condition_variable cv;
    std::string key;
    LPHANDLER_FUNCTION handler = nullptr;
    bool active = false;
    bool stopped = false;
    bool mainDone = false;
    ServiceStatusObject status;
};
DispatcherState& dispatcher() {
    // Allocated and left undestroyed on purpose: a detached service main may still lock the mutex
    // while the process runs its static destructors.
    static DispatcherState* d = new DispatcherState();
    return *d;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR, DWORD desiredAccess) {
    // A planned fault replaces the call's result, so error paths of the callers can be provoked.
    // The other calls that use takeFault pass the fault on in the same way, except StartServiceW.
    if (DWORD fault = sim::takeFault("OpenSCManagerW")) {
        SetLastError(fault);
        return nullptr;
    }
    // Only the local machine is simulated; any non-empty machine name is refused, while null and
    // "" mean this one.
    if (machineName && *machineName) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if ((desiredAccess & (kAdminManagerRights | GENERIC_WRITE | GENERIC_ALL)) &&
        !sim::callerIsPrivileged()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The rights are stored as requested, generic bits included. CreateServiceW therefore also
    // tests for GENERIC_WRITE and GENERIC_ALL.
    return new ScObject{true, desiredAccess, {}};
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (DWORD fault = sim::takeFault("OpenServiceW")) {
        SetLastError(fault);
        return nullptr;
    }
    const std::string key = lowerKey(serviceName);
    Json dacl;
    // Settling first lets a service that is marked for deletion and whose process has ended count
    // as missing. The list is copied out so that the access check runs after the update.
    bool found = sim::update([&](Json& state) {
        if (!settle(state, key)) return false;
        dacl = findService(state, key)->value("dacl", Json());
        return true;
    });
    if (!found) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    const bool admin = sim::callerIsPrivileged();
    // Two conditions must hold: the administrative rights need a privileged caller even when the
    // service's own list grants them, and the list has to allow everything requested.
    if (((desiredAccess & kAdminServiceRights) && !admin) ||
        !sim::daclAllows(dacl, desiredAccess, kServiceMapping, sim::callerSids())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // Stored with generic rights already expanded, because withService compares concrete bits: a
    // handle opened with GENERIC_READ has to pass a test for SERVICE_QUERY_STATUS.
    return new ScObject{false, sim::mapGenericRights(desiredAccess, kServiceMapping), key};
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD*,
                         LPCWSTR, LPCWSTR serviceStartName, LPCWSTR) {
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(manager->access & (SC_MANAGER_CREATE_SERVICE | GENERIC_ALL | GENERIC_WRITE))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (DWORD fault = sim::takeFault("CreateServiceW")) {
        SetLastError(fault);
        return nullptr;
    }
    const std::string key = lowerKey(serviceName);
    // The key becomes part of the log and socket file names, so a slash or backslash would lead
    // out of the services folder or name a folder that does not exist.
    if (key.empty() || key.find_first_of("/\\") != std::string::npos || !binaryPathName ||
        !*binaryPathName) {
        SetLastError(key.empty() ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD error = sim::update([&](Json& state) -> DWORD {
        // settle erases a deleted service whose process is gone, so its name is free again at
        // once. One that is still running keeps the name and gives
        // ERROR_SERVICE_MARKED_FOR_DELETE.
        if (settle(state, key))
            return findService(state, key)->value("deleted", false)
                       ? ERROR_SERVICE_MARKED_FOR_DELETE
                       : ERROR_SERVICE_EXISTS;
        // Check and insertion share one update, so two callers creating the same name cannot both
        // succeed. The creator's handle gets its rights from the request, without a check against
        // the new list.
        sim::section(state, "services", false)[key] = {
            {"name", WideToUtf8(text(serviceName))},
            {"displayName", WideToUtf8(displayName ? text(displayName) : text(serviceName))},
            {"type", serviceType},
            {"startType", startType},
            {"errorControl", errorControl},
            {"binaryPath", WideToUtf8(text(binaryPathName))},
            {"group", WideToUtf8(text(loadOrderGroup))},
            {"account", serviceStartName ? WideToUtf8(text(serviceStartName)) : "LocalSystem"},
            {"description", ""},
            {"dacl", defaultDacl()},
            {"failureActions",
             {{"resetPeriod", 0}, {"rebootMsg", ""}, {"command", ""}, {"actions", Json::array()}}},
            {"state", SERVICE_STOPPED},
            {"controlsAccepted", 0},
            {"win32ExitCode", 0},
            {"specificExitCode", 0},
            {"checkPoint", 0},
            {"waitHint", 0},
            {"pid", 0},
            {"start", ""},
            {"dispatcher", false},
            {"deleted", false}};
        return 0;
    });
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return new ScObject{false, desiredAccess == GENERIC_ALL ? SERVICE_ALL_ACCESS : desiredAccess,
                        key};
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD*, LPCWSTR,
                          LPCWSTR serviceStartName, LPCWSTR, LPCWSTR displayName) {
    // Null strings and SERVICE_NO_CHANGE keep the stored values, whereas an empty string
    // overwrites them. A running process is not touched; the new command line applies from the
    // next start.
    return withService(service, SERVICE_CHANGE_CONFIG, [&](Json& svc) -> DWORD {
        if (svc.value("deleted", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
        if (serviceType != SERVICE_NO_CHANGE) svc["type"] = serviceType;
        if (startType != SERVICE_NO_CHANGE) svc["startType"] = startType;
        if (errorControl != SERVICE_NO_CHANGE) svc["errorControl"] = errorControl;
        if (binaryPathName) svc["binaryPath"] = WideToUtf8(text(binaryPathName));
        if (loadOrderGroup) svc["group"] = WideToUtf8(text(loadOrderGroup));
        if (serviceStartName) svc["account"] = WideToUtf8(text(serviceStartName));
        if (displayName) svc["displayName"] = WideToUtf8(text(displayName));
        return 0;
    });
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void* info) {
    return withService(service, SERVICE_CHANGE_CONFIG, [&](Json& svc) -> DWORD {
        if (svc.value("deleted", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
        if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
            auto* d = static_cast<SERVICE_DESCRIPTIONW*>(info);
            // A null description keeps the old text, and an empty one clears it.
            if (d && d->lpDescription) svc["description"] = WideToUtf8(text(d->lpDescription));
            return 0;
        }
        if (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) return ERROR_INVALID_LEVEL;
        auto* fa = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        if (!fa) return ERROR_INVALID_PARAMETER;
        Json& stored = svc["failureActions"];
        if (fa->lpRebootMsg) stored["rebootMsg"] = WideToUtf8(text(fa->lpRebootMsg));
        if (fa->lpCommand) stored["command"] = WideToUtf8(text(fa->lpCommand));
        // Without an action list the actions and the reset period stay as they are.
        if (fa->lpsaActions || fa->cActions == 0) {
            stored["resetPeriod"] = fa->dwResetPeriod;
            Json actions = Json::array();
            for (DWORD i = 0; fa->lpsaActions && i < fa->cActions; ++i)
                actions.push_back(
                    {{"type", int(fa->lpsaActions[i].Type)}, {"delay", fa->lpsaActions[i].Delay}});
            stored["actions"] = actions;
        }
        return 0;
    });
}

BOOL SetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                              PSECURITY_DESCRIPTOR descriptor) {
    // Each part of the descriptor needs its own right on the handle, so a request for both the
    // list and the owner needs WRITE_DAC and WRITE_OWNER together.
    DWORD right = 0;
    if (information & DACL_SECURITY_INFORMATION) right |= WRITE_DAC;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        right |= WRITE_OWNER;
    if (!descriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return withService(service, right, [&](Json& svc) -> DWORD {
        if (information & DACL_SECURITY_INFORMATION) svc["dacl"] = sim::daclToJson(descriptor);
        return 0;
    });
}

namespace {
SERVICE_STATUS_PROCESS statusOf(const Json& svc) {
    SERVICE_STATUS_PROCESS s;
    s.dwServiceType = svc.value("type", SERVICE_WIN32_OWN_PROCESS);
    s.dwCurrentState = svc.value("state", SERVICE_STOPPED);
    s.dwControlsAccepted = svc.value("controlsAccepted", DWORD{0});
    s.dwWin32ExitCode = svc.value("win32ExitCode", DWORD{0});
    s.dwServiceSpecificExitCode = svc.value("specificExitCode", DWORD{0});
    s.dwCheckPoint = svc.value("checkPoint", DWORD{0});
    s.dwWaitHint = svc.value("waitHint", DWORD{0});
    // A stopped service reports no process, whatever pid the record still holds.
    s.dwProcessId = s.dwCurrentState == SERVICE_STOPPED ? 0 : svc.value("pid", DWORD{0});
    return s;
}

SERVICE_STATUS shortStatus(const SERVICE_STATUS_PROCESS& s) {
    return {s.dwServiceType,
            s.dwCurrentState,
            s.dwControlsAccepted,
            s.dwWin32ExitCode,
            s.dwServiceSpecificExitCode,
            s.dwCheckPoint,
            s.dwWaitHint};
}

// The status behind a handle; a service deleted since the handle was opened reads as stopped.
SERVICE_STATUS_PROCESS currentStatus(ScObject* svc) {
    // Filled in before the update, so these values stand when settle finds no record, including
    // when it erases the service in this very call.
    SERVICE_STATUS_PROCESS status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    sim::update([&](Json& state) {
        if (settle(state, svc->key)) status = statusOf(*findService(state, svc->key));
    });
    return status;
}
}  // namespace

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    ScObject* svc = asService(service);
    if (!svc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!(svc->access & SERVICE_QUERY_STATUS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (DWORD fault = sim::takeFault("QueryServiceStatusEx")) {
        SetLastError(fault);
        return 0;
    }
    // Queries are what drive the scheduled restarts, so this comes before the status is read and
    // the answer already shows the restarted service. It can take as long as a start, up to the 30
    // second limit. A call that just asks for the size triggers it too.
    restartIfDue(svc->key);
    // Set before the size check, so a caller can ask with a null buffer, allocate and call again.
    if (bytesNeeded) *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const SERVICE_STATUS_PROCESS status = currentStatus(svc);
    std::memcpy(buffer, &status, sizeof status);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    SERVICE_STATUS_PROCESS full;
    DWORD needed = 0;
    if (!status || !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<BYTE*>(&full), sizeof full, &needed))
        return 0;
    *status = shortStatus(full);
    return 1;
}

namespace {
// Lays out strings after a record in the caller's buffer.
struct BufferWriter {
    BYTE* base;
    size_t used;
    LPWSTR put(const WString& s) {
        auto* p = reinterpret_cast<LPWSTR>(base + used);
        std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
        used += (s.size() + 1) * sizeof(WCHAR);
        return p;
    }
};
}  // namespace

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufSize,
                         DWORD* bytesNeeded) {
    Json svc;
    // Copies the record out, so the conversions and the layout below run without the machine lock.
    if (!withService(service, SERVICE_QUERY_CONFIG, [&](Json& s) -> DWORD {
            svc = s;
            return 0;
        }))
        return 0;
    if (DWORD fault = sim::takeFault("QueryServiceConfigW")) {
        SetLastError(fault);
        return 0;
    }
    const WString binary = Utf8ToWide(svc.value("binaryPath", ""));
    const WString group = Utf8ToWide(svc.value("group", ""));
    const WString account = Utf8ToWide(svc.value("account", ""));
    const WString display = Utf8ToWide(svc.value("displayName", ""));
    const WString deps(1, u'\0');  // an empty double-NUL list
    // Four terminators for the plain strings, and the one NUL of deps plus its own terminator.
    // With 10 characters of path, no group, "LocalSystem" (11) and a display name of 4, that is 10
    // + 0 + 11 + 4 + 4 + 1 + 1 = 31 characters behind the struct. Any string added to the layout
    // has to be counted here too.
    const size_t needed =
        sizeof(QUERY_SERVICE_CONFIGW) +
        (binary.size() + group.size() + account.size() + display.size() + 4 + deps.size() + 1) *
            sizeof(WCHAR);
    if (bytesNeeded) *bytesNeeded = DWORD(needed);
    if (!config || bufSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    BufferWriter w{reinterpret_cast<BYTE*>(config), sizeof(QUERY_SERVICE_CONFIGW)};
    config->dwServiceType = svc.value("type", DWORD{0});
    config->dwStartType = svc.value("startType", DWORD{0});
    config->dwErrorControl = svc.value("errorControl", DWORD{0});
    config->dwTagId = 0;
    config->lpBinaryPathName = w.put(binary);
    config->lpLoadOrderGroup = w.put(group);
    config->lpDependencies = w.put(deps);
    config->lpServiceStartName = w.put(account);
    config->lpDisplayName = w.put(display);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    Json svc;
    if (!withService(service, SERVICE_QUERY_CONFIG, [&](Json& s) -> DWORD {
            svc = s;
            return 0;
        }))
        return 0;
    if (infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    const Json fa = svc.value("failureActions", Json::object());
    const Json actions = fa.value("actions", Json::array());
    const WString reboot = Utf8ToWide(fa.value("rebootMsg", ""));
    const WString command = Utf8ToWide(fa.value("command", ""));
    // The layout is struct, action array, then the two strings, where the 2 counts their
    // terminators. The actions come before the text because they need the stricter alignment,
    // which strings of odd length would spoil.
    const size_t needed = sizeof(SERVICE_FAILURE_ACTIONSW) + actions.size() * sizeof(SC_ACTION) +
                          (reboot.size() + command.size() + 2) * sizeof(WCHAR);
    if (bytesNeeded) *bytesNeeded = DWORD(needed);
    if (!buffer || bufSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    auto* out = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    out->dwResetPeriod = fa.value("resetPeriod", DWORD{0});
    out->cActions = DWORD(actions.size());
    out->lpsaActions = reinterpret_cast<SC_ACTION*>(buffer + sizeof(SERVICE_FAILURE_ACTIONSW));
    for (size_t i = 0; i < actions.size(); ++i)
        out->lpsaActions[i] = {SC_ACTION_TYPE(actions[i].value("type", 0)),
                               actions[i].value("delay", DWORD{0})};
    BufferWriter w{buffer, sizeof(SERVICE_FAILURE_ACTIONSW) + actions.size() * sizeof(SC_ACTION)};
    out->lpRebootMsg = w.put(reboot);
    out->lpCommand = w.put(command);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

namespace {
// Runs the registered command line of a service already marked start-pending; 0 once the
// process has connected to the manager.
DWORD launch(const std::string& key, const Json& record) {
    // Writing the stopped state first makes settle see a service that has already ended, so this
    // path neither counts a crash nor schedules a restart. settle still erases the service if it
    // was deleted during the start.
    auto fail = [&](DWORD code) {
        sim::update([&](Json& state) {
            if (Json* s = findService(state, key)) {
                (*s)["state"] = SERVICE_STOPPED;
                (*s)["pid"] = 0;
            }
            settle(state, key);
        });
        return code;
    };

    const WString line = Utf8ToWide(record.value("binaryPath", ""));
    const std::vector<WString> args = CommandLineToArgv(line);
    const fs::path program = args.empty() ? fs::path() : sim::toHostPath(args.front());
    std::error_code ec;
    if (program.empty() || !fs::is_regular_file(program, ec)) return fail(ERROR_FILE_NOT_FOUND);
    std::vector<std::string> argv;
    for (const WString& a : args) argv.push_back(WideToUtf8(a));
    std::vector<std::string> env;
    // The caller's own simulation variables are dropped and the service's set instead, since a
    // second entry of the same name would leave it open which one getenv finds. ZAVRO_SIM_SERVICE
    // is how the dispatcher learns its key.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ZAVRO_SIM_", 0) != 0) env.emplace_back(*e);
    env.push_back("ZAVRO_SIM_ROOT=" + sim::root().string());
    env.push_back("ZAVRO_SIM_SERVICE=" + key);
    env.push_back("ZAVRO_SIM_ACCOUNT=SYSTEM");
    env.push_back("ZAVRO_SIM_ELEVATED=1");
    env.push_back("ZAVRO_SIM_CMDLINE=" + WideToUtf8(line));
    fs::path workDir = sim::toHostPath(std::u16string(sim::kSystemFolder));
    if (workDir.empty() || !fs::is_directory(workDir, ec)) workDir = sim::root();
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
    const pid_t pid =
        spawnDetached(program, argv, env, serviceDir() / (key + ".log"), workDir, gate[0]);
    ::close(gate[0]);
    // Closing the write end without a byte makes any process still waiting at the gate exit.
    if (pid <= 0) {
        ::close(gate[1]);
        return fail(ERROR_ACCESS_DENIED);
    }
    // Stored beside the pid and given to processAlive with it, so an unrelated process that later
    // gets the same pid can be told apart.
    const std::string start = sim::processStartTime(pid);
    sim::update([&](Json& state) {
        if (Json* s = findService(state, key)) {
            (*s)["pid"] = pid;
            (*s)["start"] = start;
        }
    });
    // Opened after the update above, because the dispatcher compares its own pid with the record
    // and refuses to run when they differ.
    const char go = 1;
    (void)!::write(gate[1], &go, 1);
    ::close(gate[1]);
    // As on Windows, the start returns once the process has connected to the manager.
    const auto deadline = std::chrono::steady_clock::now() + kTimings.startLimit;
    // Reads snapshots until the dispatcher flag appears. The flag is tested before the process and
    // the deadline, so a connection seen in the last round still counts as a start.
    for (;;) {
        const Json state = sim::snapshot();
        const Json services = state.value("services", Json::object());
        const auto it = services.find(key);
        if (it != services.end() && it->value("dispatcher", false)) break;
        if (!sim::processAlive(pid, start)) return fail(1067);  // ERROR_PROCESS_ABORTED
        // The process is killed before the record turns to stopped, so it cannot connect late to a
        // service that reads as not running.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        std::this_thread::sleep_for(kTimings.poll);
    }
    return DWORD(0);
}

// The restart that the failure actions scheduled, once due.
void restartIfDue(const std::string& key) {
    Json record;
    // Taking restartAt away and marking the service pending happen in one update, so of several
    // processes querying at once just one performs the restart. A service that was started by hand
    // or is not yet due is left alone.
    const bool due = sim::update([&](Json& state) {
        if (!settle(state, key)) return false;
        Json& s = *findService(state, key);
        if (!s.contains("restartAt") || s["state"].get<DWORD>() != SERVICE_STOPPED ||
            GetTickCount64() < s["restartAt"].get<std::uint64_t>())
            return false;
        s.erase("restartAt");
        s["state"] = SERVICE_START_PENDING;
        s["controlsAccepted"] = 0;
        s["win32ExitCode"] = 0;
        s["pid"] = 0;
        s["start"] = "";
        s["dispatcher"] = false;
        record = s;
        return true;
    });
    // The result is dropped: the caller asked for the status, and a failed restart shows there as
    // stopped.
    if (due) launch(key, record);
}
}  // namespace

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
    ScObject* svc = asService(service);
    // Consumed only when the handle could really start the service. Whatever code was planned, the
    // caller sees the timeout of a service that did not connect.
    if (svc && (svc->access & SERVICE_START) && sim::takeFault("StartServiceW") != 0) {
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return 0;
    }
    Json record;
    // The stopped check and the change to pending are one step, so a second starter gets
    // ERROR_SERVICE_ALREADY_RUNNING while the first still waits. Dropping restartAt keeps a
    // scheduled restart from firing after this start.
    if (!withService(service, SERVICE_START, [&](Json& s) -> DWORD {
            if (s.value("deleted", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
            if (s.value("startType", DWORD{0}) == SERVICE_DISABLED) return 1058;
            if (s["state"].get<DWORD>() != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
            s["state"] = SERVICE_START_PENDING;
            s["controlsAccepted"] = 0;
            s["win32ExitCode"] = 0;
            s["pid"] = 0;
            s["start"] = "";
            s["dispatcher"] = false;
            s.erase("restartAt");
            record = s;
            return 0;
        }))
        return 0;
    // svc is not null here, since withService has already failed for any other handle.
    if (DWORD error = launch(svc->key, record)) {
        SetLastError(error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    // Codes 128 to 255 are the service's own and keep this right; the known controls replace it
    // below. Shutdown, 6 to 127 and anything above 255 are refused before the handle is looked at.
    DWORD right = SERVICE_USER_DEFINED_CONTROL;
    if (control == SERVICE_CONTROL_STOP) right = SERVICE_STOP;
    if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        right = SERVICE_PAUSE_CONTINUE;
    if (control == SERVICE_CONTROL_INTERROGATE) right = SERVICE_INTERROGATE;
    if (control == SERVICE_CONTROL_SHUTDOWN || (control > 5 && control < 128) || control > 255) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return 0;
    }
    Json record;
    // Only checks whether the control can be delivered. The sending happens after the update,
    // because the handler usually calls SetServiceStatus, which needs the lock, and would
    // otherwise block until the wait below times out.
    if (!withService(service, right, [&](Json& s) -> DWORD {
            record = s;
            const DWORD state = s["state"].get<DWORD>();
            if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
            if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                !s.value("dispatcher", false))
                return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            const DWORD accepted = s.value("controlsAccepted", DWORD{0});
            if (control == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP))
                return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            if ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE))
                return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            return 0;
        }))
        return 0;
    ScObject* svc = asService(service);
    // Sequenced packets keep message boundaries, so the dispatcher receives the whole DWORD in one
    // read or nothing.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sim::ShortSocketPath path(serviceDir(), svc->key + ".ctl");
    // MSG_NOSIGNAL turns a vanished dispatcher into an error return; a plain send would kill the
    // caller with SIGPIPE.
    bool delivered = ::connect(fd, path.sa(), path.size()) == 0 &&
                     ::send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control;
    if (delivered) {
        pollfd p{fd, POLLIN, 0};
        char ack = 0;
        // The acknowledgement comes after the handler has returned, so a hanging handler runs into
        // the 30 second limit. A dispatcher that exits closes the connection, recv returns 0, and
        // that also counts as not delivered.
        delivered =
            ::poll(&p, 1, int(kTimings.controlLimit.count())) == 1 && ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    if (!delivered) {
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return 0;
    }
    // Read after the acknowledgement, so it includes what the handler reported, for example
    // stop-pending. If the service has stopped and gone by now, it reads as stopped.
    if (status) {
        *status = shortStatus(currentStatus(svc));
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL DeleteService(SC_HANDLE service) {
    return withService(service, DELETE,
                       [&](Json& s) -> DWORD {
                           // withService settles before this runs, so a deleted record seen here
                           // belongs to a service that has not stopped yet.
                           if (s.value("deleted", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
                           s["deleted"] = true;  // goes now when stopped, else once it stops
                           return 0;
                       }) &&
           (sim::update([&](Json& state) { settle(state, service->key); }), 1);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Frees the handle and nothing else; the service and its process carry on.
    delete handle;
    return 1;
}

// --- Service side --------------------------------------------------------------------------

namespace {

// A new process of the same service may have bound the path already (a start right after the
// stop): only the socket this process bound goes. Not through sim::update(), which would create
// the machine again if it was removed meanwhile (a test's temporary root) - it must stay gone.
void removeOwnSocket(const fs::path& machineRoot, const fs::path& socket,
                     const struct stat& bound) {
    // Opened without O_CREAT, so a removed machine gives an error here and nothing is created in
    // its place.
    const int lockFd = ::open((machineRoot / "machine.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd < 0) return;
    // Repeats when a signal interrupts the wait. Holding the lock keeps another process from
    // replacing the socket between the comparison and the unlink, because binding happens under it
    // as well.
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat now {};
    if (::stat(socket.c_str(), &now) == 0 && now.st_dev == bound.st_dev &&
        now.st_ino == bound.st_ino)
        ::unlink(socket.c_str());
    ::close(lockFd);
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    const char* env = std::getenv("ZAVRO_SIM_SERVICE");
    const std::string key = env ? env : "";
    const pid_t self = ::getpid();
    // The process counts as the service only if the manager recorded its pid. A program started by
    // hand, or one that merely inherited the variable, gets the usual connect error.
    const bool ours = !key.empty() && sim::update([&](Json& state) {
        Json* s = findService(state, key);
        return s && s->value("pid", 0) == self;
    });
    if (!table || !table[0].lpServiceProc || !ours) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return 0;
    }
    DispatcherState& d = dispatcher();
    {
        // Set before the service main starts, because RegisterServiceCtrlHandlerW refuses until
        // active is true and the key matches.
        std::lock_guard lock(d.mutex);
        d.key = key;
        d.status.key = key;
        d.active = true;
    }
    int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const fs::path controlSocket = serviceDir() / (key + ".ctl");
    // Bound under the machine lock, which an ending process of the same service also takes to
    // remove the socket only while it is still the one it bound (the inode tells).
    struct stat bound {};
    const bool listening = sim::update([&](Json& state) {
        std::error_code ec;
        // bind fails on an existing path, and a killed process leaves its socket file behind.
        fs::remove(controlSocket, ec);
        sim::ShortSocketPath path(serviceDir(), key + ".ctl");
        // The socket's device and inode are taken while the lock is still held, so they belong to
        // this socket and not to a later one at the same path.
        if (::bind(listenFd, path.sa(), path.size()) != 0 || ::listen(listenFd, 8) != 0 ||
            ::stat(controlSocket.c_str(), &bound) != 0)
            return false;
        // Set after listen has succeeded: launch returns on this flag, and a control sent right
        // afterwards must find a socket to connect to.
        if (Json* s = findService(state, key)) (*s)["dispatcher"] = true;
        return true;
    });
    if (!listening) {
        ::close(listenFd);
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return 0;
    }
    const fs::path machineRoot = sim::root();
    std::error_code rootError;
    // The service main gets its own thread, since this one serves controls until the stop. The
    // table entry is copied into the thread, and the name is copied because argv wants writable
    // text. The argument list holds just the service name.
    std::thread main([entry = table[0]] {
        WString name = entry.lpServiceName
                           ? WString(entry.lpServiceName, WideLength(entry.lpServiceName))
                           : WString();
        LPWSTR argv[] = {name.data(), nullptr};
        entry.lpServiceProc(1, argv);
        DispatcherState& d = dispatcher();
        // Sets the flag under the mutex, so the wait at the end of the dispatcher cannot miss the
        // notification.
        std::lock_guard lock(d.mutex);
        d.mainDone = true;
        d.cv.notify_all();
    });
    // Runs until SetServiceStatus reports stopped, not until the service main returns. Each round
    // waits at most 50 ms, which bounds how late a stop or a removed machine is noticed.
    for (;;) {
        {
            std::lock_guard lock(d.mutex);
            if (d.stopped) break;
        }
        // A machine that was removed (a test's temporary root) runs no services any more.
        if (!fs::exists(machineRoot, rootError)) std::_Exit(0);
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, int(kTimings.poll.count() * 5)) != 1) continue;
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        DWORD control = 0;
        if (::recv(c, &control, sizeof control, 0) == sizeof control) {
            LPHANDLER_FUNCTION handler;
            {
                std::lock_guard lock(d.mutex);
                // Copied under the lock but called without it: a handler that reports stopped
                // locks the same mutex in SetServiceStatus and would deadlock. Handlers run one at
                // a time on this thread, so a slow one delays the next control.
                handler = d.handler;
            }
            if (handler) handler(control);
            const char ack = 1;
            ::send(c, &ack, 1, MSG_NOSIGNAL);
        }
        ::close(c);
    }
    // Closed only after the check: a closed and replaced socket frees its inode number, which the
    // next process's socket can take, and the check would then remove that one.
    removeOwnSocket(machineRoot, controlSocket, bound);
    ::close(listenFd);
    bool mainDone = false;
    {
        std::unique_lock lock(d.mutex);
        // Gives the service main 3 seconds to return after the stop was reported. The flag is
        // copied out under the lock, and the choice between join and detach relies on that copy.
        mainDone = d.cv.wait_for(lock, kTimings.mainThreadGrace, [&] { return d.mainDone; });
        d.active = false;
    }
    // A service main that outlives its stop report is left to the process's end.
    if (mainDone)
        main.join();
    else
        main.detach();
    SetLastError(ERROR_SUCCESS);
    return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
    DispatcherState& d = dispatcher();
    std::lock_guard lock(d.mutex);
    // Works only inside a running dispatcher and for its own service name, compared without case.
    // Registering again replaces the handler for the next control.
    if (!d.active || lowerKey(serviceName) != d.key || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    d.handler = handler;
    return &d.status;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status) {
    if (!statusHandle || !status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::string key = statusHandle->key;
    sim::update([&](Json& state) {
        Json* s = findService(state, key);
        // A record that is gone is not an error: the call still succeeds and, on a stop report,
        // still ends the dispatcher.
        if (!s) return;
        (*s)["state"] = status->dwCurrentState;
        (*s)["controlsAccepted"] = status->dwControlsAccepted;
        (*s)["win32ExitCode"] = status->dwWin32ExitCode;
        (*s)["specificExitCode"] = status->dwServiceSpecificExitCode;
        (*s)["checkPoint"] = status->dwCheckPoint;
        (*s)["waitHint"] = status->dwWaitHint;
        // Clearing the pid here marks an orderly end: later settles see a stopped service and do
        // not count the exit as a crash. The settle call then erases the service if it was marked
        // for deletion while running.
        if (status->dwCurrentState == SERVICE_STOPPED) {
            (*s)["pid"] = 0;
            (*s)["dispatcher"] = false;
            settle(state, key);
        }
    });
    // Comes after the record is written: the dispatcher may return and the process end as soon as
    // this flag is seen, and an exit before the update would look like a crash and could schedule
    // a restart.
    if (status->dwCurrentState == SERVICE_STOPPED) {
        DispatcherState& d = dispatcher();
        std::lock_guard lock(d.mutex);
        d.stopped = true;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

}  // namespace zavro::win
