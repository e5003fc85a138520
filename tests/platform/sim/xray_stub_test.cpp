// The libXray.dll stand-in, loaded by path as the helper loads it, running Debian's v2ray.
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "platform/stubs/xray/xray_core.h"
#include "tests/platform/sim/sim_env.h"
#include "tools/loopback/loopback_servers.h"

using nlohmann::ordered_json;
using namespace zavro::xraystub;
using namespace zavro::testsupport;
using namespace zavro::loopback;

namespace {

using RunFn = const char* (*)(const char*);
using StopFn = const char* (*)();

// Constructing one loads the library at once. The pointers stay null when loading or a lookup
// fails, and SetUp checks them before a test uses them. Nothing here unloads the library, so it
// stays mapped until the process ends, together with what it remembers about earlier starts.
struct XrayLibrary {
    void* handle = nullptr;
    RunFn run = nullptr;
    StopFn stop = nullptr;
    XrayLibrary() {
        // The null test comes before the dereference, so an unset variable and an empty one both
        // fall back to the folder compiled in as ZV_TEST_PROGRAM_DIR.
        const char* dir = std::getenv("ZV_PROGRAM_DIR");
        std::string path = std::string(dir && *dir ? dir : ZV_TEST_PROGRAM_DIR) + "/libXray.dll";
        // The loader goes by the file's contents, so the .dll ending does not matter to dlopen.
        // RTLD_NOW resolves functions at load time, so a missing one shows up here and not at the
        // first call.
        handle = dlopen(path.c_str(), RTLD_NOW);
        if (!handle) return;
        // dlsym returns an untyped pointer and nothing checks the signature, so RunFn and StopFn
        // must be kept in step with the exports by hand.
        run = reinterpret_cast<RunFn>(dlsym(handle, "CGoRunXray"));
        stop = reinterpret_cast<StopFn>(dlsym(handle, "CGoStopXray"));
    }
};

std::string windowsPath(const std::string& path) {
    // The wide path is turned back into UTF-8 because it goes into a JSON string, and dump()
    // throws on text that is not valid UTF-8.
    return zavro::win::WideToUtf8(zavro::sim::toWindowsPath(path));
}

// Calls the run entry the way the helper does and decodes its answer.
ordered_json runXray(XrayLibrary& lib, const std::string& configPath, const std::string& datDir) {
    // Compact, in this key order, paths escaped: as the helper writes it.
    ordered_json request = {{"datDir", datDir}, {"mphCachePath", ""}, {"configPath", configPath}};
    // The request travels as base64 of the JSON text. The encoded temporary lives until this
    // statement ends, so the pointer is good for the length of the call and no longer.
    const char* answer = lib.run(base64Encode(request.dump()).c_str());
    if (!answer) return ordered_json();
    // With exceptions off, text that is not JSON gives a discarded value, and a null answer above
    // gives a null one. Calling value() on either throws, so a test that reads such an answer
    // fails rather than passing on a default.
    return ordered_json::parse(base64Decode(answer), nullptr, false);
}

// v2ray children of this test process other than the VPN server.
std::set<int> coreChildren(const LocalVpnServer& server) {
    std::set<int> pids;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        // atoi gives 0 for names such as "self" or "meminfo", so the entries left are the numbered
        // process folders.
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are read from the last ')'. In "123 (v2ray) S 100 ..." the text two characters on
        // starts at "S 100", giving state S and parent 100.
        auto close = line.rfind(')');
        // A process can end between the directory read and the open. The line is then empty and
        // the entry is skipped.
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // Zombies are left out, so a core that has ended but has not been waited for does not
        // count as running. The VPN server is excluded by pid because it is a v2ray child of this
        // process too.
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
            ppid == getpid() && state != 'Z' && line.find("(v2ray)") != std::string::npos &&
            pid != server.pid())
            pids.insert(pid);
    }
    closedir(d);
    return pids;
}

