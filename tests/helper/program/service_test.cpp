// The helper as a service of the simulated service manager: install, pipe health, app policy
// filters that end with the process, stop and start clean-up, update and uninstall.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "helper/caller_check.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "helper_program_fixture.h"
#include "platform/sim/network.h"
#include "platform/sim/process_identity.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/security.h"
#include "platform/win/services.h"
#include "platform/win/shell.h"
#include "tools/loopback/loopback_servers.h"

namespace zavro::helper::testing {
namespace {

// A fixed path: one test points the ProgramData variable elsewhere and still expects the files
// here.
constexpr char16_t kInstalledHelper[] = u"C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe";
constexpr char16_t kInstallFolder[] = u"C:\\ProgramData\\Zavro VPN";

// The installed service is a process of its own that outlives the install command, so each test
// ends with an uninstall. The usual order is InstallElevated, a wait for ServiceRunning,
// AdmitThisTest and then requests through Send, because the pipe refuses this program until it is
// recorded as the runner.
class ServiceTest : public HelperProgramTest {
protected:
    void TearDown() override {
        // Read before the uninstall, which removes the record holding the pid. Zero means no
        // process, and it must not reach kill, where pid 0 addresses the whole process group of
        // the test.
        const int pid = ServicePid();
        RunHelper({"--uninstall"});
        // The service ends itself on the stop; a stray one would outlive the machine folder.
        if (pid > 0 && !WaitUntil([pid] { return ProcessGone(pid); })) kill(pid, SIGKILL);
        HelperProgramTest::TearDown();
    }

    // Starts the helper from the program folder through "runas", as the runner does.
    static int InstallElevated() {
        win::SHELLEXECUTEINFOW info;
        // Without this flag ShellExecuteExW returns no process handle, and there would be nothing
        // to wait on or to ask for the exit code.
        info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = u"runas";
        const WString file = WString(sim::kProgramFolder) + u"\\zavro_vpn_helper.exe";
        info.lpFile = file.c_str();
        info.lpParameters = u"--install";
        if (!win::ShellExecuteExW(&info)) return -1;
        // The starting value is not zero, so an exit code that was never filled in cannot pass for
        // success.
        win::DWORD code = 99;
        EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 60000), win::WAIT_OBJECT_0);
        win::GetExitCodeProcess(info.hProcess, &code);
        win::CloseHandle(info.hProcess);
        return static_cast<int>(code);
    }

    // The install folder belongs to Administrators and keeps no inherited entries; `aces`
    // receives its DACL.
    static void ExpectInstallFolderOwnedAndProtected(std::vector<win::ACE>* aces) {
        // The entries come back through a pointer because a fatal gtest assertion needs a void
        // function. Such an assertion leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        win::PSID owner = nullptr;
        win::PACL dacl = nullptr;
        win::PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(win::GetNamedSecurityInfoW(
                      kInstallFolder, win::SE_FILE_OBJECT,
                      win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &sd),
                  0u);
        EXPECT_EQ(owner->text, win::kSidAdministrators);
        EXPECT_TRUE(sd->DaclProtected);
        *aces = dacl->Aces;
        win::LocalFree(sd);
    }

