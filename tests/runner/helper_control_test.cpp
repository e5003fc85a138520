// The runner's helper control on a simulated machine: the real helper service installed through
// "runas", its pipe, the service manager, a pipe served by another process, and the runner's
// own network fallback with and without elevation.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "helper/caller_check.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/files.h"
#include "platform/win/pipes.h"
#include "platform/win/security.h"
#include "platform/win/services.h"
#include "platform/win/shell.h"
#include "runner/channel_host.h"
#include "runner/helper_commands.h"
#include "runner/helper_service_control.h"
#include "runner/runner_helper_side.h"
#include "runner/vpn_channel_dispatcher.h"
#include "tests/helper/net/sim_fixture.h"
#include "tests/support/test_tasks.h"

namespace zavro::runner {
namespace {

using helper::WideToUtf8;
using Json = nlohmann::ordered_json;

// The installed service runs from ProgramData, not from the program folder, so the status shows
// two different paths.
constexpr char kServicePath[] = "\"C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe\" --service";

// Polls every 20 ms. The condition is asked once more after the deadline, so a change during the
// last sleep still counts.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A process is gone when its stat file cannot be read, or when its state is Z: it has ended but
// its parent has not collected it yet. The name in parentheses may itself hold spaces or
// parentheses, so the state is looked for two characters after the last closing one: in "12 (a) b)
// Z 1" that is the Z.
bool ProcessGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Calls take the app's path through m_channel, the dispatcher and m_side, while the results are
// checked in the simulated machine's routes, adapters and services. The installed helper and the
// second pipe server are real processes, so TearDown has to end them.
class HelperControlTest : public helper::testing::SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        m_servicePid = 0;
    }

    void TearDown() override {
        // Tests drop the variable to act as an unelevated runner; the environment belongs to the
        // whole process, so it is put back here.
        setenv("ZAVRO_SIM_ELEVATED", "1", 1);
        if (m_squatter.state() != QProcess::NotRunning) {
            m_squatter.kill();
            m_squatter.waitForFinished(5000);
        }
        if (m_installed) {
            m_control.RunHelperElevated(u"--uninstall");
            // The service ends itself on the stop; a stray one would outlive the machine.
            for (int pid : {m_servicePid, static_cast<int>(HelperServiceProcessId())}) {
                // Both the process seen at install and the current one are looked at, because a
                // restart replaces it. The check for a positive pid matters: 0 means no process,
                // and kill with 0 would signal this program's own process group.
                if (pid > 0 && !WaitUntil([pid] { return ProcessGone(pid); })) kill(pid, SIGKILL);
            }
        }
        SimMachineTest::TearDown();
    }

    static bool HelperAnswers() {
        HelperResultMap map;
        int32_t code = 0;
        return CallHelper(u"health", map, code);
    }

    // Installs the service as the app does, waits until its pipe answers and admits this test
    // program as the recorded runner.
    void Install() {
        // Set before the attempt, so TearDown also cleans up after an install that fails halfway.
        // A failed ASSERT leaves only this function, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        m_installed = true;
        ASSERT_EQ(Call("installHelperService"), "true");
        ASSERT_TRUE(WaitUntil(HelperAnswers));
        m_servicePid = static_cast<int>(HelperServiceProcessId());
        ASSERT_EQ(helper::WriteInstalledRunnerPath(helper::GetModulePath()), 0u);
    }

    // Stops the service through the service manager itself. ControlService can return while the
    // service is still ending, so a stop counts only when no service process is left.
    static bool StopService() {
        win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
        win::SC_HANDLE service = win::OpenServiceW(manager, helper::kHelperServiceName,
                                                   win::SERVICE_STOP | win::SERVICE_QUERY_STATUS);
        win::SERVICE_STATUS status;
        const bool sent = win::ControlService(service, win::SERVICE_CONTROL_STOP, &status);
        win::CloseServiceHandle(service);
        win::CloseServiceHandle(manager);
        return sent && WaitUntil([] { return HelperServiceProcessId() == 0; });
    }

