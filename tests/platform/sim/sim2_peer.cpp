// A second process for the simulated machine's tests: pipe client or server, service, and
// whatever else a test needs on the other side. Plain C++, linked like the helper.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/sim/machine.h"
#include "platform/win/pipes.h"
#include "platform/win/services.h"
#include "platform/win/user_objects.h"
#include "platform/win/wfp.h"

using namespace zavro::win;

namespace {

// Each argument is one connection; its comma-separated sizes are messages, each followed by a
// read of the reply. Prints "reply <n> <text>" or "fail <step> <code>" per message.
int pipeClient(const std::string& name, const std::vector<std::string>& connections) {
    const WString pipe = Utf8ToWide(name);
    for (const std::string& conn : connections) {
        // A pipe that stays busy or absent for 1500 ms costs only this connection. The loop goes
        // on with the next argument and the program still ends with 0, so a test has to read the
        // printed lines, not the exit code.
        if (!WaitNamedPipeW(pipe.c_str(), 1500)) {
            std::cout << "fail wait " << GetLastError() << std::endl;
            continue;
        }
        HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::cout << "fail open " << GetLastError() << std::endl;
            continue;
        }
        // A client handle starts in byte mode. In message mode one ReadFile returns at most one
        // message, which keeps each reply paired with its request.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
        std::stringstream sizes(conn);
        std::string item;
        // "5,30" sends "abcde" and then 30 letters that run through the alphabet once and end in
        // "abcd". An empty argument connects and closes without sending.
        while (std::getline(sizes, item, ',')) {
            std::string message(std::stoul(item), 'x');
            // The repeating alphabet makes a cut or shifted echo show up in the printed reply,
            // which a run of one letter would not.
            for (size_t i = 0; i < message.size(); ++i) message[i] = char('a' + i % 26);
            DWORD written = 0;
            if (!WriteFile(h, message.data(), DWORD(message.size()), &written, nullptr)) {
                std::cout << "fail write " << GetLastError() << std::endl;
                // This leaves only the message loop, so the handle is still closed below before
                // the next connection opens.
                break;
            }
            std::vector<char> reply(262144, 0);
            DWORD got = 0;
            // A reply longer than the 262142 bytes asked for makes the read fail, and it is
            // printed as a failed read, not as a shortened reply.
            if (!ReadFile(h, reply.data(), 262142, &got, nullptr)) {
                std::cout << "fail read " << GetLastError() << std::endl;
                break;
            }
            std::cout << "reply " << got << " " << std::string(reply.data(), got) << std::endl;
        }
        CloseHandle(h);
    }
    return 0;
}

// Holds one instance of the pipe open until killed.
int pipeServer(const std::string& name) {
    const WString pipe = Utf8ToWide(name);
    HANDLE h = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0x40000, 0x40000, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    // Printed only once the pipe exists, and endl flushes it, so a parent that has read this line
    // can connect at once.
    std::cout << "ready" << std::endl;
    for (;;) pause();
}

// A service shaped like the helper's: start pending, running with stop accepted, stopped on
// the stop control. Notes what it saw in <root>/<name>.peer.json.
std::string g_serviceName;
SERVICE_STATUS_HANDLE g_status = nullptr;
// Held by the handler while it changes g_controls, g_stop and g_lingered, and by serviceMain while
// it waits for the stop.
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stop = false;
std::vector<DWORD> g_controls;

void report(DWORD state, DWORD accepted) {
    SERVICE_STATUS s;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = accepted;
    SetServiceStatus(g_status, &s);
}

// Each call replaces the file, so it holds the latest event together with the controls received so
// far. After an ordinary stop it reads "stopped" with controls [1].
void note(const char* event) {
    zavro::sim::Json j = {{"event", event},
                          {"pid", getpid()},
                          {"elevated", zavro::sim::isElevated()},
                          {"controls", g_controls}};
    // The stream is a temporary, so the file is written out and closed before the next statement
    // reports a new state.
    std::ofstream(zavro::sim::root() / (g_serviceName + ".peer.json")) << j.dump();
}

