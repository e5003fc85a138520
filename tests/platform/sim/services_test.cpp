// The simulated service manager with a real service process (sim2_peer in service mode).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"
#include "platform/win/security.h"
#include "platform/win/services.h"
#include "tests/platform/sim/sim_env.h"

using namespace zavro::win;
using zavro::sim::Json;
using zavro::testsupport::runProgram;
using zavro::testsupport::SimRoot;

namespace {

// Drives the service manager API against peer processes that run as real services, and checks
// states, access rights, failure actions, deletion and stored configuration. The fixture gives
// each test its own machine root and starts it elevated; a test registers the peer with `create`,
// reopens it with just the rights it needs through `open`, then starts or stops it and polls with
// `waitFor`. State changes happen in other processes, so they are awaited, not assumed right after
// a call. Peers also leave a JSON note under the root, which shows what the service process itself
// saw. Teardown kills the service processes still recorded in the machine's state.
constexpr char16_t kHelperServiceSddl[] =
    u"D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    u"(A;;CCLCSWRPWPLOCRRC;;;IU)(A;;CCLCSWRPWPLOCRRC;;;BU)";

// Elevation is switched through an environment variable of the test process, so it affects the
// calls made here as well as children started afterwards. A test that needs an ordinary user
// registers its services first and then calls elevate(false).
class SimServicesTest : public ::testing::Test {
protected:
    void SetUp() override { elevate(true); }
    void TearDown() override {
        // Service processes are detached: end the ones this test started.
        const Json services =
            zavro::sim::update([](Json& state) { return state.value("services", Json::object()); });
        // The check for a positive pid matters: kill with 0 would signal the test's own process
        // group, and a negative number would address a group too.
        for (const auto& [key, svc] : services.items())
            if (int pid = svc.value("pid", 0); pid > 0) ::kill(pid, SIGKILL);
        elevate(false);
    }
    static void elevate(bool on) {
        if (on)
            setenv("ZAVRO_SIM_ELEVATED", "1", 1);
        else
            unsetenv("ZAVRO_SIM_ELEVATED");
    }
    // Registers the peer program as a service named `name`, as the helper's installer does.
    void create(const char16_t* name, const char16_t* sddl = nullptr, const char16_t* extra = u"") {
        // Creating needs elevation, which SetUp has already switched on. The function returns void
        // because the ASSERT macros require it.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        ASSERT_NE(scm, nullptr);
        // For `ZavroVpnHelper` with the extra text " linger" the command line becomes the quoted
        // peer path followed by: service ZavroVpnHelper linger. `extra` is appended as it stands,
        // so it must bring its own leading space.
        const WString binary =
            u"\"" + zavro::sim::toWindowsPath(SIM2_PEER) + u"\" service " + name + extra;
        SC_HANDLE svc = CreateServiceW(
            scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
            SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(svc, nullptr) << GetLastError();
        // With a null `sddl` the service keeps the access list the manager gives it by default,
        // which the access test relies on for its second service.
        if (sddl) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                             &sd, nullptr));
            EXPECT_TRUE(SetServiceObjectSecurity(svc, DACL_SECURITY_INFORMATION, sd));
            // The conversion allocates the descriptor, and LocalFree is the matching release.
            LocalFree(sd);
        }
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }
    SC_HANDLE open(const char16_t* name, DWORD access) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = scm ? OpenServiceW(scm, name, access) : nullptr;
        // Callers check GetLastError after a null result, so the error is saved before closing the
        // manager handle can overwrite it, and put back afterwards. When the manager itself cannot
        // be opened, its error is the one reported.
        const DWORD error = GetLastError();
        if (scm) CloseServiceHandle(scm);
        SetLastError(error);
        return svc;
    }
    static SERVICE_STATUS_PROCESS status(SC_HANDLE svc) {
        SERVICE_STATUS_PROCESS s;
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                                         sizeof s, &needed));
        return s;
    }
    // The runner's wait: query every 150 ms until the state or the limit.
    static bool waitFor(SC_HANDLE svc, DWORD wanted, int limitMs = 8000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (status(svc).dwCurrentState == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The parser is told not to throw, so a missing or malformed note gives a discarded value
    // instead of an exception.
    Json peerNote(const std::string& name) {
        std::ifstream in(zavro::sim::root() / (name + ".peer.json"));
        return Json::parse(in, nullptr, false);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the machine's state
    // can still be read when the leftover services are killed.
    SimRoot root;
};

TEST_F(SimServicesTest, StartsARealProcessThatAnswersStopAndReadsStoppedAfterAKill) {
    create(u"ZavroVpnHelper");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(status(svc).dwCurrentState, SERVICE_STOPPED);

    ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    const DWORD pid = status(svc).dwProcessId;
    ASSERT_GT(pid, 0u);
    // Signal 0 delivers nothing and just tests that the pid exists, which shows the reported pid
    // belongs to a real process.
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);
    // The service runs as LocalSystem: elevated on the machine.
    EXPECT_EQ(peerNote("ZavroVpnHelper").value("elevated", false), true);
    EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS after;
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &after));
    // Both states are valid here, because the service may or may not have finished stopping by the
    // time the call returns.
    EXPECT_TRUE(after.dwCurrentState == SERVICE_STOP_PENDING ||
                after.dwCurrentState == SERVICE_STOPPED);
    ASSERT_TRUE(waitFor(svc, SERVICE_STOPPED));
    // Exact equality also rules out a second delivery of the same control.
    EXPECT_EQ(peerNote("ZavroVpnHelper")["controls"], Json::array({SERVICE_CONTROL_STOP}));
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &after));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    ::kill(pid_t(status(svc).dwProcessId), SIGKILL);
    // A killed process cannot report its own end, so the manager has to notice the death itself.
    // No failure actions are set, so nothing restarts it.
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    EXPECT_EQ(status(svc).dwProcessId, 0u);
    CloseServiceHandle(svc);
}