// A test starts the server, writes a configuration to configPath() and passes that path to
// runXray. A successful start cannot be repeated in one process, even after a stop, so a test that
// expects success needs a process in which none has succeeded yet.
class XrayStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library was loaded while the fixture was constructed. A failure here skips the test
        // body but not TearDown, which is why TearDown checks lib.stop before calling it.
        ASSERT_TRUE(lib.handle) << dlerror();
        ASSERT_TRUE(lib.run && lib.stop);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zv-xray-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override {
        // The stop also runs after tests that stopped the core themselves or never got it started,
        // so it has to accept a call with nothing running.
        if (lib.stop) lib.stop();
        // rmdir removes only an empty folder, so the configuration goes first. Tests that leave
        // other files in the folder would have to delete them as well.
        std::remove(configPath().c_str());
        rmdir(dir.c_str());
    }
    std::string configPath() const { return dir + "/windows_xray_config.json"; }

    // A client configuration shaped like the application's: SOCKS inbound on loopback and the
    // proxy outbound towards the local VPN server.
    ordered_json clientConfig(int socksPort, const LocalVpnServer& server) {
        ordered_json c;
        c["log"] = {{"loglevel", "warning"}};
        c["inbounds"] = ordered_json::array();
        // A brace list made up only of pairs that start with a string becomes an object, and other
        // lists become arrays. So {"tls", "http"} is an array here, while {{"tls", "http"}} would
        // be an object with the key "tls".
        c["inbounds"].push_back(
            {{"tag", "socks"},
             {"listen", "127.0.0.1"},
             {"port", socksPort},
             {"protocol", "socks"},
             {"settings", {{"udp", true}}},
             {"sniffing", {{"enabled", true}, {"destOverride", {"tls", "http"}}}}});
        // The proxy comes first because v2ray sends traffic that matches no rule to the first
        // outbound, and the rules start out empty. Tests also edit it as outbounds[0].
        c["outbounds"] = ordered_json::array({ordered_json::parse(server.outboundJson()),
                                              {{"tag", "direct"}, {"protocol", "freedom"}}});
        c["routing"] = {{"domainStrategy", "AsIs"}, {"rules", ordered_json::array()}};
        return c;
    }
    // Holds a free loopback port with a listening socket; the caller closes `*fd`.
    static void listenOnLoopback(int* fd, int* port) {
        *fd = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // On Linux a listening socket makes another bind to the same port fail even if that socket
        // sets SO_REUSEADDR, so the conflict the tests need is certain.
        ASSERT_EQ(listen(*fd, 1), 0);
        // The kernel chose the port during bind, so its number has to be read back from the
        // socket.
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
        *port = ntohs(a.sin_port);
    }
    // Opening the file truncates it, so a second call replaces the earlier configuration. The
    // stream closes on return, which puts the text on disk before the library reads it.
    void write(const ordered_json& config) {
        std::ofstream f(configPath());
        f << config.dump();
    }

    // The local VPN server the configurations point at, and the page behind it.
    void startServer() {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    void startServerAndPage() {
        // An ASSERT leaves only the function it stands in. The wrapper passes the failure on, so
        // the page is not started behind a server that failed.
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_TRUE(echo.start());
    }

    // Members are destroyed in reverse order, so being declared first makes this one outlive the
    // library object, the server and the page.
    zavro::testsupport::SimRoot root;  // a machine of its own for the path mapping
    XrayLibrary lib;
    std::string dir;
    // Members: they go after the core's stop in TearDown.
    LocalVpnServer server;
    LoopbackHttpEchoServer echo;
};