// "linger": the first stop reports stopped from the handler and returns only once a new
// process of the service has taken over, as a slow end after a quick stop report would.
bool g_linger = false;
// Tells serviceMain that the handler has already reported the stop.
bool g_lingered = false;

// Returns true when this call handled the stop itself. It runs inside the handler with g_mutex
// held, so serviceMain cannot wake while it waits.
bool lingerOnce() {
    // The marker is a file because globals start afresh in the next process, which must find that
    // the lingering is done.
    const auto marker = zavro::sim::root() / (g_serviceName + ".lingered");
    std::error_code ec;
    if (!g_linger || std::filesystem::exists(marker, ec)) return false;
    // Created before the stop is reported. A new process may start right after that report, and it
    // must already see the marker so that its own stop takes the ordinary path.
    std::ofstream{marker};
    report(SERVICE_STOPPED, 0);
    std::string key = g_serviceName;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // After ten seconds without a successor the wait ends anyway and the stop completes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const zavro::sim::Json state = zavro::sim::snapshot();
        const zavro::sim::Json svc =
            state.value("services", zavro::sim::Json::object()).value(key, zavro::sim::Json());
        // With own pid 100, an entry with pid 100 or 0 keeps the loop waiting. Pid 101 ends it,
        // but only once that process has its dispatcher connected.
        if (svc.is_object() && svc.value("dispatcher", false) && svc.value("pid", 0) != 0 &&
            svc.value("pid", 0) != getpid())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void handler(DWORD control) {
    std::lock_guard lock(g_mutex);
    g_controls.push_back(control);
    // The control is tested first because lingerOnce creates the marker and reports a stop, which
    // no other control may cause. Other controls are only recorded.
    if (control == SERVICE_CONTROL_STOP && lingerOnce()) {
        g_lingered = true;
        g_stop = true;
        g_cv.notify_all();
    } else if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING, 0);
        g_stop = true;
        g_cv.notify_all();
    }
}

void serviceMain(DWORD, LPWSTR* argv) {
    // Registration comes first because every report goes through the handle it returns.
    g_status = RegisterServiceCtrlHandlerW(argv[0], handler);
    if (!g_status) return;
    report(SERVICE_START_PENDING, 0);
    // Noted before the running report, so a test that sees the service running finds the file
    // already there.
    note("running");
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    std::unique_lock lock(g_mutex);
    // The predicate covers a stop that arrives before this wait begins.
    g_cv.wait(lock, [] { return g_stop; });
    if (g_lingered) return;  // reported already; the record may be the new process's now
    // Written under the lock, since it reads g_controls, and before the final report, so the file
    // is complete once the service shows as stopped.
    note("stopped");
    lock.unlock();
    report(SERVICE_STOPPED, 0);
}

