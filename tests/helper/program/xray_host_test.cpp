// The xray core host: a real core through the libXray.dll stand-in, the checked private copy of
// the configuration, the library trust check, restarts with another configuration and the
// idle watchdog.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "helper/command_dispatcher.h"
#include "helper/idle_watchdog.h"
#include "helper/network_reset.h"
#include "helper/wfp_filters.h"
#include "helper/xray_host.h"
#include "helper_program_fixture.h"
#include "platform/sim/network.h"
#include "platform/win/security.h"
#include "tools/loopback/loopback_servers.h"

namespace zavro::helper::testing {
namespace {

using Json = nlohmann::ordered_json;
using loopback::freeLoopbackPort;
using loopback::httpGetViaSocks5;

constexpr char16_t kLibrary[] = u"C:\\Program Files\\Zavro VPN\\libXray.dll";
constexpr char16_t kDataDir[] = u"C:\\Users\\User\\AppData\\Roaming\\Zavro VPN";
constexpr char16_t kConfig[] =
    u"C:\\Users\\User\\AppData\\Roaming\\Zavro VPN\\windows_xray_config.json";
// Tests read the copy here while m_host writes to DefaultStagingFolder(), so both have to name the
// same folder.
constexpr char16_t kStaging[] = u"C:\\ProgramData\\Zavro VPN\\xray";

// Runs the host inside the test process instead of in a service, so tests can look at its state
// directly. Requests go to the dispatcher as text, and the host, the policy and the dispatcher
// share one clock that moves only when a test moves it.
class XrayHostTest : public HelperProgramTest {
protected:
    void SetUp() override {
        HelperProgramTest::SetUp();
        // Both files lie in the user's data folder, from where a start copies them next to the
        // checked configuration.
        WriteFile(std::u16string(kDataDir) + u"\\geoip.dat", "geoip");
        WriteFile(std::u16string(kDataDir) + u"\\geosite.dat", "geosite");
    }

    void StartServers() {
        std::string error;
        ASSERT_TRUE(m_vpn.start(&error)) << error;
        ASSERT_TRUE(m_echo.start());
    }

    // A SOCKS inbound on `socksPort` (listen left out unless given) through the VPN server.
    Json Config(int socksPort, const std::string& listen = {}) const {
        Json socks = {{"tag", "socks"},
                      {"protocol", "socks"},
                      {"port", socksPort},
                      {"settings", {{"auth", "noauth"}, {"udp", false}}}};
        // An empty argument leaves the key out altogether, which is the case where the host has to
        // pin the address itself.
        if (!listen.empty()) socks["listen"] = listen;
        Json config;
        config["log"] = {{"loglevel", "warning"}};
        config["inbounds"] = Json::array({socks});
        // The VPN server has no port until StartServers runs. Until then a plain "freedom"
        // outbound takes its place, so tests of the checks need no server. Either way there are
        // two outbounds.
        config["outbounds"] =
            Json::array({m_vpn.port() ? Json::parse(m_vpn.outboundJson())
                                      : Json{{"tag", "proxy"}, {"protocol", "freedom"}},
                         Json{{"tag", "direct"}, {"protocol", "freedom"}}});
        return config;
    }

    static void WriteConfig(const Json& config) { WriteFile(kConfig, config.dump(2)); }

    // Goes straight to the command handler, without a pipe in between, and returns the same reply
    // text.
    std::string Dispatch(const std::u16string& request) {
        return WideToUtf8(DispatchPipeCommand(request, m_dispatcher));
    }

    static std::u16string StartRequest() {
        return std::u16string(u"startXray|") + kLibrary + u"|" + kConfig + u"|" + kDataDir;
    }