// The first process reports stopped from its stop handler and ends only after the second one
// has bound the control socket: its end must leave the second one's socket in place.
TEST_F(SimServicesTest, AServiceStartedRightAfterAStopCanBeStoppedAgain) {
    create(u"ZavroVpnHelper", nullptr, u" linger");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    const pid_t first = pid_t(status(svc).dwProcessId);
    // The start time is kept beside the pid, so that a later process which happens to reuse the
    // number is not taken for the first one.
    const std::string firstStart = zavro::sim::processStartTime(first);

    bool firstStopped = false;
    // The stop runs on its own thread so that this one can restart the service as soon as it reads
    // stopped, without waiting for ControlService to return.
    std::thread stopper([&] {
        SERVICE_STATUS s;
        firstStopped = ControlService(svc, SERVICE_CONTROL_STOP, &s);
    });
    // Results are stored, not asserted, until the join: a failing ASSERT would leave the function
    // with the thread still joinable, and its destructor would terminate the whole test program.
    const bool stopReported = waitFor(svc, SERVICE_STOPPED);
    const bool restarted = stopReported && StartServiceW(svc, 0, nullptr);
    // Read directly after the start attempt, before the join can change it. It means something
    // just when the start was tried and failed.
    const DWORD startError = GetLastError();
    stopper.join();
    ASSERT_TRUE(stopReported);
    ASSERT_TRUE(restarted) << startError;
    // `firstStopped` is written by the other thread, so it is read after the join.
    EXPECT_TRUE(firstStopped);
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    const pid_t second = pid_t(status(svc).dwProcessId);
    EXPECT_NE(second, first);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (zavro::sim::processAlive(first, firstStart) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The lingering process must be gone before the next stop, since its exit is the moment that
    // could remove the second one's socket.
    ASSERT_FALSE(zavro::sim::processAlive(first, firstStart));

    SERVICE_STATUS after;
    // This stop reaches the second process just if its control socket outlived the first one's
    // exit.
    EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &after)) << GetLastError();
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    // The note is shared by service name, so its pid tells which process wrote it last.
    EXPECT_EQ(peerNote("ZavroVpnHelper").value("pid", 0), int(second));
    CloseServiceHandle(svc);
}