    // Runs a second program that serves the helper's pipe name on the same simulated machine. The
    // service must be stopped first, or the pipe found could be the service's own and the wait
    // below would succeed at once.
    void StartSquatter() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZAVRO_SIM_ROOT", QString::fromStdString(m_root.string()));
        env.insert("ZAVRO_SIM_ELEVATED", "1");
        m_squatter.setProcessEnvironment(env);
        m_squatter.setProcessChannelMode(QProcess::ForwardedChannels);
        m_squatter.start(
            QString::fromStdString((std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                    "helper_pipe_test_server")
                                       .string()),
            {});
        ASSERT_TRUE(m_squatter.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([] { return win::WaitNamedPipeW(helper::kHelperPipeName, 0); }));
    }

    // Has no tunIpv6Cidr, so the tests that use it expect no IPv6 part of the tunnel.
    static Json Arguments(const std::string& alias, std::vector<std::string> bypass) {
        return {{"alias", alias},
                {"bypassPrefixes", bypass},
                {"dnsServers", {"1.1.1.1"}},
                {"tunIpv4Cidr", "10.8.0.2/32"}};
    }

    static void MakeProgram(const std::u16string& windowsPath, int exitCode) {
        const auto host = sim::toHostPath(windowsPath);
        std::filesystem::create_directories(host.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk before it is made executable.
        std::ofstream(host) << "#!/bin/sh\nexit " << exitCode << "\n";
        chmod(host.c_str(), 0755);
    }

    // Channel calls as the app makes them: through the channel host to the dispatcher over the
    // runner's helper side.
    std::string Call(const std::string& method, const Json& arguments = nullptr) {
        return Shown(zavro::testing::awaitTask(m_channel.call(method, arguments)));
    }

    static std::string Shown(const ChannelAnswer& answer) {
        if (answer.isSuccess()) return answer.value.dump();
        if (answer.isError()) return answer.error.toString();
        return "not implemented";
    }

    // The order of these three matters, as members are initialised in the order of declaration:
    // m_side is built from m_control, and the channel's function uses m_side.
    HelperServiceControl m_control{[] { return WString(sim::kProgramFolder); }};
    RunnerHelperSide m_side{m_control, {}};
    ChannelHost m_channel{[this](const std::string& method, const ChannelValue& arguments) {
        return HandleVpnChannelCall(m_side, method, arguments);
    }};
    QProcess m_squatter;
    bool m_installed = false;
    int m_servicePid = 0;
};

TEST_F(HelperControlTest, StatusWithoutTheServiceHasTheDefaultsAndTheLocalPath) {
    EXPECT_EQ(Call("getHelperStatus"),
              R"({"installed":false,"running":false,"state":0,)"
              R"("path":"C:\\Program Files\\Zavro VPN\\zavro_vpn_helper.exe","servicePath":""})");
    EXPECT_EQ(Call("startHelperService"), "false");
    EXPECT_EQ(Call("restartHelperService"), "false");
}

TEST_F(HelperControlTest, TheInstallCopyIsPreferredAndItsExitCodeDecides) {
    const std::u16string folder = u"C:\\Users\\Public\\runner";
    const HelperServiceControl control{[folder] { return folder; }};
    const HelperServiceControl noFolder{[] { return WString(); }};
    EXPECT_EQ(noFolder.FindHelperExecutable(), u"");
    EXPECT_FALSE(noFolder.RunHelperElevated(u"--install"));

    // Neither program: the plain name, which the shell cannot start.
    EXPECT_EQ(control.FindHelperExecutable(), folder + u"\\zavro_vpn_helper.exe");
    EXPECT_FALSE(control.RunHelperElevated(u"--install"));

    MakeProgram(folder + u"\\zavro_vpn_helper.exe", 0);
    EXPECT_EQ(control.FindHelperExecutable(), folder + u"\\zavro_vpn_helper.exe");
    EXPECT_TRUE(control.RunHelperElevated(u"--install"));

    // The plain program beside it would still exit with 0, so the false answer shows that the
    // install copy was the one run.
    MakeProgram(folder + u"\\zavro_vpn_helper_install.exe", 3);
    EXPECT_EQ(control.FindHelperExecutable(), folder + u"\\zavro_vpn_helper_install.exe");
    EXPECT_FALSE(control.RunHelperElevated(u"--install"));

    MakeProgram(folder + u"\\zavro_vpn_helper_install.exe", 0);
    EXPECT_TRUE(control.RunHelperElevated(u"--uninstall"));
    // The script still exits with 0; the failure comes from the refused prompt alone.
    sim::setFault("ElevationPrompt", win::ERROR_CANCELLED);
    EXPECT_FALSE(control.RunHelperElevated(u"--install"));
}