    // Atomic because the watchdog thread reads it while a test moves it. It starts well above 0,
    // since LastCommandTick uses 0 for "no command". The members below refer to those above them,
    // so the order of declaration matters.
    std::atomic<uint64_t> m_now{1000000};
    XrayHost m_host{XrayConfigGuard::DefaultStagingFolder(), [this] { return m_now.load(); }};
    AppPolicyState m_policy;
    DispatcherContext m_dispatcher{m_host, m_policy, [this] { return m_now.load(); }};
    loopback::LocalVpnServer m_vpn;
    loopback::LoopbackHttpEchoServer m_echo;
};

TEST_F(XrayHostTest, CoreRunsOnAPrivateCheckedCopyAndCarriesSocksTraffic) {
    StartServers();
    const int socksPort = freeLoopbackPort();
    WriteConfig(Config(socksPort));

    ASSERT_EQ(Dispatch(StartRequest()), "OK|0");
    std::string error;
    EXPECT_EQ(httpGetViaSocks5(socksPort, "127.0.0.1", m_echo.port(), "/through-core", &error),
              "echo /through-core")
        << error;

    // The core read the copy: the missing listen was pinned to loopback there, the geo files
    // came along, and only SYSTEM and Administrators may open the folder.
    const Json staged = Json::parse(ReadFile(std::u16string(kStaging) + u"\\config.json"));
    EXPECT_EQ(staged["inbounds"][0]["listen"], "127.0.0.1");
    EXPECT_EQ(ReadFile(std::u16string(kStaging) + u"\\geosite.dat"), "geosite");
    // The listen address is added to the copy only; the user's own file keeps its content.
    EXPECT_EQ(Json::parse(ReadFile(kConfig))["inbounds"][0].contains("listen"), false);
    ExpectPrivateFolder(kStaging);

    // The same configuration again only refreshes the tick.
    m_now += 5000;
    // The core can start only once per process, as the next test shows, so OK here means that the
    // running core was kept.
    EXPECT_EQ(Dispatch(StartRequest()), "OK|0");
    EXPECT_EQ(m_host.LastCommandTick(), m_now.load());
    EXPECT_TRUE(LoopbackAccepts(socksPort));

    EXPECT_EQ(Dispatch(u"stopXray"), "OK|0");
    EXPECT_FALSE(m_host.IsRunning());
    // A stop sets the tick back to 0, so no old request time is left behind.
    EXPECT_EQ(m_host.LastCommandTick(), 0u);
    EXPECT_TRUE(WaitUntil([socksPort] { return !LoopbackAccepts(socksPort); }));
}

TEST_F(XrayHostTest, AnotherConfigurationStopsTheOldCoreAndAnswersTheNewStart) {
    StartServers();
    const int first = freeLoopbackPort();
    WriteConfig(Config(first));
    ASSERT_EQ(Dispatch(StartRequest()), "OK|0");

    // The new port only has to be different and valid: after 65535 the next number would be 65536,
    // so the test steps down to 65534.
    WriteConfig(Config(first + 1 == 65536 ? first - 1 : first + 1));
    const std::string reply = Dispatch(StartRequest());
    // The stand-in, like the real library, runs its core once per process: the application
    // then restarts the helper.
    EXPECT_EQ(reply.rfind("ERR|31|", 0), 0u) << reply;
    EXPECT_NE(reply.find("already initialized"), std::string::npos) << reply;
    // The old core is stopped before the new start is tried, so a failed start leaves none
    // running.
    EXPECT_FALSE(m_host.IsRunning());
    EXPECT_TRUE(WaitUntil([first] { return !LoopbackAccepts(first); }));
}

// The stand-in's core: the one v2ray child of this process (no VPN server runs here).
int CoreChildPid() {
    // Walks all processes and reads the first four fields of their stat lines: pid, name, state
    // and parent. Entries that are not processes fail to open or to parse and are passed over. The
    // kernel puts the name in brackets. Returns -1 when there is no such child.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        int parent = 0;
        if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name == "(v2ray)") {
            return std::stoi(pid);
        }
    }
    return -1;
}

// A killed child closes its sockets before it becomes a zombie, and only a zombie can be reaped.
bool IsZombie(int pid) {
    // A process that has already been reaped has no stat file and gives false here. Reading by
    // words works because the core's name holds no space.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, name, state;
    return stat >> field >> name >> state && state == "Z";
}