// The tunnel-shaped configuration of the Windows rewrite: tun inbound, quic sniffing, the
// vision flow, process rules and a metrics section, none of which v2ray knows.
ordered_json withWindowsTunnelParts(ordered_json c) {
    // The edits go by position and expect the order clientConfig builds: the SOCKS inbound at 0
    // and the VLESS proxy at 0. The configuration is passed by value, so the caller's own copy
    // changes only if it assigns the result.
    c["inbounds"][0]["sniffing"]["destOverride"] = {"tls", "http", "quic"};
    c["inbounds"].push_back(
        {{"tag", "tun"},
         {"port", 0},
         {"protocol", "tun"},
         {"settings", {{"name", "zavro_vpn-tun"}, {"mtu", 1500}, {"stack", "system"}}},
         {"sniffing", {{"enabled", true}, {"destOverride", {"tls", "http", "quic"}}}}});
    c["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"] = "xtls-rprx-vision";
    c["outbounds"][0]["streamSettings"]["sockopt"] = {{"interface", "eth0"}};
    c["routing"]["rules"].push_back({{"type", "field"},
                                     {"inboundTag", {"tun"}},
                                     {"process", {"chrome.exe"}},
                                     {"outboundTag", "direct"},
                                     {"ruleTag", "zavro-windows-app-routing-selected"}});
    // The port is picked here and kept only in the "listen" text, so the traffic test gets it back
    // from the configuration.
    c["metrics"] = {{"tag", "metrics"},
                    {"listen", "127.0.0.1:" + std::to_string(freeLoopbackPort())}};
    return c;
}

// A plain HTTP GET on loopback; the body, or empty.
std::string httpGet(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    // A refused connection leaves the response empty, so the search for the end of the headers
    // fails and the caller gets an empty string.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, request.data(), request.size());
        char buf[4096];
        // Reading goes on until the server closes the connection or an error occurs, so this suits
        // servers that close after one answer.
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) response.append(buf, size_t(n));
    }
    close(fd);
    // The headers end at the first blank line. The 4 added below skips its "\r\n\r\n", and the
    // body is returned just as it was sent.
    const auto body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// The parameter says whether the Windows tunnel parts are added: false runs the plain client
// configuration, true the extended one.
class XrayStubTrafficTest : public XrayStubTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XrayStubTrafficTest, CarriesHttpGetThroughVlessToLocalServer) {
    ASSERT_NO_FATAL_FAILURE(startServerAndPage());
    std::string error;
    const int socksPort = freeLoopbackPort();
    ordered_json config = clientConfig(socksPort, server);
    if (GetParam()) config = withWindowsTunnelParts(config);
    write(config);

    // The helper hands over Windows paths.
    ordered_json answer = runXray(lib, windowsPath(configPath()), windowsPath(dir));
    // The default is the opposite of what is expected, so an answer without "success" fails the
    // test. Tests that expect a refusal pass true as the default for the same reason.
    ASSERT_EQ(answer.value("success", false), true) << answer.dump();
    EXPECT_EQ(httpGetViaSocks5(socksPort, "127.0.0.1", echo.port(), "/through-vpn", &error),
              "echo /through-vpn")
        << error;
    // A count of one shows that the text came from the page behind the tunnel and that the request
    // was not sent twice.
    EXPECT_EQ(echo.requestCount(), 1);
    if (!GetParam()) return;

    // The metrics endpoint counts the proxy's traffic, as the connection statistics read it.
    const std::string listen = config["metrics"]["listen"].get<std::string>();
    const int metricsPort = std::atoi(listen.substr(listen.rfind(':') + 1).c_str());
    ordered_json vars = ordered_json::parse(httpGet(metricsPort, "/debug/vars"), nullptr, false);
    // An empty or broken body parses to a discarded value, which is not an object, so the test
    // stops here before it indexes into it.
    ASSERT_TRUE(vars.is_object()) << vars.dump();
    // Counters are grouped by outbound tag, so this relies on the server's outbound being tagged
    // "proxy".
    const ordered_json proxy = vars["stats"]["outbound"]["proxy"];
    EXPECT_GT(proxy.value("uplink", 0), 0) << vars.dump();
    EXPECT_GT(proxy.value("downlink", 0), 0) << vars.dump();
}

// Bool() supplies false and then true, and the function turns them into the test name endings
// Plain and WindowsTunnelParts. gtest needs these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Configs, XrayStubTrafficTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WindowsTunnelParts" : "Plain";
});

