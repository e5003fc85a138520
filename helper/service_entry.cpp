/*
 * Runs the helper as a Windows service and shuts it down before an update. HelperServiceMain
 * resets the network state, starts a pipe server thread and a watchdog thread, and sleeps until
 * the shared stop event is signalled, which the control handler does on a stop request. It then
 * undoes the app policy, stops xray and gives each thread a limited time to end. Because a thread
 * may outlast that limit, whatever the threads use is either shared with them or never deleted.
 * ShutdownForUpdate works from outside: it sends commands over the pipe, stops the service and
 * repeats the cleanup locally.
 */
#include "helper/service_entry.h"

#include <iostream>
#include <memory>
#include <thread>

#include "helper/bypass_route_journal.h"
#include "helper/command_dispatcher.h"
#include "helper/idle_watchdog.h"
#include "helper/network_reset.h"
#include "helper/pipe_protocol.h"
#include "helper/pipe_server.h"
#include "helper/wfp_filters.h"
#include "helper/xray_host.h"
#include "platform/win/pipes.h"
#include "platform/win/process_query.h"

namespace zavro::helper {

namespace {

// A thread whose end can be awaited with a time limit; one that does not end is left behind.
class ServiceThread {
public:
    template <class Body>
    explicit ServiceThread(Body body) : m_done(std::make_shared<StopEvent>()) {
        // The thread holds its own reference to the event, so it can still signal after a detach,
        // when this object is gone.
        auto done = m_done;
        m_thread = std::thread([body = std::move(body), done]() mutable {
            body();
            done->Signal();
        });
    }
    // Must be called once before destruction, since destroying a std::thread that is still
    // joinable ends the process. After the signal only the thread's last few instructions remain,
    // so join returns promptly.
    void JoinWithin(std::chrono::milliseconds limit) {
        if (m_done->WaitFor(limit)) {
            m_thread.join();
        } else {
            m_thread.detach();
        }
    }

private:
    std::shared_ptr<StopEvent> m_done;
    std::thread m_thread;
};

// The service's process-wide state.
struct ServiceState {
    win::SERVICE_STATUS_HANDLE statusHandle = nullptr;
    win::SERVICE_STATUS status;
    std::mutex statusMutex;
    // Guards stopEvent. The control handler takes statusMutex while holding this one, so code
    // holding statusMutex must not take eventMutex.
    std::mutex eventMutex;
    StopEvent* stopEvent = nullptr;  // exists from the creation to the end of the main
};

ServiceState& State() {
    static ServiceState state;
    return state;
}

// Process-wide, living until the process ends (the library stays loaded).
XrayHost& ServiceXrayHost() {
    // Deliberately never deleted: a thread detached after the stop may still use it. The same
    // holds for the journal and the policy below.
    static XrayHost* host = new XrayHost();
    return *host;
}

BypassRouteJournal& ServiceBypassJournal() {
    static BypassRouteJournal* journal = new BypassRouteJournal();
    return *journal;
}

AppPolicyState& ServiceAppPolicy() {
    static AppPolicyState* policy = new AppPolicyState();
    return *policy;
}

// Needs statusHandle to be set first. The mutex keeps reports from the service main and the
// control handler from mixing their fields.
void ReportStatus(win::DWORD currentState, win::DWORD controlsAccepted, win::DWORD exitCode) {
    ServiceState& state = State();
    std::lock_guard lock(state.statusMutex);
    state.status.dwServiceType = win::SERVICE_WIN32_OWN_PROCESS;
    state.status.dwCurrentState = currentState;
    state.status.dwControlsAccepted = controlsAccepted;
    state.status.dwWin32ExitCode = exitCode;
    state.status.dwServiceSpecificExitCode = 0;
    state.status.dwCheckPoint = 0;
    state.status.dwWaitHint = 0;
    win::SetServiceStatus(state.statusHandle, &state.status);
}

}  // namespace

// Returns a mutable reference without a lock, so changes belong before the service threads or a
// stop begin.
ServiceTimings& ServiceTimingsInUse() {
    static ServiceTimings timings;
    return timings;
}

void HelperServiceControlHandler(win::DWORD control) {
    if (control != win::SERVICE_CONTROL_STOP) return;
    ServiceState& state = State();
    std::lock_guard lock(state.eventMutex);
    // A stop that arrives before the event is published or after it is withdrawn is ignored.
    if (state.stopEvent == nullptr) return;
    // Reported before the signal and under eventMutex. The service main needs that mutex before it
    // reports SERVICE_STOPPED, so the pending state cannot overwrite the final one.
    ReportStatus(win::SERVICE_STOP_PENDING, 0, 0);
    state.stopEvent->Signal();
}

void HelperServiceMain(win::DWORD, win::LPWSTR*) {
    ServiceState& state = State();
    state.statusHandle =
        win::RegisterServiceCtrlHandlerW(kHelperServiceName, HelperServiceControlHandler);
    if (state.statusHandle == nullptr) return;
    ReportStatus(win::SERVICE_START_PENDING, 0, 0);

    XrayHost& xray = ServiceXrayHost();
    AppPolicyState& policy = ServiceAppPolicy();
    // Shared with the threads: one left running after the stop still finds them.
    struct Run {
        explicit Run(DispatcherContext context) : dispatcher(std::move(context)) {}
        StopEvent stop;
        DispatcherContext dispatcher;
    };
    BypassRouteJournal& journal = ServiceBypassJournal();
    // The third member stays at its default. The references to xray and policy remain valid
    // because those objects are never deleted.
    auto run = std::make_shared<Run>(DispatcherContext{xray, policy, {}, &journal});
    {
        // Published before SERVICE_RUNNING announces that stops are accepted, so an accepted stop
        // finds its event.
        std::lock_guard lock(state.eventMutex);
        state.stopEvent = &run->stop;
    }
    {
        // Every start begins from a clean network state, without the bypass routes a crashed
        // run left behind.
        std::lock_guard lock(NetworkStateLock());
        ResetNetworkState(policy, &journal);
    }

    ServiceThread pipeThread([run] {
        PipeServerContext server{run->dispatcher, [run] { return run->stop.IsSignalled(); }};
        RunPipeServer(server);
    });
    ServiceThread watchdogThread([run, &xray, &policy] {
        IdleWatchdogContext watchdog{
            xray, run->stop, [&policy] { ResetNetworkState(policy); }, {}, {}};
        IdleWatchdogThread(watchdog);
    });

    ReportStatus(win::SERVICE_RUNNING, win::SERVICE_ACCEPT_STOP, 0);
    run->stop.Wait();

    {
        std::lock_guard lock(NetworkStateLock());
        // The error detail is discarded, because the stop goes on whatever the removal reports.
        uint32_t ignored = 0;
        policy.RemoveAppPolicy(ignored);
        xray.StopXrayCore();
    }

    // Wakes the pipe server if it waits for a client.
    win::HANDLE wake = win::CreateFileW(kHelperPipeName, win::GENERIC_WRITE, 0, nullptr,
                                        win::OPEN_EXISTING, 0, nullptr);
    // Closing without writing makes the server's ReadFile fail, so no command runs and its loop
    // reaches the stop check.
    if (wake != win::INVALID_HANDLE_VALUE) win::CloseHandle(wake);
    // The limits apply one after the other: with the default of 3000 ms the two joins take at most
    // about 6 seconds.
    pipeThread.JoinWithin(ServiceTimingsInUse().threadJoinLimit);
    watchdogThread.JoinWithin(ServiceTimingsInUse().threadJoinLimit);

    {
        // Withdrawn while `run` is still alive, so the handler never signals a destroyed event.
        std::lock_guard lock(state.eventMutex);
        state.stopEvent = nullptr;
    }
    ReportStatus(win::SERVICE_STOPPED, 0, 0);
}

bool RunHelperServiceDispatcher() {
    // The service table takes a non-const name pointer, hence the local copy. It stays alive
    // because the dispatcher call blocks until the service has stopped.
    WString name = kHelperServiceName;
    const win::SERVICE_TABLE_ENTRYW table[] = {{name.data(), HelperServiceMain},
                                               {nullptr, nullptr}};
    return win::StartServiceCtrlDispatcherW(table) != 0;
}

void StopServiceAndWait(win::SC_HANDLE service) {
    // The process may still hold its program for a moment after it reports stopped; an update
    // copying over it then would fail, so its end is awaited too, within the same budget.
    win::HANDLE process = nullptr;
    win::SERVICE_STATUS_PROCESS before;
    win::DWORD needed = 0;
    // The process id is read before the stop control, since a stopped service reports 0.
    if (win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<win::BYTE*>(&before), sizeof(before), &needed) &&
        before.dwProcessId != 0) {
        process = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, 0, before.dwProcessId);
    }

    win::SERVICE_STATUS status;
    // The result is not checked: if the service is already stopped, the first query below ends the
    // loop.
    win::ControlService(service, win::SERVICE_CONTROL_STOP, &status);
    const ServiceTimings& timings = ServiceTimingsInUse();
    int poll = 0;
    // With the defaults the pauses add up to 50 * 200 ms = 10 seconds. A failed query also ends
    // the loop, so callers must check the state themselves.
    for (; poll < timings.stopPolls; ++poll) {
        win::SERVICE_STATUS_PROCESS current;
        if (!win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                       reinterpret_cast<win::BYTE*>(&current), sizeof(current),
                                       &needed) ||
            current.dwCurrentState == win::SERVICE_STOPPED) {
            break;
        }
        std::this_thread::sleep_for(timings.stopPollPause);
    }
    if (process != nullptr) {
        const auto left = timings.stopPollPause * (timings.stopPolls - poll);
        win::WaitForSingleObject(process, static_cast<win::DWORD>(left.count()));
        win::CloseHandle(process);
    }
}