TEST_F(XrayHostTest, ACoreThatEndedAloneCountsAsStoppedAndTheStartAnswersForReal) {
    // StartServers is left out on purpose of the child search: the core then uses the plain
    // outbound and is the one matching child.
    const int socksPort = freeLoopbackPort();
    WriteConfig(Config(socksPort));
    ASSERT_EQ(Dispatch(StartRequest()), "OK|0");
    const int core = CoreChildPid();
    ASSERT_GT(core, 0);
    // Ends the core without telling the host, which still believes it is running.
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    // The port closes first and the process becomes a zombie afterwards. Starting between the two
    // could still find a child that cannot be reaped yet.
    ASSERT_TRUE(WaitUntil([socksPort] { return !LoopbackAccepts(socksPort); }));
    ASSERT_TRUE(WaitUntil([core] { return IsZombie(core); }));

    // The same configuration again: not "already running" with nothing listening, but the
    // core's own answer (the stand-in runs its core once per process).
    const std::string reply = Dispatch(StartRequest());
    EXPECT_EQ(reply.rfind("ERR|31|", 0), 0u) << reply;
    EXPECT_NE(reply.find("already initialized"), std::string::npos) << reply;
    EXPECT_FALSE(m_host.IsRunning());
}

TEST_F(XrayHostTest, ZeroAddressInboundIsRefusedWithANeutralDetail) {
    Json config = Config(freeLoopbackPort(), "0.0.0.0");
    // A recognisable word from the user's file, to show that the reply does not repeat what the
    // file contains.
    config["inbounds"][0]["tag"] = "secret-tag-from-file";
    WriteConfig(config);
    const std::string reply = Dispatch(StartRequest());
    EXPECT_EQ(reply, "ERR|87|xray inbound must listen on a loopback address");
    // The fixed reply must contain neither these terms, which belong to other kinds of failure,
    // nor the tag planted above.
    for (const char* word : {"adapter", "wintun", "bind", "already running", "secret"}) {
        EXPECT_EQ(reply.find(word), std::string::npos) << word;
    }
    // The configuration is checked before the library is touched, so a refusal leaves it unloaded.
    EXPECT_FALSE(m_host.LibraryLoaded());
}