TEST_F(XrayStubTest, TakenPortAnswersTheCoreBindError) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    int taken = -1;
    int takenPort = 0;
    ASSERT_NO_FATAL_FAILURE(listenOnLoopback(&taken, &takenPort));
    write(clientConfig(takenPort, server));

    ordered_json answer = runXray(lib, configPath(), dir);
    // The socket has to stay open until the run has answered; closed earlier, the port would be
    // free and the start could succeed.
    close(taken);
    EXPECT_EQ(answer.value("success", true), false);
    const std::string text = answer.value("error", "");
    EXPECT_NE(text.find("listen tcp"), std::string::npos) << text;
    EXPECT_NE(text.find("bind"), std::string::npos) << text;
    EXPECT_NE(text.find("address already in use"), std::string::npos) << text;
    // A refused start must leave no core process behind. The VPN server still runs but is not
    // counted.
    EXPECT_TRUE(coreChildren(server).empty());

    // A failed start does not use up the one run of the process.
    const int socksPort = freeLoopbackPort();
    write(clientConfig(socksPort, server));
    EXPECT_EQ(runXray(lib, configPath(), dir).value("success", false), true);
}

TEST_F(XrayStubTest, TakenMetricsPortAnswersABindError) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    int taken = -1;
    int takenPort = 0;
    ASSERT_NO_FATAL_FAILURE(listenOnLoopback(&taken, &takenPort));
    // The SOCKS port is free here, so the metrics address is the one deliberate conflict and the
    // error below can be put down to it.
    ordered_json config = clientConfig(freeLoopbackPort(), server);
    config["metrics"] = {{"tag", "metrics"}, {"listen", "127.0.0.1:" + std::to_string(takenPort)}};
    write(config);
    ordered_json answer = runXray(lib, configPath(), dir);
    close(taken);
    EXPECT_EQ(answer.value("success", true), false);
    const std::string text = answer.value("error", "");
    EXPECT_NE(text.find("listen tcp"), std::string::npos) << text;
    EXPECT_NE(text.find("address already in use"), std::string::npos) << text;
    EXPECT_TRUE(coreChildren(server).empty());
}

TEST_F(XrayStubTest, SecondRunInOneProcessAnswersAlreadyInitialized) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    write(clientConfig(freeLoopbackPort(), server));
    ASSERT_EQ(runXray(lib, configPath(), dir).value("success", false), true);
    // Stopping first shows that the refusal depends on the earlier start and not on a core that is
    // still running.
    lib.stop();
    // A newly picked port keeps a bind error from being the reason for the second failure.
    write(clientConfig(freeLoopbackPort(), server));
    ordered_json answer = runXray(lib, configPath(), dir);
    EXPECT_EQ(answer.value("success", true), false);
    EXPECT_NE(answer.value("error", "").find("already initialized"), std::string::npos);
}

TEST_F(XrayStubTest, StopEndsTheCoreProcess) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    write(clientConfig(freeLoopbackPort(), server));
    ASSERT_EQ(runXray(lib, configPath(), dir).value("success", false), true);
    std::set<int> children = coreChildren(server);
    // This has to be fatal, because the set is dereferenced below and must not be empty.
    ASSERT_EQ(children.size(), 1u);
    lib.stop();
    EXPECT_TRUE(coreChildren(server).empty());
    // Signal 0 sends nothing and only checks that the pid exists. A zombie would still be found,
    // though coreChildren skips it, so this also shows that the stopped core was waited for.
    EXPECT_NE(kill(*children.begin(), 0), 0);
}