TEST_F(HelperControlTest, ServiceControlOfTheInstalledHelper) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // Status, start and restart need no elevation; removal goes through the prompt.
    unsetenv("ZAVRO_SIM_ELEVATED");
    EXPECT_EQ(Call("getHelperStatus"),
              Json({{"installed", true},
                    {"running", true},
                    {"state", 4},
                    {"path", "C:\\Program Files\\Zavro VPN\\zavro_vpn_helper.exe"},
                    {"servicePath", kServicePath}})
                  .dump());

    // A fault is used up by the call that meets it, so the later status reads the path again. A
    // configuration that cannot be read leaves servicePath empty but does not make the service
    // count as missing.
    sim::setFault("QueryServiceConfigW", win::ERROR_ACCESS_DENIED);
    const auto unreadable = Json::parse(Call("getHelperStatus"));
    EXPECT_EQ(unreadable["installed"], true);
    EXPECT_EQ(unreadable["servicePath"], "");
    // A service that refuses one handle for both questions is asked each on its own.
    sim::setFault("OpenServiceW", win::ERROR_ACCESS_DENIED);
    const auto apart = Json::parse(Call("getHelperStatus"));
    EXPECT_EQ(apart["installed"], true);
    EXPECT_EQ(apart["servicePath"], kServicePath);

    // A running service is not sent a start request: the armed failure stays unused.
    sim::setFault("StartServiceW", win::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Call("startHelperService"), "true");
    ASSERT_TRUE(StopService());
    // With the service stopped the start request is really sent and meets the failure armed above,
    // which uses it up; that is why the restart below succeeds.
    EXPECT_EQ(Call("startHelperService"), "false");
    EXPECT_EQ(m_control.QueryHelperStatus()["state"], 1);

    // Restart of a stopped service: started and running.
    EXPECT_EQ(Call("restartHelperService"), "true");
    EXPECT_EQ(m_control.QueryHelperStatus()["running"], true);
    ASSERT_TRUE(WaitUntil(HelperAnswers));

    // Restart of a running one: a new service process.
    const uint32_t before = HelperServiceProcessId();
    EXPECT_EQ(Call("restartHelperService"), "true");
    EXPECT_NE(HelperServiceProcessId(), before);
    EXPECT_TRUE(WaitUntil([before] { return ProcessGone(static_cast<int>(before)); }));

    EXPECT_EQ(Call("uninstallHelperService"), "true");
    // Waits, because the service can stay listed for a moment after the uninstall program has
    // ended.
    EXPECT_TRUE(WaitUntil([this] { return !m_control.QueryHelperStatus()["installed"]; }));
    EXPECT_EQ(Call("restartHelperService"), "false");
}

TEST_F(HelperControlTest, AFailingInstallAnswersFalse) {
    // Install is not used here, so the flag is set by hand to have TearDown remove whatever the
    // attempt leaves.
    m_installed = true;
    sim::setFault("CreateServiceW", win::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Call("installHelperService"), "false");
    EXPECT_EQ(m_control.QueryHelperStatus()["installed"], false);
}