TEST_F(XrayHostTest, CheckOfTheCopyTable) {
    // The guard is used on its own, so the table checks configurations without starting a core.
    const XrayConfigGuard guard(kStaging);
    auto big = Config(1080);
    // The padding alone is 1 MiB, so together with the other keys the text is larger than that.
    big["padding"] = std::string(1048576, 'x');
    auto inbounds = Json::array();
    for (int i = 0; i < 33; ++i) inbounds.push_back(Config(1000 + i)["inbounds"][0]);
    auto many = Config(1080);
    many["inbounds"] = inbounds;
    auto outbounds = Config(1080);
    // Added to the two outbounds that Config already gives, this makes 66.
    for (int i = 0; i < 64; ++i) outbounds["outbounds"].push_back(Json{{"protocol", "freedom"}});
    auto rules = Config(1080);
    rules["routing"]["rules"] = Json::array();
    for (int i = 0; i < 2049; ++i) rules["routing"]["rules"].push_back(Json::object());
    // A JSON pointer creates the keys it does not find, so one helper can both change an existing
    // value and add a new section.
    auto with = [&](const char* pointer, Json value) {
        Json config = Config(1080);
        config[Json::json_pointer(pointer)] = std::move(value);
        return config;
    };
    auto tun = Config(1080);
    tun["inbounds"].push_back(
        Json{{"tag", "tun"}, {"protocol", "tun"}, {"port", 0}, {"listen", "0.0.0.0"}});

    // A list `depth` levels deep before the other keys: with the object, one level more.
    auto nestedBefore = [this](std::size_t depth) {
        // Index 1 is just after the opening brace. A depth of 63 makes 64 levels with the object
        // and is accepted; 64 makes 65 and is refused. The case of 200000 takes about 400000
        // characters, which stays under the size limit, so it is the nesting that is refused.
        std::string text = Config(1080).dump();
        text.insert(1, "\"pad\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
        return text;
    };

    // An empty reason means that the configuration is accepted. Paths are judged after ".." is
    // resolved: the log/error case begins inside the staging folder but ends at
    // C:\ProgramData\x.log. In "ext:geoip.dat:cn" the middle part is the file name, so that entry
    // stays inside while "ext:..\x.dat:cn" leaves the folder.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"{\"inbounds\": [", "xray configuration is not a JSON object"},
        {nestedBefore(200000), "xray configuration nests too deeply"},
        {nestedBefore(64), "xray configuration nests too deeply"},
        {nestedBefore(63), ""},
        {"[1,2]", "xray configuration is not a JSON object"},
        {big.dump(), "xray configuration is too large"},
        {many.dump(), "xray configuration has too many inbounds"},
        {outbounds.dump(), "xray configuration has too many outbounds"},
        {rules.dump(), "xray configuration has too many routing rules"},
        {R"({"outbounds":[]})", "xray configuration must contain an inbounds list"},
        {R"({"inbounds":[5]})", "xray inbound must be an object"},
        {with("/inbounds/0/listen", "::").dump(), "xray inbound must listen on a loopback address"},
        {with("/inbounds/0/listen", "192.168.1.10").dump(),
         "xray inbound must listen on a loopback address"},
        {with("/metrics", {{"tag", "metrics"}, {"listen", "0.0.0.0:9000"}}).dump(),
         "xray metrics must listen on a loopback address"},
        {with("/log/access", "C:\\Users\\User\\access.log").dump(),
         "xray configuration names a file outside its folder"},
        {with("/log/error", "C:\\ProgramData\\Zavro VPN\\xray\\..\\..\\x.log").dump(),
         "xray configuration names a file outside its folder"},
        {with("/outbounds/0/streamSettings",
              {{"tlsSettings",
                {{"certificates", {{{"certificateFile", "C:\\Users\\User\\c.pem"}}}}}}})
             .dump(),
         "xray configuration names a file outside its folder"},
        {with("/routing/rules", {{{"ip", {"ext:C:\\Users\\User\\ip.dat:cn"}}}}).dump(),
         "xray configuration names a file outside its folder"},
        {with("/routing/rules", {{{"domain", {"ext:..\\x.dat:cn"}}}}).dump(),
         "xray configuration names a file outside its folder"},
        {with("/outbounds/0/streamSettings",
              {{"network", "domainsocket"}, {"dsSettings", {{"path", "C:\\Windows\\x.sock"}}}})
             .dump(),
         "xray configuration names a file outside its folder"},
        // Accepted: loopback spellings, the tunnel inbound, files inside the folder.
        {with("/inbounds/0/listen", " LocalHost ").dump(), ""},
        {with("/inbounds/0/listen", "[::1]").dump(), ""},
        {tun.dump(), ""},
        {with("/metrics", {{"tag", "metrics"}, {"listen", "127.0.0.1:11111"}}).dump(), ""},
        {with("/log/access", "C:\\ProgramData\\Zavro VPN\\xray\\access.log").dump(), ""},
        {with("/routing/rules", {{{"ip", {"geoip:private", "ext:geoip.dat:cn"}}}}).dump(), ""},
    };
    for (const auto& c : cases) {
        WriteFile(kConfig, c.text);
        // New for each case, so no result carries over from the one before.
        StagedXrayConfig staged;
        WString reason;
        const bool ok = guard.Prepare(kConfig, kDataDir, staged, reason);
        EXPECT_EQ(WideToUtf8(reason), c.reason) << c.text.substr(0, 160);
        // The return value and the reason have to agree: success comes with an empty reason and a
        // refusal with a text. Failure messages show only the first 160 characters, as some cases
        // are very long.
        EXPECT_EQ(ok, c.reason.empty()) << c.text.substr(0, 160);
    }

    // A missing file is refused the same way, without loading the library.
    std::filesystem::remove(sim::toHostPath(std::u16string(kConfig)));
    // The host returns the number, 87 being the Windows code for an invalid parameter, and keeps
    // the text apart in LastXrayError. The dispatcher's reply shows both together.
    EXPECT_EQ(m_host.StartXrayCore(kLibrary, kConfig, kDataDir), 87u);
    EXPECT_EQ(WideToUtf8(m_host.LastXrayError()), "xray configuration file cannot be read");
    EXPECT_FALSE(m_host.LibraryLoaded());
}