TEST_F(XrayStubTest, RefusesWhatTheCoreCannotCarryWithAClearError) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    };
    for (const Case& c :
         {Case{"network", "xhttp", "transport \"xhttp\" of outbound \"proxy\""},
          Case{"network", "grpc", "transport \"grpc\""},
          Case{"security", "reality", "security \"reality\" of outbound \"proxy\""}}) {
        // The configuration is built anew for each case, so one unsupported setting does not carry
        // over and hide the message for the next.
        ordered_json config = clientConfig(freeLoopbackPort(), server);
        config["outbounds"][0]["streamSettings"][c.key] = c.value;
        write(config);
        ordered_json answer = runXray(lib, configPath(), dir);
        EXPECT_EQ(answer.value("success", true), false);
        const std::string text = answer.value("error", "");
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find("not supported"), std::string::npos) << text;
        EXPECT_TRUE(coreChildren(server).empty());
    }
}

TEST_F(XrayStubTest, TheDemoCarriesARealityOutboundAsPlainToItsExitServer) {
    ASSERT_NO_FATAL_FAILURE(startServerAndPage());
    std::string error;
    const int socksPort = freeLoopbackPort();
    ordered_json config = clientConfig(socksPort, server);
    config["outbounds"][0]["streamSettings"]["security"] = "reality";
    config["outbounds"][0]["streamSettings"]["realitySettings"] = {{"publicKey", "k"},
                                                                   {"shortId", "ab"}};
    write(config);
    // The library runs inside this process and sees its environment. The variable is set only
    // around the run because, without it, the same "reality" setting is refused, as the test above
    // expects.
    setenv("ZAVRO_XRAY_REALITY_AS_PLAIN", "1", 1);
    ordered_json answer = runXray(lib, configPath(), dir);
    unsetenv("ZAVRO_XRAY_REALITY_AS_PLAIN");
    ASSERT_EQ(answer.value("success", false), true) << answer.dump();
    EXPECT_EQ(httpGetViaSocks5(socksPort, "127.0.0.1", echo.port(), "/demo", &error), "echo /demo")
        << error;
}

TEST_F(XrayStubTest, MissingOrBrokenConfigurationIsAFailureAnswer) {
    ordered_json answer = runXray(lib, dir + "/absent.json", dir);
    EXPECT_EQ(answer.value("success", true), false);
    EXPECT_NE(answer.value("error", "").find("failed to read config file"), std::string::npos);
    // The temporary stream is destroyed at the end of the statement, so the text is written out
    // before the run reads it.
    std::ofstream(configPath()) << "{not json";
    answer = runXray(lib, configPath(), dir);
    EXPECT_NE(answer.value("error", "").find("not valid JSON"), std::string::npos);
    // '%' is not in the base64 alphabet, so this fails before any JSON is read. The entry is
    // called directly because runXray would encode the text, and the error still comes back as
    // base64.
    EXPECT_EQ(base64Decode(lib.run("%%%")).find("malformed start request") != std::string::npos,
              true);
}

TEST(XrayTranslateTest, KeepsEverythingV2rayKnows) {
    ordered_json in = ordered_json::parse(R"({"inbounds":[{"tag":"socks","protocol":"socks",
        "port":1080,"sniffing":{"destOverride":["tls","quic","http"]}},{"tag":"tun","protocol":"tun"}],
        "outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"users":[{"id":"x",
        "flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"ws","security":"tls"}}],
        "routing":{"rules":[{"inboundTag":["tun"],"process":["a.exe"],"outboundTag":"direct"}]},
        "metrics":{"tag":"metrics"},"dns":{"tag":"dnsQuery"}})");
    // The translation works on JSON alone, so these tests need no library, server or core process.
    TranslateResult r = translateForV2ray(in);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config["inbounds"].size(), 1u);
    // Only "quic" is dropped and the order of the rest is kept: tls, quic, http becomes tls, http.
    EXPECT_EQ(r.config["inbounds"][0]["sniffing"]["destOverride"], ordered_json({"tls", "http"}));
    EXPECT_FALSE(r.config["outbounds"][0]["settings"]["vnext"][0]["users"][0].contains("flow"));
    EXPECT_EQ(r.config["outbounds"][0]["streamSettings"]["network"], "ws");
    // The rule itself stays and loses only the key v2ray does not know.
    EXPECT_FALSE(r.config["routing"]["rules"][0].contains("process"));
    EXPECT_FALSE(r.config.contains("metrics"));
    // The metrics section here has a tag but no listen address, so the port stays 0 and no stats
    // service is set up.
    EXPECT_EQ(r.metrics.port, 0);
    EXPECT_TRUE(r.statsApi.empty());
    EXPECT_TRUE(r.config.contains("dns"));
}