    // Ended (a zombie waiting for its reaper counts as ended).
    static bool ProcessGone(int pid) {
        // The line has the form "pid (name) state ...", and the name may itself hold spaces or
        // brackets, so the state is looked up after the last bracket. In "42 (a) b) Z 1" that
        // bracket is at index 8 and the state at index 10. A missing file means the process has
        // already been reaped.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }

    // Takes a new snapshot on each call, so it can be polled. The key is lower case although the
    // service is opened as ZavroVpnHelper. The result is null when the manager has no such
    // service, which is how a finished uninstall is recognised.
    static sim::Json ServiceRecord() {
        const auto state = sim::snapshot();
        const auto& services = sim::member(state, "services");
        return services.is_object() && services.contains("zavrovpnhelper")
                   ? services["zavrovpnhelper"]
                   : sim::Json();
    }

    // Returns 0 both without a service and for a record without a pid.
    static int ServicePid() {
        const sim::Json record = ServiceRecord();
        return record.is_object() ? record.value("pid", 0) : 0;
    }

    // Running and serving: the service reports running before its pipe thread listens.
    static bool ServiceRunning() {
        // State 4 is running in the Windows service API, and 1 is stopped. Any reply to the health
        // request counts, even the refusal "ERR|5|caller not allowed", so this works before
        // AdmitThisTest. The record is looked at first, so a service that is not running costs no
        // pipe attempt.
        const sim::Json record = ServiceRecord();
        return record.is_object() && record.value("state", 0) == 4 &&
               Send(u"health") != "unreachable";
    }

    // The pipe admits the recorded runner; this test program stands in for it.
    static void AdmitThisTest() { ASSERT_EQ(WriteInstalledRunnerPath(GetModulePath()), 0u); }

    // Replies are text, "OK|count" or "ERR|code", with an optional detail after a further bar. A
    // missing reply becomes a word of its own, so tests can compare it like any other answer.
    static std::string Send(const std::u16string& request) {
        const auto reply = TransactPipeRequest(request);
        return reply ? WideToUtf8(*reply) : "unreachable";
    }

    // Replaces the failure actions that the install configured. Tests call it before they kill the
    // service, so that what they observe afterwards comes from the death of the process and not
    // from the manager's reaction to it.
    static void DropFailureActions() {
        win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
        win::SC_HANDLE service =
            win::OpenServiceW(manager, u"ZavroVpnHelper", win::SERVICE_ALL_ACCESS);
        win::SERVICE_FAILURE_ACTIONSW none;
        EXPECT_TRUE(
            win::ChangeServiceConfig2W(service, win::SERVICE_CONFIG_FAILURE_ACTIONS, &none));
        win::CloseServiceHandle(service);
        win::CloseServiceHandle(manager);
    }
};

TEST_F(ServiceTest, InstallRunsTheServiceFromProgramDataAndUninstallRemovesIt) {
    // Exit code 0 only says that the install command succeeded; the service comes up on its own
    // time, hence the wait that follows.
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));

    const sim::Json record = ServiceRecord();
    // The path holds a space, so it is stored in quotes; without them the command line would split
    // after "Zavro".
    EXPECT_EQ(record.value("binaryPath", ""),
              "\"C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe\" --service");
    EXPECT_EQ(record.value("displayName", ""), "Zavro VPN Helper");
    EXPECT_EQ(record.value("account", ""), "LocalSystem");
    EXPECT_EQ(record.value("startType", 0), 2);
    // The service API counts the reset period in seconds but the delays in milliseconds, so these
    // are 60 s and, for the third action, 10 s.
    EXPECT_EQ(record["failureActions"].value("resetPeriod", 0), 60);
    ASSERT_EQ(record["failureActions"]["actions"].size(), 3u);
    EXPECT_EQ(record["failureActions"]["actions"][2].value("delay", 0), 10000);
    EXPECT_EQ(record["dacl"].size(), 4u);

    // The service process runs the installed copy, beside its own wintun.dll.
    const auto exe = sim::processExecutable(ServicePid());
    EXPECT_EQ(exe, sim::toHostPath(std::u16string(kInstalledHelper)));
    EXPECT_NE(win::GetFileAttributesW(u"C:\\ProgramData\\Zavro VPN\\wintun.dll"),
              win::INVALID_FILE_ATTRIBUTES);

    // Owned by Administrators, protected, only SYSTEM, Administrators and Users.
    std::vector<win::ACE> aces;
    ASSERT_NO_FATAL_FAILURE(ExpectInstallFolderOwnedAndProtected(&aces));
    ASSERT_EQ(aces.size(), 3u);
    EXPECT_EQ(aces[2].Sid, win::kSidUsers);

    // The install records the application as runner, so this test is refused at first. Once
    // AdmitThisTest has changed the record, the same running service answers, without a restart.
    EXPECT_EQ(WideToUtf8(ReadInstalledRunnerPath()), "C:\\Program Files\\Zavro VPN\\zavro_vpn.exe");
    EXPECT_EQ(Send(u"health"), "ERR|5|caller not allowed");
    AdmitThisTest();
    EXPECT_EQ(Send(u"health"), "OK|0");

    const int pid = ServicePid();
    const Run uninstall = RunHelper({"--uninstall"});
    EXPECT_EQ(uninstall.exitCode, 0);
    EXPECT_EQ(uninstall.out + uninstall.err, "");
    // The record and the process are awaited separately, as the record can vanish while the
    // process is still shutting down. The pid was taken beforehand for the same reason.
    EXPECT_TRUE(WaitUntil([] { return ServiceRecord().is_null(); }));
    EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); }));
    EXPECT_EQ(Send(u"health"), "unreachable");
    // The files stay where they are.
    EXPECT_NE(win::GetFileAttributesW(kInstalledHelper), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceTest, InstallOverARunningServiceRestartsTheNewCopy) {
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    const int first = ServicePid();

    // The second install runs directly and not through runas, because RunHelper captures the
    // output that is compared here.
    const Run update = RunHelper({"--install"});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(update.out, "Installed Zavro VPN Helper\n");
    // ServiceRunning alone would also be true for the old process, so the pid has to differ as
    // well.
    ASSERT_TRUE(WaitUntil([first] { return ServiceRunning() && ServicePid() != first; }));
    EXPECT_TRUE(WaitUntil([first] { return ProcessGone(first); }));
}