TEST_F(HelperControlTest, NetworkCommandsThroughTheHelper) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // As the runner normally runs: the service's own rights let it check the pipe's server.
    unsetenv("ZAVRO_SIM_ELEVATED");
    const std::string ok = R"({"helper":true,"changedCount":0,"changedRoutes":0,"error":0})";
    EXPECT_EQ(Call("checkHelperHealth"), ok);
    // The service's start removed the machine's own tunnel device; the helper makes a new one.
    EXPECT_EQ(Call("ensureWintunAdapter", {{"alias", "Zavro VPN"}}), ok);
    ASSERT_TRUE(sim::luidOfAlias("Zavro VPN").has_value());

    EXPECT_EQ(Call("applyTunRoutes", Arguments("Zavro VPN", {"203.0.113.0/24"})),
              R"({"helper":true,"changedCount":3,"changedRoutes":3,"error":0,)"
              R"("detail":"tun-ipv4=10.8.0.2/32;tun-ipv6=disabled;dns=verified"})");
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("128.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));

    const auto removed = Json::parse(
        Call("removeTunRoutes", {{"alias", "Zavro VPN"}, {"bypassPrefixes", {"203.0.113.0/24"}}}));
    EXPECT_EQ(removed["helper"], true);
    EXPECT_EQ(removed["error"], 0);
    EXPECT_EQ(CountRoutes("Zavro VPN"), 0);
    EXPECT_FALSE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));

    ASSERT_EQ(Json::parse(Call("applyTunRoutes", Arguments("Zavro VPN", {})))["error"], 0);
    // The cleanup's answer has a count of 0 even though routes were there to remove, so the routes
    // themselves are checked next.
    EXPECT_EQ(Call("cleanupZavroNetworkState"), ok);
    EXPECT_EQ(CountRoutes("Zavro VPN"), 0);

    EXPECT_EQ(Call("cleanupZavroTunAdapters"), ok);
    EXPECT_FALSE(sim::luidOfAlias("Zavro VPN").has_value());
    EXPECT_TRUE(sim::luidOfAlias("Ethernet").has_value());
}

TEST_F(HelperControlTest, RefusedXrayConfigurationComesBackAsTheHelpersMap) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string data = "C:\\Users\\User\\AppData\\Roaming\\Zavro VPN";
    const auto folder = sim::toHostPath(data);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "windows_xray_config.json")
        << R"({"inbounds":[{"tag":"socks","protocol":"socks","port":10808,"listen":"0.0.0.0"}],)"
        << R"("outbounds":[{"tag":"direct","protocol":"freedom"}]})";
    EXPECT_EQ(Call("startHelperXray", {{"libPath", "C:\\Program Files\\Zavro VPN\\libXray.dll"},
                                       {"configPath", data + "\\windows_xray_config.json"},
                                       {"datDir", data}}),
              "ChannelError(XRAY_ERROR, Failed to start xray in Windows helper, "
              R"({"helper":true,"response":"ERR|87|xray inbound must listen on a loopback )"
              R"(address","error":87,"detail":"xray inbound must listen on a loopback address"}))");
}

TEST_F(HelperControlTest, APipeServedByAnotherProcessIsSentNothing) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_TRUE(StopService());
    ASSERT_NO_FATAL_FAILURE(StartSquatter());
    // The other server would serve this test program and change the machine.
    const auto direct = helper::TransactPipeRequest(u"health");
    // Talking to the pipe directly works, which shows that the other server answers. The refusals
    // that follow thus come from the check in CallHelper and not from a dead pipe.
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(WideToUtf8(*direct), "OK|0");

    HelperResultMap untouched = {{"kept", true}};
    int32_t code = 7;
    EXPECT_FALSE(CallHelper(u"health", untouched, code));
    EXPECT_EQ(untouched.dump(), R"({"kept":true})");
    EXPECT_EQ(code, 7);
    EXPECT_EQ(Call("checkHelperHealth"),
              "ChannelError(HELPER_UNAVAILABLE, Windows helper is not running, null)");

    // Without elevation the runner does not fall back on changing routes itself, so the app gets 5
    // for routes and 1062 for the policy.
    unsetenv("ZAVRO_SIM_ELEVATED");
    EXPECT_EQ(Call("applyCountryBypassRoutes", {{"prefixes", {"198.51.100.0/24"}}}),
              "ChannelError(ROUTE_ERROR, Failed to apply country bypass routes, 5)");
    EXPECT_EQ(CountRoutes("198.51.100.0/24"), 0);
    EXPECT_EQ(Call("removeAppBypassPolicy"),
              "ChannelError(APP_POLICY_ERROR, Failed to remove Windows app routing policy, "
              R"({"helper":false,"error":1062}))");
}