TEST_F(XrayHostTest, UntrustedLibraryPathsAreRefusedBeforeLoading) {
    // The configuration itself is valid, so each refusal below can only concern the library.
    WriteConfig(Config(freeLoopbackPort()));
    std::filesystem::create_directories(sim::toHostPath(u"C:\\Users\\User\\Downloads"));
    // A real copy of the library, so it is refused for its place and not because the file is
    // missing.
    std::filesystem::copy_file(ProgramDir() / "libXray.dll",
                               sim::toHostPath(u"C:\\Users\\User\\Downloads") / "libXray.dll");
    // In turn: a user's folder, a bare name without a folder, a network share, another file of the
    // program folder, and a subfolder that does not exist.
    for (const std::u16string library :
         {u"C:\\Users\\User\\Downloads\\libXray.dll", u"libXray.dll",
          u"\\\\server\\share\\libXray.dll", u"C:\\Program Files\\Zavro VPN\\wintun.dll",
          u"C:\\Program Files\\Zavro VPN\\missing\\libXray.dll"}) {
        // Cleared in each round, so the text checked below cannot be left over from the previous
        // path.
        m_host.ClearLastXrayError();
        EXPECT_EQ(m_host.StartXrayCore(library, kConfig, kDataDir), 5u) << WideToUtf8(library);
        EXPECT_EQ(WideToUtf8(m_host.LastXrayError()), "xray library path is not trusted");
        EXPECT_FALSE(m_host.LibraryLoaded());
    }
    // The installed path passes the same check, so the refusals above do not come from a check
    // that turns everything down.
    EXPECT_TRUE(IsTrustedXrayLibraryPath(kLibrary));
}