TEST_F(ServiceTest, PlantedLinkAndFilesNeverReceiveTheElevatedCopy) {
    // A user points the install folder at a folder of their own, through a link, and sets
    // ProgramData to another place.
    WriteFile(u"C:\\Users\\Public\\planted\\note.txt", "mine");
    // The link is made on the host's disk and takes exactly the name of the install folder, so an
    // install that followed it would write into the planted folder.
    std::filesystem::create_directory_symlink(sim::toHostPath(u"C:\\Users\\Public\\planted"),
                                              sim::toHostPath(u"C:\\ProgramData") / "Zavro VPN");
    // The helper inherits this variable when it is started. It is cleared right after the install,
    // so later helper runs and tests do not see it.
    setenv("ProgramData", "C:\\Users\\Public", 1);
    ASSERT_EQ(InstallElevated(), 0);
    unsetenv("ProgramData");

    // The reparse bit tells a real folder from a link. A missing folder gives
    // INVALID_FILE_ATTRIBUTES, which has every bit set, so it would pass the first check but fail
    // the second.
    const win::DWORD attributes = win::GetFileAttributesW(kInstallFolder);
    EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(attributes & win::FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_NE(win::GetFileAttributesW(kInstalledHelper), win::INVALID_FILE_ATTRIBUTES);
    // Replacing the link must not empty the folder it pointed to. The two checks after this cover
    // both wrong destinations: through the link, and through the changed variable.
    EXPECT_EQ(ReadFile(u"C:\\Users\\Public\\planted\\note.txt"), "mine");
    EXPECT_EQ(win::GetFileAttributesW(u"C:\\Users\\Public\\planted\\zavro_vpn_helper.exe"),
              win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetFileAttributesW(u"C:\\Users\\Public\\Zavro VPN\\zavro_vpn_helper.exe"),
              win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceTest, FolderAUserMadeBeforeIsTakenOverAndEmptied) {
    // Elevation is off only while the folder and its file are made, so they count as an ordinary
    // user's work.
    unsetenv("ZAVRO_SIM_ELEVATED");
    ASSERT_TRUE(win::CreateDirectoryW(kInstallFolder, nullptr));
    WriteFile(u"C:\\ProgramData\\Zavro VPN\\version.dll", "planted");
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);

    ASSERT_EQ(InstallElevated(), 0);
    // Changing the owner and the access list is not enough: what already lay in the folder has to
    // go too.
    EXPECT_EQ(win::GetFileAttributesW(u"C:\\ProgramData\\Zavro VPN\\version.dll"),
              win::INVALID_FILE_ATTRIBUTES);
    std::vector<win::ACE> aces;
    ASSERT_NO_FATAL_FAILURE(ExpectInstallFolderOwnedAndProtected(&aces));
    EXPECT_EQ(aces.size(), 3u);
}

TEST_F(ServiceTest, AppPolicyFiltersEndWithTheServiceProcess) {
    // The policy identifies applications by their files, so the file has to exist before the
    // policy names it.
    WriteFile(u"C:\\Apps\\browser.exe", "MZ");
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    AdmitThisTest();
    // The path is escaped twice: four backslashes in this source are two in the request, which
    // JSON reads as one.
    const std::u16string apply =
        u"applyAppBypassPolicy|{\"enabled\":true,\"mode\":\"bypassSelected\",\"apps\":"
        u"[\"C:\\\\Apps\\\\browser.exe\"]}";

    // The number after OK is the count of filters. One application gives two, and the removal
    // below reports the same two.
    EXPECT_EQ(Send(apply), "OK|2|wfp-app-identity-filters;mode=bypassSelected;identity-validated");
    EXPECT_EQ(Send(u"removeAppBypassPolicy"), "OK|2");
    EXPECT_TRUE(Filters().empty());

    EXPECT_EQ(Send(apply).substr(0, 4), "OK|2");
    const auto filters = Filters();
    ASSERT_EQ(filters.size(), 2u);
    const int pid = ServicePid();
    EXPECT_EQ(filters[0].ownerPid, pid);

    DropFailureActions();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // SIGKILL leaves the helper no chance to clean up, so the filters can only vanish because they
    // are tied to the process that owns them.
    EXPECT_TRUE(WaitUntil([] { return Filters().empty(); }));
}

TEST_F(ServiceTest, StopRemovesFiltersButLeavesRoutesUntilTheNextStart) {
    sim::InterfaceSpec tunnel;
    tunnel.alias = "Zavro VPN";
    tunnel.description = "Zavro VPN Tunnel";
    tunnel.type = win::IF_TYPE_PROP_VIRTUAL;
    WriteFile(u"C:\\Apps\\browser.exe", "MZ");
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    AdmitThisTest();
    // The tunnel comes up while the service runs (its start removed any earlier one).
    sim::addInterface(tunnel);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Zavro VPN", "0.0.0.0", 1, 3));
    auto tunnelRoutes = [] {
        int count = 0;
        const sim::Json state = sim::snapshot();
        for (const auto& r : sim::member(state, "routes")) {
            count += r.value("dest", "") == "0.0.0.0" && r.value("prefix", 0) == 1;
        }
        return count;
    };
    EXPECT_EQ(Send(u"applyAppBypassPolicy|{\"enabled\":true,\"mode\":\"bypassSelected\","
                   u"\"apps\":[\"C:\\\\Apps\\\\browser.exe\"]}")
                  .substr(0, 4),
              "OK|2");

    win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    win::SC_HANDLE service = win::OpenServiceW(manager, u"ZavroVpnHelper", win::SERVICE_ALL_ACCESS);
    win::SERVICE_STATUS status;
    // Taken before the stop, while the record still names the running process.
    const int pid = ServicePid();
    ASSERT_TRUE(win::ControlService(service, win::SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(WaitUntil([] { return ServiceRecord().value("state", 0) == 1; }));
    // The old process leaves before the next one takes over the control channel.
    EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); }));
    // The default 99 keeps a missing exit code from passing as 0.
    EXPECT_EQ(ServiceRecord().value("win32ExitCode", 99), 0);
    EXPECT_TRUE(Filters().empty());
    EXPECT_EQ(tunnelRoutes(), 1);

    // A stop keeps the service registered, so the handle opened before it can start the service
    // again.
    ASSERT_TRUE(win::StartServiceW(service, 0, nullptr));
    EXPECT_TRUE(WaitUntil(ServiceRunning));
    // There is no further wait here: the start has to remove old tunnel routes before the pipe
    // answers its first request.
    EXPECT_EQ(tunnelRoutes(), 0);
    win::CloseServiceHandle(service);
    win::CloseServiceHandle(manager);
}