TEST(XrayTranslateTest, MetricsSectionBecomesAStatsServiceOfTheCore) {
    // The application's own api inbound answers StatsService when it is there.
    ordered_json withApi = ordered_json::parse(R"({"api":{"tag":"api","services":["StatsService"]},
        "inbounds":[{"tag":"api","listen":"[::1]","port":58370,"protocol":"dokodemo-door",
        "settings":{"address":"[::1]"}}],"metrics":{"tag":"metrics","listen":"127.0.0.1:11111"}})");
    TranslateResult r = translateForV2ray(withApi);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.metrics.host, "127.0.0.1");
    EXPECT_EQ(r.metrics.port, 11111);
    // The address is put together from the api inbound's own listen and port values, with the IPv6
    // brackets kept.
    EXPECT_EQ(r.statsApi, "[::1]:58370");
    // The count is still one, so the existing api inbound was reused and no second one added.
    EXPECT_EQ(r.config["inbounds"].size(), 1u);
    // v2ray counts outbound traffic only when the system policy turns it on, so without this flag
    // the uplink figure would stay at zero.
    EXPECT_TRUE(r.config["policy"]["system"].value("statsOutboundUplink", false));

    // Without one, the stand-in adds an api inbound routed to the api.
    TranslateResult added = translateForV2ray(
        ordered_json::parse(R"({"inbounds":[],"metrics":{"listen":"127.0.0.1:11112"}})"));
    ASSERT_TRUE(added.ok);
    ASSERT_EQ(added.config["inbounds"].size(), 1u);
    EXPECT_EQ(added.config["inbounds"][0]["protocol"], "dokodemo-door");
    // The added inbound's port is not known in advance, so the expected address is built from the
    // translated configuration.
    EXPECT_EQ(added.statsApi,
              "127.0.0.1:" + std::to_string(added.config["inbounds"][0]["port"].get<int>()));
    // v2ray takes the first rule that matches, so the api rule has to stand ahead of rules that
    // could catch the same traffic.
    EXPECT_EQ(added.config["routing"]["rules"][0]["outboundTag"], added.config["api"]["tag"]);

    // The counter name is split at ">>>" into outbound, proxy, traffic and uplink. Protobuf text
    // leaves out a field that is zero, so the downlink entry without a value line has to be read
    // as 0.
    EXPECT_EQ(statsDocument("stat: <\n  name: \"outbound>>>proxy>>>traffic>>>uplink\"\n"
                            "  value: 20\n>\nstat: <\n  name: \"outbound>>>proxy>>>traffic"
                            ">>>downlink\"\n>\n")["stats"]["outbound"]["proxy"],
              ordered_json({{"uplink", 20}, {"downlink", 0}}));
}

TEST(XrayTranslateTest, Base64RoundTripsAndRejectsGarbage) {
    // Lengths 0 to 4 cover the different paddings. The last string is given its length because it
    // starts with a zero byte, which would otherwise end it at once.
    for (const std::string& s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64Decode(base64Encode(s)), s);
    // The text has 16 bytes, five groups of three and one left over, so the 24 characters end in
    // two padding signs.
    EXPECT_EQ(base64Encode("{\"success\":true}"), "eyJzdWNjZXNzIjp0cnVlfQ==");
    // Three characters are not a full group of four, and the next case has padding before the end.
    // Both give an empty string, which is also the result for empty input, so callers cannot tell
    // the two apart.
    EXPECT_EQ(base64Decode("abc"), "");
    EXPECT_EQ(base64Decode("ab=c"), "");
}

}  // namespace