TEST_F(SimServicesTest, UnelevatedCallerMayNotCreateDeleteOrChangeButFollowsTheServiceList) {
    create(u"ZavroVpnHelper", kHelperServiceSddl);
    create(u"OtherService");
    // Both services had to be registered before this, while the caller was still elevated.
    elevate(false);

    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    // The list for users lacks DC, SD and WD, which stand for changing the configuration, deleting
    // and rewriting the access list. SERVICE_ALL_ACCESS includes all three, and a request that is
    // granted in part is refused as a whole.
    for (DWORD right :
         {DWORD(DELETE), SERVICE_CHANGE_CONFIG, DWORD(WRITE_DAC), SERVICE_ALL_ACCESS}) {
        EXPECT_EQ(open(u"ZavroVpnHelper", right), nullptr) << right;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // The helper's list lets users query, start and stop it; a default list does not.
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    // The handle was opened without the DELETE right, and the rights fixed at opening decide what
    // it may do.
    EXPECT_FALSE(DeleteService(svc));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(svc);
    EXPECT_NE(open(u"OtherService", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG), nullptr);
    // The same service could be opened for querying a moment ago, so the refusal concerns the
    // start right and not the service as a whole.
    EXPECT_EQ(open(u"OtherService", SERVICE_START), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A name that is not registered is reported as such to an unelevated caller too, not as access
    // denied.
    EXPECT_EQ(open(u"Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(SimServicesTest, FailureActionsRestartACrashedServiceButNotAStoppedOne) {
    create(u"ZavroVpnHelper");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_ALL_ACCESS);
    // Entries are used in order of failure: the first crash restarts the service after 50 ms, the
    // second does nothing.
    SC_ACTION actions[2] = {{SC_ACTION_RESTART, 50}, {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSW fa;
    // The period is in seconds. Both kills fall well inside it, so the failure count is not reset
    // and the second crash reaches the second entry.
    fa.dwResetPeriod = 60;
    fa.cActions = 2;
    fa.lpsaActions = actions;
    ASSERT_TRUE(ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    const DWORD first = status(svc).dwProcessId;

    // The kill lands a moment later: wait for a running service in a new process.
    ::kill(pid_t(first), SIGKILL);
    // Starts out equal to `first`, so running into the deadline leaves the two equal and fails the
    // assertion after the loop.
    DWORD second = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        const SERVICE_STATUS_PROCESS s = status(svc);
        // Both conditions are needed: right after the kill the status may still show the old
        // process as running.
        if (s.dwCurrentState == SERVICE_RUNNING && s.dwProcessId != first) {
            second = s.dwProcessId;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(second, first);
    // The second failure's action is none: it stays down.
    ::kill(pid_t(second), SIGKILL);
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    // 300 ms is six times the restart delay of 50 ms, enough for a wrongly scheduled restart to
    // show up.
    EXPECT_FALSE(waitFor(svc, SERVICE_RUNNING, 300));

    // A stop is no failure.
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    EXPECT_FALSE(waitFor(svc, SERVICE_RUNNING, 300));
    CloseServiceHandle(svc);
}

TEST_F(SimServicesTest, DeletingARunningServiceMarksItUntilItStops) {
    create(u"ZavroVpnHelper");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    // The delete succeeds while the process runs, but it just marks the service; the entry stays
    // until the service has stopped.
    EXPECT_TRUE(DeleteService(svc));
    EXPECT_FALSE(DeleteService(svc));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // A marked service still occupies its name, so creating another under it fails with the
    // deletion error and not with the one for an existing service.
    EXPECT_EQ(CreateServiceW(scm, u"ZavroVpnHelper", nullptr, SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             u"C:\\x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_TRUE(waitFor(svc, SERVICE_STOPPED));
    // Windows keeps a deleted service while handles to it are open, so this one is closed before
    // the name is looked up again.
    CloseServiceHandle(svc);
    EXPECT_EQ(open(u"ZavroVpnHelper", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The name is free again. The program path does not have to exist, because creating a service
    // does not start it.
    SC_HANDLE again =
        CreateServiceW(scm, u"ZavroVpnHelper", nullptr, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       u"C:\\x.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    // Service names compare without regard to case, so the lower-case spelling collides with the
    // service just created.
    EXPECT_EQ(CreateServiceW(scm, u"zavrovpnhelper", nullptr, SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             u"C:\\x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    CloseServiceHandle(again);
    CloseServiceHandle(scm);
}

// A test that dies leaves no service running once its temporary machine is removed.
TEST_F(SimServicesTest, ServicesEndWithTheirMachine) {
    create(u"ZavroVpnHelper");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(waitFor(svc, SERVICE_RUNNING));
    const pid_t pid = pid_t(status(svc).dwProcessId);
    CloseServiceHandle(svc);
    // Removing the root directory takes the machine away under the running service, without a stop
    // request or a signal.
    std::filesystem::remove_all(root.path());
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        // An empty start time counts as ended as well, even if the pid still answers signal 0. The
        // loop allows 400 rounds of 10 ms, about four seconds.
        ended = ::kill(pid, 0) != 0 || zavro::sim::processStartTime(pid).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    // Puts the directory back because TearDown still goes through the machine's state after the
    // test body.
    std::filesystem::create_directories(root.path());
}

TEST_F(SimServicesTest, DispatcherFailsInAProcessTheManagerDidNotStart) {
    create(u"ZavroVpnHelper");
    int code = -1;
    // The peer is run directly with the arguments a service start would give it. It prints the
    // dispatcher's error, 1063, which Windows uses when a process cannot connect to the service
    // controller.
    EXPECT_EQ(runProgram({SIM2_PEER, "service", "ZavroVpnHelper"}, &code), "dispatcher 1063\n");
    EXPECT_EQ(code, 1);
}

TEST_F(SimServicesTest, ConfigurationAndFailureActionsReadBackAsWritten) {
    create(u"ZavroVpnHelper");
    SC_HANDLE svc = open(u"ZavroVpnHelper", SERVICE_ALL_ACCESS);
    const WString binary = u"\"C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe\" --service";
    // SERVICE_NO_CHANGE and the null pointers leave their settings alone, so the service type read
    // back further down must still be the one `create` set.
    ASSERT_TRUE(ChangeServiceConfigW(svc, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    SC_ACTION actions[3] = {
        {SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 3000}, {SC_ACTION_RESTART, 10000}};
    SERVICE_FAILURE_ACTIONSW fa;
    fa.dwResetPeriod = 60;
    fa.cActions = 3;
    fa.lpsaActions = actions;
    ASSERT_TRUE(ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));

    DWORD needed = 0;
    // The first call passes no buffer and is expected to fail; its purpose is to learn the
    // required size in `needed`.
    EXPECT_FALSE(QueryServiceConfigW(svc, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The strings lie in the same buffer behind the structure, so the size must exceed the
    // structure alone.
    ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
    std::vector<BYTE> buffer(needed);
    // The string pointers in `config` point into `buffer`, which has to stay alive and unresized
    // while they are read.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(svc, config, needed, &needed));
    EXPECT_EQ(WString(config->lpBinaryPathName), binary);
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);

    // Same two-step query as above. The action array is returned inside `faBuffer` as well, so
    // `lpsaActions` is valid as long as that vector is.
    EXPECT_FALSE(QueryServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed));
    std::vector<BYTE> faBuffer(needed);
    ASSERT_TRUE(QueryServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, faBuffer.data(), needed,
                                     &needed));
    auto* stored = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(faBuffer.data());
    EXPECT_EQ(stored->dwResetPeriod, 60u);
    ASSERT_EQ(stored->cActions, 3u);
    // The last of the three entries is checked, which shows that the array was stored to its full
    // length and in order.
    EXPECT_EQ(stored->lpsaActions[2].Type, SC_ACTION_RESTART);
    EXPECT_EQ(stored->lpsaActions[2].Delay, 10000u);

    // A start of a command line whose program is missing fails as Windows does.
    EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A failed start must leave the service stopped, not stuck in a pending state.
    EXPECT_EQ(status(svc).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(svc);
}

}  // namespace