TEST(XrayStartProtocol, RequestAndSuccessMark) {
    // The decoded request is compared as text, so the order of the keys counts too. Backslashes
    // and quotes in the path have to come out escaped.
    EXPECT_EQ(Base64Decode(BuildXrayStartRequest(u"C:\\a\"b\\c.json", u"C:\\data")),
              R"({"datDir":"C:\\data","mphCachePath":"","configPath":"C:\\a\"b\\c.json"})");
    // The mark is matched as text and not parsed: no space or one space after the colon is
    // accepted. Two spaces are refused although they are valid JSON, and so is an answer that was
    // cut short.
    const struct {
        std::string answer;
        bool success;
    } cases[] = {
        {R"({"success":true})", true},
        {R"({"success": true})", true},
        {R"({"success":  true})", false},
        {R"({"success":TRUE})", false},
        {R"({"success":false,"error":"x"})", false},
        {"\"success\":tru", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(XrayAnswerSucceeded(c.answer), c.success) << c.answer;
}

// Sets up what a reset has to remove, a tunnel route and the two filters of one application, so
// tests can see whether it happened. The watchdog is not started here; each test does that when
// its own preparation is done.
class IdleWatchdogTest : public XrayHostTest {
protected:
    void SetUp() override {
        XrayHostTest::SetUp();
        sim::InterfaceSpec tunnel;
        tunnel.alias = "Zavro VPN";
        tunnel.description = "Zavro VPN Tunnel";
        tunnel.type = win::IF_TYPE_PROP_VIRTUAL;
        sim::addInterface(tunnel);
        ASSERT_TRUE(sim::addRoute("0.0.0.0/1", "Zavro VPN", "0.0.0.0", 1, 3));
        WriteFile(u"C:\\Apps\\browser.exe", "MZ");
        uint32_t count = 0;
        WString detail;
        ASSERT_EQ(m_policy.ApplyAppPolicyFilters(
                      u"{\"enabled\":true,\"mode\":\"bypassSelected\",\"apps\":"
                      u"[\"C:\\\\Apps\\\\browser.exe\"]}",
                      count, detail),
                  0u);
    }

    // The thread uses the members of this class, so it has to be stopped and joined before they
    // go. A std::thread destroyed while joinable would end the program; one that was never started
    // is not joinable and is skipped.
    void TearDown() override {
        m_stop.Signal();
        if (m_thread.joinable()) m_thread.join();
        XrayHostTest::TearDown();
    }

    void StartWatchdog() {
        m_thread = std::thread([this] { IdleWatchdogThread(m_context); });
    }

    // Lets the watchdog run `count` more checks.
    void AwaitChecks(int count) {
        // Counts from the present value, so checks made before the clock was moved do not satisfy
        // the wait.
        const int target = m_checks.load() + count;
        ASSERT_TRUE(WaitUntil([&] { return m_checks.load() >= target; }));
    }

    static int TunnelRoutes() {
        int count = 0;
        const sim::Json state = sim::snapshot();
        for (const auto& r : sim::member(state, "routes")) {
            count += r.value("dest", "") == "0.0.0.0" && r.value("prefix", 0) == 1;
        }
        return count;
    }

    StopEvent m_stop;
    std::atomic<int> m_checks{0};
    // The 45000 ms are measured on m_now, while the 5 ms checks pass in real time, so a test
    // covers 45 s of silence in a moment. The last callback counts the checks for AwaitChecks.
    IdleWatchdogContext m_context{m_host,
                                  m_stop,
                                  [this] { ResetNetworkState(m_policy); },
                                  {std::chrono::milliseconds(5), std::chrono::milliseconds(45000)},
                                  [this] { ++m_checks; }};
    // Declared last, so everything the thread refers to is built before it.
    std::thread m_thread;
};

TEST_F(IdleWatchdogTest, SilenceAfterTheLastRequestStopsTheCoreAndResetsTheNetwork) {
    StartServers();
    const int socksPort = freeLoopbackPort();
    WriteConfig(Config(socksPort));
    ASSERT_EQ(Dispatch(StartRequest()), "OK|0");
    StartWatchdog();

    // Requests keep it quiet: each one restarts the 45 s.
    for (int i = 0; i < 3; ++i) {
        // One millisecond below the limit. The health request that follows makes the present
        // moment the last request, so three rounds add up to 134997 ms without a stop.
        m_now += 44999;
        // Gives the watchdog several chances to act too early before the core is looked at.
        AwaitChecks(3);
        EXPECT_TRUE(m_host.IsRunning());
        EXPECT_EQ(Dispatch(u"health"), "OK|0");
    }
    EXPECT_EQ(TunnelRoutes(), 1);

    // Exactly 45000 ms is enough: the limit itself already counts as silence.
    m_now += 45000;
    ASSERT_TRUE(WaitUntil([this] { return !m_host.IsRunning(); }));
    // The host can report the core as stopped while the reset is still under way, so one more
    // check is awaited before the routes and filters are read.
    AwaitChecks(1);
    EXPECT_EQ(TunnelRoutes(), 0);
    EXPECT_TRUE(Filters().empty());
    // Both views have to agree: the machine lists no filters, and the policy no longer counts any
    // as its own.
    EXPECT_EQ(m_policy.FilterCount(), 0u);
    EXPECT_TRUE(WaitUntil([socksPort] { return !LoopbackAccepts(socksPort); }));
}

TEST_F(IdleWatchdogTest, NothingHappensWhileNoCoreRuns) {
    StartWatchdog();
    EXPECT_EQ(Dispatch(u"health"), "OK|0");
    // More than thirteen times the limit, yet without a running core there is nothing to stop, and
    // the route and filters have to stay.
    m_now += 600000;
    AwaitChecks(5);
    EXPECT_EQ(TunnelRoutes(), 1);
    EXPECT_EQ(Filters().size(), 2u);
}

}  // namespace
}  // namespace zavro::helper::testing