TEST_F(HelperControlTest, AHelperSilentPastTheReplyLimitCountsAsUnreachable) {
    ASSERT_NO_FATAL_FAILURE(Install());
    unsetenv("ZAVRO_SIM_ELEVATED");
    // The helper takes the request and then waits on a netsh child that hangs.
    sim::setStubBehaviour("netsh", {"hang", 0, 3000}, 1);
    // A helper side with its own call function, whose limits are shorter than the child's hang, so
    // the reply comes too late. m_channel stays bound to m_side, so the dispatcher is called
    // directly below.
    RunnerHelperSide side{
        m_control, HelperCommands::Environment{[](const WString& request, HelperResultMap& map,
                                                  int32_t& code) {
            return CallHelper(request, map, code,
                              {std::chrono::milliseconds(1200), std::chrono::milliseconds(300)});
        }}};
    EXPECT_EQ(Shown(HandleVpnChannelCall(side, "removeTunRoutes", {{"alias", "Zavro VPN"}})),
              "ChannelError(ROUTE_ERROR, Failed to remove WinTun routes, 5)");
    // The helper itself lives on and answers once its child has ended.
    EXPECT_TRUE(WaitUntil(HelperAnswers));
}

TEST_F(HelperControlTest, ElevatedRunnerSetsUpTheTunnelItselfWhenTheHelperIsDown) {
    // Despite its name, addedBypassRoutes counts the tunnel's routes too: two prefixes and two
    // halves make 4. The answer comes from the runner's own code, as this test installs no helper
    // and runs elevated.
    EXPECT_EQ(Call("applyTunRoutes", Arguments("Zavro VPN", {"203.0.113.0/24", "198.51.100.0/24"})),
              R"({"addedBypassRoutes":4,"detail":"tun-ipv4=10.8.0.2/32;dns=verified","error":0})");
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("128.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("198.51.100.0/24 Ethernet 192.168.1.1 1 3"));
    EXPECT_EQ(CountRoutes("::/"), 0);

    // The second split route fails: its code, and only the first one counted.
    sim::setFault("CreateIpForwardEntry2:128.0.0.0/1", 1234);
    // Asks m_side directly, because the channel error carries only the code 1234 and not the map.
    // The count of 2 is one bypass route and the first half; that half stays in place after the
    // failure.
    EXPECT_EQ(m_side.ApplyTunRoutes(Arguments("Zavro VPN", {"203.0.113.0/24"})).map.dump(),
              R"({"addedBypassRoutes":2,"detail":"tun-ipv4=10.8.0.2/32;dns=verified",)"
              R"("error":1234})");
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_FALSE(HasRoute("128.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    sim::setFault("CreateIpForwardEntry2:128.0.0.0/1", 1234);
    EXPECT_EQ(Call("applyTunRoutes", Arguments("Zavro VPN", {})),
              "ChannelError(ROUTE_ERROR, Failed to apply WinTun routes, 1234)");

    EXPECT_EQ(Call("removeTunRoutes", {{"alias", "Zavro VPN"},
                                       {"bypassPrefixes", {"203.0.113.0/24", "198.51.100.0/24"}}}),
              R"({"removedRoutes":3,"error":0})");
    EXPECT_EQ(CountRoutes(" 1 3"), 0);

    // The unusable entry is passed over without an error, so only the count of 1 tells the caller
    // that one of two prefixes was added.
    EXPECT_EQ(Call("applyCountryBypassRoutes", {{"prefixes", {"203.0.113.0/24", "bad"}}}),
              R"({"addedRoutes":1,"error":0})");
    EXPECT_EQ(Call("removeCountryBypassRoutes", {{"prefixes", {"203.0.113.0/24"}}}),
              R"({"removedRoutes":1,"error":0})");

    ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Zavro VPN", "0.0.0.0", 1));
    ASSERT_TRUE(sim::addRoute("10.9.0.0/16", "Zavro VPN", "0.0.0.0", 5));
    ASSERT_TRUE(sim::addRoute("::/1", "Zavro VPN", "::", 1));
    EXPECT_EQ(Call("cleanupZavroNetworkState"),
              R"({"removedIpv4Routes":2,"removedIpv6Routes":1,"errorIpv4":0,"errorIpv6":0})");
    EXPECT_EQ(CountRoutes("Zavro VPN"), 0);
    EXPECT_TRUE(HasRoute("0.0.0.0/0 Ethernet 192.168.1.1 25 2"));

    // A foreign tunnel of a virtual type must survive, so the cleanup cannot go by the interface
    // type alone.
    AddInterface("OtherVPN", "WireGuard Tunnel", win::IF_TYPE_PROP_VIRTUAL);
    EXPECT_EQ(Call("cleanupZavroTunAdapters"), R"({"removedAdapters":1,"error":0})");
    EXPECT_FALSE(sim::luidOfAlias("Zavro VPN").has_value());
    EXPECT_TRUE(sim::luidOfAlias("OtherVPN").has_value());
    EXPECT_TRUE(sim::luidOfAlias("Ethernet").has_value());
}

TEST_F(HelperControlTest, UnelevatedRunnerWithoutTheHelperAnswersFiveOr1062) {
    unsetenv("ZAVRO_SIM_ELEVATED");
    const Json tunnel = Arguments("Zavro VPN", {"203.0.113.0/24"});
    const std::string five = R"({"helper":false,"error":5})";
    EXPECT_EQ(Call("applyTunRoutes", tunnel),
              "ChannelError(ROUTE_ERROR, Failed to apply WinTun routes, 5)");
    EXPECT_EQ(Call("removeTunRoutes", tunnel),
              "ChannelError(ROUTE_ERROR, Failed to remove WinTun routes, 5)");
    EXPECT_EQ(Call("applyCountryBypassRoutes", Json::object()),
              "ChannelError(ROUTE_ERROR, Failed to apply country bypass routes, 5)");
    EXPECT_EQ(Call("removeCountryBypassRoutes", Json::object()),
              "ChannelError(ROUTE_ERROR, Failed to remove country bypass routes, 5)");
    EXPECT_EQ(Call("cleanupZavroNetworkState"), five);
    EXPECT_EQ(Call("cleanupZavroTunAdapters"), R"({"helper":false,"removedAdapters":0,"error":5})");
    EXPECT_EQ(Call("applyAppBypassPolicy", {{"policyJson", "{}"}}),
              "ChannelError(APP_POLICY_ERROR, Failed to apply Windows app routing policy, "
              R"({"helper":false,"error":1062}))");
    EXPECT_EQ(CountRoutes(" 1 3"), 0);

    // A foreign alias is refused before any system call: the armed lookup failure stays.
    sim::setFault("ConvertInterfaceAliasToLuid", 31);
    EXPECT_EQ(m_side.ApplyTunRoutes(Arguments("Ethernet", {})).map.dump(), five);
    // The armed code 31 is still there to take, which proves that no lookup was made.
    EXPECT_EQ(sim::takeFault("ConvertInterfaceAliasToLuid"), 31u);

    // Elevation is read at each call.
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    // The same objects now take the fallback, so the elevation was not stored when they were
    // built.
    EXPECT_EQ(Call("applyCountryBypassRoutes", {{"prefixes", {"203.0.113.0/24"}}}),
              R"({"addedRoutes":1,"error":0})");
}

}  // namespace
}  // namespace zavro::runner