int service(const std::string& name, bool linger) {
    // The globals are set before the dispatcher starts, as serviceMain and the handler read them.
    g_serviceName = name;
    g_linger = linger;
    WString wide = Utf8ToWide(name);
    SERVICE_TABLE_ENTRYW table[] = {{wide.data(), serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped. The table and the name it points to live on this stack
    // frame for that whole time.
    if (!StartServiceCtrlDispatcherW(table)) {
        std::cout << "dispatcher " << GetLastError() << std::endl;
        return 1;
    }
    return 0;
}

// A first instance: holds the single-instance mutex and one top-level window until killed.
int firstInstance(const std::string& mutex, const std::string& className, const std::string& title,
                  bool minimized) {
    const WString name = Utf8ToWide(mutex);
    HANDLE m = CreateMutexW(nullptr, 1, name.c_str());
    // CreateMutexW also returns a handle when the mutex already exists. Only the last error tells
    // the cases apart, so it is read before another call can change it.
    if (!m || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    HWND window = RegisterTopLevelWindow(Utf8ToWide(className).c_str(), Utf8ToWide(title).c_str());
    if (minimized) ShowWindow(window, SW_MINIMIZE);
    std::cout << "ready" << std::endl;
    for (;;) pause();
}

// The helper's filter set for `apps` programs (itself), in a dynamic session held until killed.
int wfpSession(int apps, const std::string& program) {
    FWPM_SESSION0 session;
    session.flags = FWPM_SESSION_FLAG_DYNAMIC;
    HANDLE engine = nullptr;
    // Exit codes 3 to 7 each stand for one failing step, in the order engine, provider, sub-layer,
    // app id, filter.
    if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine) != 0) return 3;
    GUID provider, subLayer;
    GuidFromString("{ae31e8a9-fbdf-4684-9dd9-3664dbc46fa0}", provider);
    GuidFromString("{5918268f-46c8-482a-83bf-bf72682c9410}", subLayer);
    FWPM_PROVIDER0 p;
    p.providerKey = provider;
    p.displayData.name = u"Zavro VPN";
    DWORD rc = FwpmProviderAdd0(engine, &p, nullptr);
    // An existing provider is accepted, so several sessions can share it. It has to be there
    // before the sub-layer names it, and the sub-layer before the filters do.
    if (rc && rc != FWP_E_ALREADY_EXISTS) return 4;
    FWPM_SUBLAYER0 s;
    s.subLayerKey = subLayer;
    s.providerKey = &provider;
    s.weight = 0x7FFF;
    rc = FwpmSubLayerAdd0(engine, &s, nullptr);
    if (rc && rc != FWP_E_ALREADY_EXISTS) return 5;
    int count = 0;
    const WString path = Utf8ToWide(program);
    for (int i = 0; i < apps; ++i) {
        // Each program gets one filter per layer, so apps = 2 gives "ready 4". All of them carry
        // the same program path.
        for (const GUID& layer : {FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPM_LAYER_ALE_AUTH_CONNECT_V6}) {
            FWP_BYTE_BLOB* appId = nullptr;
            if (FwpmGetAppIdFromFileName0(path.c_str(), &appId)) return 6;
            FWPM_FILTER_CONDITION0 condition;
            condition.fieldKey = FWPM_CONDITION_ALE_APP_ID;
            condition.conditionValue.type = FWP_BYTE_BLOB_TYPE;
            condition.conditionValue.byteBlob = appId;
            FWPM_FILTER0 f;
            f.displayData.name = u"Zavro VPN app policy";
            f.providerKey = &provider;
            f.layerKey = layer;
            f.subLayerKey = subLayer;
            f.weight.type = FWP_UINT8;
            f.weight.uint8 = 15;
            f.numFilterConditions = 1;
            f.filterCondition = &condition;
            f.action.type = FWP_ACTION_PERMIT;
            UINT64 id = 0;
            rc = FwpmFilterAdd0(engine, &f, nullptr, &id);
            // The condition points into this blob, so it is freed only after the add, and before
            // the result check so that a failure releases it too.
            FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
            if (rc) return 7;
            ++count;
        }
    }
    std::cout << "ready " << count << std::endl;
    // The process has to stay alive, because the objects of a dynamic session go when the session
    // ends.
    for (;;) pause();
}

}  // namespace

// Returns 2 for an unknown mode or too few arguments. The other codes come from the chosen mode.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "pipe-client" && argc >= 3)
        return pipeClient(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "pipe-server" && argc >= 3) return pipeServer(argv[2]);
    if (mode == "service" && argc >= 3)
        return service(argv[2], argc >= 4 && std::string(argv[3]) == "linger");
    if (mode == "wfp-session" && argc >= 4) return wfpSession(std::atoi(argv[2]), argv[3]);
    if (mode == "elevated") return zavro::sim::isElevated() ? 0 : 3;
    // A sixth argument of whatever text means minimized.
    if (mode == "first-instance" && argc >= 5)
        return firstInstance(argv[2], argv[3], argv[4], argc >= 6);
    // The parent sees only the low eight bits, so 256 arrives as 0.
    if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
    // "env NAME VALUE": 0 when set to VALUE, 4 when set otherwise, 5 when unset ("-": 0 if so).
    if (mode == "env" && argc >= 4) {
        const char* value = std::getenv(argv[2]);
        if (!value) return std::string(argv[3]) == "-" ? 0 : 5;
        return std::string(argv[3]) == value ? 0 : 4;
    }
    return 2;
}