bool ShutdownForUpdate() {
    // Sent first, while the service can still answer. The replies are ignored because the local
    // reset below covers a helper that does not respond.
    SendHelperCommand(u"stopXray");
    SendHelperCommand(u"removeAppBypassPolicy");
    SendHelperCommand(u"cleanup");

    bool stopped = false;
    if (win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT)) {
        win::SC_HANDLE service = win::OpenServiceW(manager, kHelperServiceName,
                                                   win::SERVICE_STOP | win::SERVICE_QUERY_STATUS);
        if (service == nullptr) {
            // A service that was never installed counts as stopped; any other open error, like a
            // failed manager open, leaves `stopped` false.
            stopped = win::GetLastError() == win::ERROR_SERVICE_DOES_NOT_EXIST;
        } else {
            StopServiceAndWait(service);
            // StopServiceAndWait returns nothing and may simply have run out of polls, so the
            // state is queried again.
            win::SERVICE_STATUS_PROCESS process;
            win::DWORD needed = 0;
            stopped = win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                                reinterpret_cast<win::BYTE*>(&process),
                                                sizeof(process), &needed) &&
                      process.dwCurrentState == win::SERVICE_STOPPED;
            win::CloseServiceHandle(service);
        }
        win::CloseServiceHandle(manager);
    }

    AppPolicyState localPolicy;
    const uint32_t cleanup = ResetNetworkState(localPolicy);
    // These two codes mean there was nothing to clean up, so they count as success.
    const bool clean =
        cleanup == 0 || cleanup == win::ERROR_SERVICE_NOT_ACTIVE || cleanup == win::ERROR_NOT_FOUND;
    if (!clean) std::cerr << "Update cleanup failed: " << cleanup << std::endl;
    if (!stopped) {
        std::cerr << "Failed to stop " << WideToUtf8(kHelperDisplayName) << std::endl;
        return false;
    }
    return clean;
}

}  // namespace zavro::helper