// Routes to `dest` as "<alias> <next hop> <metric> <protocol>", in table order.
std::vector<std::string> RoutesTo(const std::string& dest, int prefix) {
    std::vector<std::string> routes;
    const sim::Json state = sim::snapshot();
    for (const auto& r : sim::member(state, "routes")) {
        if (r.value("dest", "") != dest || r.value("prefix", -1) != prefix) continue;
        std::string alias;
        // A route names its interface only by luid, so the alias is looked up in the interface
        // list. Without a match the alias stays empty and the text begins with a space.
        for (const auto& i : sim::member(state, "interfaces")) {
            if (i.value("luid", uint64_t{0}) == r.value("luid", uint64_t{0})) {
                alias = i.value("alias", "");
            }
        }
        routes.push_back(alias + " " + r.value("next_hop", "") + " " +
                         std::to_string(r.value("metric", 0)) + " " +
                         std::to_string(r.value("protocol", 0)));
    }
    return routes;
}

TEST_F(ServiceTest, BypassRoutesOfAKilledHelperGoWithTheNextStartAndCleanup) {
    using Routes = std::vector<std::string>;
    sim::InterfaceSpec ethernet;
    ethernet.alias = "Ethernet";
    ethernet.description = "Intel Ethernet";
    sim::addInterface(ethernet);
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Ethernet", "192.168.1.1", 25, 3));
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    AdmitThisTest();
    DropFailureActions();

    // Made while the service runs: its bypass routes and a route the user added to one of the
    // same prefixes with their own metric.
    EXPECT_EQ(Send(u"applyCountryBypassRoutes|10.20.0.0/16,10.30.0.0/16"), "OK|2");
    ASSERT_TRUE(sim::addRoute("10.30.0.0/16", "Ethernet", "192.168.1.7", 5, 3));
    // The service dies and the network changes: the routes point at a gateway that is gone.
    const int pid = ServicePid();
    // Unlike filters, routes outlive the process that made them, so they are left for the next
    // start to remove.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([pid] { return ProcessGone(pid); }));
    // Metric 10 beats the 25 of the first default route, so later bypass routes go through
    // 192.168.1.254.
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Ethernet", "192.168.1.254", 10, 3));
    // Another program's route that carries the same mark but was never the helper's.
    ASSERT_TRUE(sim::addRoute("10.40.0.0/16", "Ethernet", "192.168.1.1", 1, 3));
    EXPECT_EQ(RoutesTo("10.20.0.0", 16), Routes{"Ethernet 192.168.1.1 1 3"});

    win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    win::SC_HANDLE service = win::OpenServiceW(manager, u"ZavroVpnHelper", win::SERVICE_ALL_ACCESS);
    ASSERT_TRUE(win::StartServiceW(service, 0, nullptr));
    win::CloseServiceHandle(service);
    win::CloseServiceHandle(manager);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    EXPECT_TRUE(RoutesTo("10.20.0.0", 16).empty());
    EXPECT_EQ(RoutesTo("10.30.0.0", 16), Routes{"Ethernet 192.168.1.7 5 3"});
    // This route has the same next hop, metric and protocol as a helper route and still stays, so
    // removal goes by what the helper recorded and not by how a route looks.
    EXPECT_EQ(RoutesTo("10.40.0.0", 16), Routes{"Ethernet 192.168.1.1 1 3"});

    // The same through cleanup, now on the new gateway; removed routes leave the journal.
    EXPECT_EQ(Send(u"applyCountryBypassRoutes|10.50.0.0/16,10.60.0.0/16"), "OK|2");
    EXPECT_EQ(Send(u"removeCountryBypassRoutes|10.60.0.0/16"), "OK|1");
    ASSERT_TRUE(sim::addRoute("10.60.0.0/16", "Ethernet", "192.168.1.254", 1, 3));
    EXPECT_EQ(Send(u"cleanup"), "OK|0");
    EXPECT_TRUE(RoutesTo("10.50.0.0", 16).empty());
    EXPECT_EQ(RoutesTo("10.60.0.0", 16), Routes{"Ethernet 192.168.1.254 1 3"});
    EXPECT_EQ(RoutesTo("10.40.0.0", 16), Routes{"Ethernet 192.168.1.1 1 3"});
    // With its routes removed, the cleanup leaves no journal file behind.
    EXPECT_EQ(win::GetFileAttributesW(u"C:\\ProgramData\\Zavro VPN\\routes\\bypass_routes.txt"),
              win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceTest, InstallWithoutItsFilesKeepsTheServiceForTheNextUpdate) {
    // A copy of the helper without wintun.dll beside it.
    const auto tools = sim::toHostPath(u"C:\\Tools");
    std::filesystem::create_directories(tools);
    std::filesystem::copy_file(HelperProgram(), tools / "zavro_vpn_helper.exe");
    // Code 2 is the Windows error for a file that was not found. The service is registered
    // although the copy failed, and it stays stopped.
    const Run lonely = RunHelper({"--install"}, true, tools / "zavro_vpn_helper.exe");
    EXPECT_EQ(lonely.exitCode, 1);
    EXPECT_EQ(lonely.err, "Failed to install helper files: 2\n");
    EXPECT_EQ(lonely.out, "");
    EXPECT_EQ(ServiceRecord().value("state", 0), 1);

    // The next install finds the service and takes the update path.
    ASSERT_EQ(InstallElevated(), 0);
    EXPECT_TRUE(WaitUntil(ServiceRunning));

    // Run from the install folder itself, the copy onto itself fails; the library stays.
    const Run self =
        RunHelper({"--install"}, true, sim::toHostPath(std::u16string(kInstalledHelper)));
    EXPECT_EQ(self.exitCode, 1);
    // Code 32 is the Windows sharing violation. The text says "update" where the first failure
    // said "install", which shows that the existing service was found.
    EXPECT_EQ(self.err, "Failed to update installed helper files: 32\n");
    EXPECT_NE(win::GetFileAttributesW(u"C:\\ProgramData\\Zavro VPN\\wintun.dll"),
              win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceTest, ServiceRunsTheCoreForTheApplication) {
    loopback::LocalVpnServer vpn;
    loopback::LoopbackHttpEchoServer echo;
    std::string error;
    ASSERT_TRUE(vpn.start(&error)) << error;
    ASSERT_TRUE(echo.start());
    // Chosen at run time and written into the configuration, so the test does not depend on a
    // fixed port being free.
    const int socksPort = loopback::freeLoopbackPort();
    WriteFile(u"C:\\Users\\User\\AppData\\Roaming\\Zavro VPN\\windows_xray_config.json",
              R"({"inbounds":[{"tag":"socks","protocol":"socks","port":)" +
                  std::to_string(socksPort) + R"(,"settings":{"auth":"noauth"}}],"outbounds":[)" +
                  vpn.outboundJson() + "]}");

    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    AdmitThisTest();
    EXPECT_EQ(Send(u"startXray|C:\\Program Files\\Zavro VPN\\libXray.dll|"
                   u"C:\\Users\\User\\AppData\\Roaming\\Zavro VPN\\windows_xray_config.json|"
                   u"C:\\Users\\User\\AppData\\Roaming\\Zavro VPN"),
              "OK|0");
    // The echo comes back only if the whole chain works: SOCKS inbound, core, VPN server and echo
    // server.
    EXPECT_EQ(
        loopback::httpGetViaSocks5(socksPort, "127.0.0.1", echo.port(), "/via-service", &error),
        "echo /via-service")
        << error;
    // The service's stop takes the core down with it.
    EXPECT_EQ(RunHelper({"--uninstall"}).exitCode, 0);
    EXPECT_TRUE(WaitUntil([socksPort] { return !LoopbackAccepts(socksPort); }));
}

// The error that wintun.dll sets reaches the service's own GetLastError and the reply.
TEST_F(ServiceTest, FailedAdapterCreationRepliesWithTheLibrarysError) {
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    AdmitThisTest();
    constexpr win::DWORD kNoSystemResources = 1450;
    // The fault is set in this process but strikes in the service, which shares the simulated
    // machine. It is used up by one call, so the repeated request succeeds.
    sim::setFault("WintunCreateAdapter", kNoSystemResources);
    EXPECT_EQ(Send(u"ensureWintunAdapter|Zavro VPN"), "ERR|1450");
    EXPECT_EQ(Send(u"ensureWintunAdapter|Zavro VPN"), "OK|0");
}

TEST_F(ServiceTest, ShutdownForUpdateStopsTheServiceAndCleansUp) {
    ASSERT_EQ(InstallElevated(), 0);
    ASSERT_TRUE(WaitUntil(ServiceRunning));
    const int pid = ServicePid();
    const Run shutdown = RunHelper({"--shutdown-for-update"});
    EXPECT_EQ(shutdown.exitCode, 0) << shutdown.err;
    EXPECT_EQ(shutdown.out + shutdown.err, "");
    // Neither check waits, so the command may return only after the service has stopped and its
    // process has ended. Unlike an uninstall, it keeps the service record.
    EXPECT_EQ(ServiceRecord().value("state", 0), 1);
    EXPECT_TRUE(ProcessGone(pid));
}

}  // namespace
}  // namespace zavro::helper::testing
