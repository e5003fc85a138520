/*
 * Runs the readiness probe and the network diagnostics on fixed in-memory routes, DNS entries and
 * replies, then checks the HTTPS test against real loopback sockets. ProbeBench holds the answers
 * and counters that its probe's callbacks read through a pointer, so a test changes the fields,
 * runs the probe and then compares the report with the counts. Retry pauses pass on a manual
 * clock, which moves only when a test advances it. The HTTPS cases use the system timers instead
 * and wait in real time. The diagnostics tests build their sources with one helper and compare the
 * exact log lines.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/api/backend_settings.h"
#include "app/core/console_log.h"
#include "app/vpn/network_diagnostics.h"
#include "app/vpn/readiness_probe.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/support/fake_method_channel.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/loopback_https.h"

namespace zavro {
namespace {

using testing::capture;
using testing::Captured;

// A metric of nullopt stands for a route whose metric is unknown, and a gateway of nullopt for one
// without a next hop; the diagnostics print that gateway as an empty "gw=".
RouteEntry route(QString destination, QString interface, std::optional<qint64> metric = 1,
                 std::optional<QString> gateway = std::nullopt) {
    RouteEntry r;
    r.destination = std::move(destination);
    r.interface = std::move(interface);
    r.metric = metric;
    r.gateway = std::move(gateway);
    return r;
}

DnsSnapshotEntry dns(QString interface, QStringList servers) {
    return DnsSnapshotEntry{std::move(interface), std::move(servers)};
}

const QStringList kResolvers{"1.1.1.1", "1.0.0.1"};

// A probe over plain values that counts what it asks.
struct ProbeBench {
    ManualClock clock;
    // The two /1 routes together cover all of IPv4: the first takes 0 to 127 in the leading byte,
    // the second 128 to 255. The first alias has spaces and lower case on purpose, so each passing
    // run also proves that aliases are compared trimmed and without regard to case.
    std::vector<RouteEntry> routes{route("0.0.0.0/1", " zavro vpn "),
                                   route("128.0.0.0/1", "Zavro VPN")};
    std::vector<DnsSnapshotEntry> dnsEntries{dns("Zavro VPN", {" 1.1.1.1 "})};
    bool proxyAlive = true;
    bool lookupAnswers = true;
    bool httpsAnswers = true;
    int snapshots = 0, proxyChecks = 0, lookups = 0, httpsChecks = 0;

    // The callbacks capture this bench by pointer, so it must stay in place and outlive the probe.
    // They read the fields when called, not when built, so a field changed later still takes
    // effect on the next pass.
    ReadinessProbe probe(bool fullMode) {
        ReadinessProbe p;
        p.routeSnapshot = [this]() -> QCoro::Task<std::vector<RouteEntry>> {
            ++snapshots;
            co_return std::vector<RouteEntry>(routes);  // a copy: g++ 12 moves members out
        };
        p.dnsSnapshot = [this]() -> QCoro::Task<std::vector<DnsSnapshotEntry>> {
            // Copied like the routes above, since later passes must find the same entries again.
            co_return std::vector<DnsSnapshotEntry>(dnsEntries);
        };
        p.proxyCheck = [this](int) -> QCoro::Task<bool> {
            ++proxyChecks;
            co_return proxyAlive;
        };
        p.lookup = [this](QString) -> QCoro::Task<QStringList> {
            ++lookups;
            co_return lookupAnswers ? QStringList{"127.0.0.1"} : QStringList{};
        };
        p.httpsCheck = [this](QString, Millis) -> QCoro::Task<bool> {
            ++httpsChecks;
            co_return httpsAnswers;
        };
        p.expectedDnsServers = kResolvers;
        p.fullMode = fullMode;
        p.timers = &clock;
        p.echoHost = "echo.test";
        p.echoHttpsUrl = "https://echo.test/?format=json";
        return p;
    }

    // Starts the run and advances the clock in 10 ms steps until it ends, at most 1000 ms in all,
    // which leaves room for the 450 ms a failing run takes. A run that passes at once never moves
    // the clock. The probe is taken by reference, and a temporary passed here lives until this
    // call returns.
    ReadinessReport run(const ReadinessProbe& p, std::optional<int> port = 1080) {
        Captured<ReadinessReport> out;
        capture(p.run("Zavro VPN", port), out);
        for (int i = 0; i < 100 && !out.done; ++i) clock.advance(Millis{10});
        EXPECT_TRUE(out.done);
        // The expectation above does not stop the test, so an unfinished run yields a default
        // report instead of reading an empty optional.
        return out.value.value_or(ReadinessReport{});
    }
};

TEST(ReadinessProbeTest, CoreModePassesAtOnceWithoutLookupOrHttps) {
    ProbeBench bench;
    const auto report = bench.run(bench.probe(false));
    EXPECT_TRUE(report.ok());
    // dns and tcp stay false here because their checks were not asked in core mode, and the report
    // is still ok. They tell what was confirmed, not what failed.
    EXPECT_EQ(report.describe(),
              "routes=true, adapterDns=true, dns=false, tcp=false, proxy=true, mode=core, "
              "attempts=1");
    // No pause comes before the first pass, nor after one that succeeds.
    EXPECT_EQ(bench.clock.monotonicMs(), 0);
    EXPECT_EQ(bench.lookups + bench.httpsChecks, 0);
}

TEST(ReadinessProbeTest, FailsAfterFourPassesThreePausesApart) {
    ProbeBench bench;
    // This server is not among the expected resolvers, so the adapter DNS check fails on each pass
    // while routes and proxy keep succeeding.
    bench.dnsEntries = {dns("Zavro VPN", {"192.168.1.1"})};
    // The probe needs a name here: the run stays suspended between the two advances below, and the
    // callbacks it will call again live inside the probe.
    auto probe = bench.probe(false);
    Captured<ReadinessReport> out;
    capture(probe.run("Zavro VPN", 1080), out);
    // The three pauses add up to 450 ms: at 449 the last pass is still waiting, and one more
    // millisecond lets it run and finish.
    bench.clock.advance(Millis{449});
    EXPECT_FALSE(out.done);
    bench.clock.advance(Millis{1});
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.value->ok());
    EXPECT_EQ(out.value->attempts, 4);
    // Four snapshots for four attempts: the routes are read afresh on each pass, so a route that
    // appears late can still be seen.
    EXPECT_EQ(bench.snapshots, 4);
    EXPECT_EQ(bench.proxyChecks, 4);  // the proxy is asked whatever routes and DNS gave
}

TEST(ReadinessProbeTest, FullModeChainsLookupAndHttps) {
    struct Case {
        const char* name;
        bool routesOk, proxy, lookup, https;
        bool ok;
        int lookups, httpsChecks;  // over all four passes when it fails
    };
    // Each step depends on the one before: the lookup runs only when routes and proxy are good,
    // HTTPS only when the lookup gave an address. With no address, four passes make 4 lookups and
    // 0 HTTPS checks; with failing HTTPS they make 4 of each.
    const Case cases[] = {
        {"all good", true, true, true, true, true, 1, 1},
        {"no routes: no lookup", false, true, true, true, false, 0, 0},
        {"dead proxy: no lookup", true, false, true, true, false, 0, 0},
        {"no address: no HTTPS", true, true, false, true, false, 4, 0},
        {"HTTPS fails", true, true, true, false, false, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeBench bench;
        if (!c.routesOk) bench.routes.pop_back();
        bench.proxyAlive = c.proxy;
        bench.lookupAnswers = c.lookup;
        bench.httpsAnswers = c.https;
        const auto report = bench.run(bench.probe(true));
        EXPECT_EQ(report.ok(), c.ok);
        EXPECT_EQ(bench.lookups, c.lookups);
        EXPECT_EQ(bench.httpsChecks, c.httpsChecks);
        EXPECT_TRUE(
            report.describe().endsWith(c.ok ? "mode=full, attempts=1" : "mode=full, attempts=4"));
    }
}

TEST(ReadinessProbeTest, MissingPortAndThrowingSourcesCountAsNotReady) {
    ProbeBench bench;
    auto probe = bench.probe(false);
    // Without a port there is nothing to ask, so the proxy counts as down and its callback is not
    // called on any pass.
    EXPECT_FALSE(bench.run(probe, std::nullopt).proxy);
    EXPECT_EQ(bench.proxyChecks, 0);

    probe.routeSnapshot = []() -> QCoro::Task<std::vector<RouteEntry>> {
        throw std::runtime_error("channel gone");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being stored in the task and thrown when awaited.
        co_return {};
    };
    const auto report = bench.run(probe);
    EXPECT_FALSE(report.routes);
    // A source that throws fails only its own part of the report; the DNS check still runs and
    // passes.
    EXPECT_TRUE(report.adapterDns);
}

TEST(ReadinessProbeTest, AdapterDnsTable) {
    struct Case {
        const char* name;
        std::vector<DnsSnapshotEntry> entries;
        QStringList expected;
        bool ok;
    };
    const Case cases[] = {
        {"resolver on the alias, other case", {dns(" ZAVRO vpn", {"1.0.0.1"})}, kResolvers, true},
        {"another resolver", {dns("Zavro VPN", {"8.8.8.8"})}, kResolvers, false},
        {"resolver on another adapter", {dns("Ethernet", {"1.1.1.1"})}, kResolvers, false},
        {"nothing expected: any server", {dns("Zavro VPN", {"", "8.8.8.8"})}, {" ", ""}, true},
        {"nothing expected, blank servers only", {dns("Zavro VPN", {" "})}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadinessProbe::checkAdapterDns(c.entries, "Zavro VPN", c.expected), c.ok);
    }
    // Both halves must be on the tunnel's alias; here the upper one is on Ethernet.
    EXPECT_FALSE(ReadinessProbe::checkTunRoutes(
        {route("0.0.0.0/1", "Zavro VPN"), route("128.0.0.0/1", "Ethernet")}, "Zavro VPN"));
}

TEST(ReadinessProbeTest, HttpsCheckFailsClosedWithoutAServer) {
    QTcpServer server;
    // Port 0 lets the system choose a free port. Closing the server again leaves a port number on
    // which nothing listens.
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    EXPECT_FALSE(testing::awaitTask(
        ReadinessProbe::checkHttps(QStringLiteral("https://127.0.0.1:%1/?format=json").arg(port),
                                   Millis{500}, systemTimers())));
    EXPECT_FALSE(testing::awaitTask(
        ReadinessProbe::checkHttps("http://127.0.0.1/", Millis{500}, systemTimers())));
}

// The local stack's HTTPS server: only its own CA, the deployment's extra one, vouches for it.
TEST(ReadinessProbeTest, HttpsCheckPassesOnAServerTheDeploymentsRootSetTrusts) {
    const dev::LoopbackTls tls = dev::makeLoopbackTls("Readiness test CA");
    dev::LoopbackHttpsServer server(tls);
    server.route("/ip", [](const std::string&) {
        return dev::HttpsAnswer::ok(R"({"ip":"127.0.0.1"})", "application/json");
    });
    server.route("/moved", [](const std::string&) { return dev::HttpsAnswer::redirect("/ip"); });
    QTemporaryDir dir;
    QFile ca(dir.filePath("ca.pem"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(QByteArray::fromStdString(tls.caPem));
    // Closed before the settings are applied, so that the whole certificate is on disk when it is
    // read.
    ca.close();
    // Set only around the call that applies the settings, so the variable does not leak into tests
    // that run later in this process.
    qputenv("ZAVRO_API_CA_FILE", ca.fileName().toUtf8());
    applyBackendDeploymentSettings();
    qunsetenv("ZAVRO_API_CA_FILE");

    // The check a controller makes for itself when none is given.
    testing::FakeMethodChannel channel;
    WindowsVpnController controller(channel, systemClock(), systemTimers(), {}, {});
    // A reference into the controller's settings, so the controller must outlive the checks below.
    const HttpsCheck& check = controller.connectSettings().httpsCheck;
    const struct {
        const char* path;
        bool passes;
    } cases[] = {{"/ip?format=json", true}, {"/moved", true}, {"/missing", false}};
    // The query is no part of the route match, so "/ip?format=json" reaches "/ip". "/moved" passes
    // because the redirect is followed to it, and "/missing" fails although its certificate is
    // trusted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(
            testing::awaitTask(check(QString::fromStdString(server.url(c.path)), Millis{3000})),
            c.passes);
    }
    // The platform's roots alone do not know the stack's CA.
    EXPECT_FALSE(testing::awaitTask(ReadinessProbe::checkHttps(
        QString::fromStdString(server.url("/ip")), Millis{3000}, systemTimers())));
}

// The callbacks own copies of the arguments, so the result depends on nothing at the call site.
// Tests may call a method on the returned temporary, since it lives until awaitTask has finished
// in the same expression.
NetworkDiagnostics diagnostics(std::vector<RouteEntry> routes,
                               std::vector<DnsSnapshotEntry> dnsEntries, QStringList countries,
                               QStringList addresses) {
    NetworkDiagnostics d;
    d.routeSnapshot = [routes]() -> QCoro::Task<std::vector<RouteEntry>> {
        co_return std::vector<RouteEntry>(routes);
    };
    d.dnsSnapshot = [dnsEntries]() -> QCoro::Task<std::vector<DnsSnapshotEntry>> {
        co_return std::vector<DnsSnapshotEntry>(dnsEntries);
    };
    d.bypassCountries = [countries]() -> QCoro::Task<QStringList> {
        co_return QStringList(countries);
    };
    d.lookupIpv4 = [addresses](QString) -> QCoro::Task<QStringList> {
        co_return QStringList(addresses);
    };
    d.referenceHost = "ref.test";
    return d;
}

TEST(NetworkDiagnosticsTest, NetworkLinesKeepTunnelDefaultAndPhysicalEntries) {
    const auto d =
        diagnostics({route("0.0.0.0/1", "Zavro VPN 0042", 1),
                     route("10.0.0.0/8", "Ethernet", std::nullopt, "10.0.0.1"),
                     route("0.0.0.0/0", "Ethernet", 25, "192.168.1.1"),
                     route("10.9.0.0/16", "zavro_vpn-tun", 5), route("8000::/1", "Other VPN", 3)},
                    {dns("Zavro VPN 0042", {"1.1.1.1", "1.0.0.1"}), dns("Wi-Fi 2", {"192.168.1.1"}),
                     dns("Other VPN", {"10.8.0.1"})},
                    {}, {});
    LogCapture log;
    testing::awaitTask(d.logNetworkDiagnostics("Zavro VPN 0042", "after-route-apply"));
    EXPECT_EQ(
        log.lines(),
        (QStringList{
            "🧭 Windows network diagnostics [after-route-apply], activeAlias=Zavro VPN 0042",
            "   route 0.0.0.0/1 via Zavro VPN 0042 gw= metric=1",
            "   route 0.0.0.0/0 via Ethernet gw=192.168.1.1 metric=25",
            "   route 10.9.0.0/16 via zavro_vpn-tun gw= metric=5",
            "   route 8000::/1 via Other VPN gw= metric=3",
            "   dns Zavro VPN 0042: 1.1.1.1, 1.0.0.1", "   dns Wi-Fi 2: 192.168.1.1"}));

    LogCapture empty;
    testing::awaitTask(diagnostics({route("10.0.0.0/8", "Ethernet")}, {}, {}, {})
                           .logNetworkDiagnostics("Zavro VPN", "x"));
    // The header line is skipped; an empty selection still writes a placeholder for each part.
    EXPECT_EQ(empty.lines().mid(1), (QStringList{"   routes: <none>", "   dns: <none>"}));
}

TEST(NetworkDiagnosticsTest, SplitLinesOnlyWhileRuIsBypassed) {
    const std::vector<RouteEntry> routes{route("0.0.0.0/1", "Zavro VPN", 1),
                                         route("5.255.0.0/16", "Ethernet", 1, "192.168.1.1")};
    {
        LogCapture log;
        testing::awaitTask(diagnostics(routes, {}, {"cn"}, {"5.255.255.242"})
                               .logSplitRouteDiagnostics("after-route-apply"));
        EXPECT_TRUE(log.records().isEmpty());
    }
    LogCapture log;
    testing::awaitTask(diagnostics(routes, {}, {"ru"}, {"5.255.255.242", "200.1.1.1"})
                           .logSplitRouteDiagnostics("after-route-apply"));
    EXPECT_EQ(log.lines(), (QStringList{"🧭 Windows split route diagnostics [after-route-apply]",
                                        "   ref.test 5.255.255.242 -> 5.255.0.0/16 via Ethernet "
                                        "gw=192.168.1.1 metric=1",
                                        "   ref.test 200.1.1.1 -> <no route>"}));
}

TEST(NetworkDiagnosticsTest, FailuresBecomeTwoLogLines) {
    // "ru" has to be bypassed here, or the split diagnostics would end before the lookup that
    // throws.
    auto d = diagnostics({}, {}, {"ru"}, {});
    d.lookupIpv4 = [](QString) -> QCoro::Task<QStringList> {
        throw std::runtime_error("no resolver");
        co_return {};
    };
    d.dnsSnapshot = []() -> QCoro::Task<std::vector<DnsSnapshotEntry>> {
        throw std::runtime_error("pipe closed");
        co_return {};
    };
    LogCapture log;
    testing::awaitTask(d.logSplitRouteDiagnostics("after-fast-reconnect-config"));
    testing::awaitTask(d.logNetworkDiagnostics("Zavro VPN", "post-route-readiness-failed"));
    const QStringList lines = log.lines();
    // Two lines for each failure and no header: the sources are read before anything is logged.
    // The exceptions stop inside the diagnostics, so neither awaitTask call throws.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(
        lines[0],
        "⚠️ Windows split route diagnostics failed [after-fast-reconnect-config]: no resolver");
    EXPECT_TRUE(lines[1].startsWith("📍 Stack trace: "));
    EXPECT_EQ(
        lines[2],
        "⚠️ Windows network diagnostics failed [post-route-readiness-failed]: pipe closed");
}

}  // namespace
}  // namespace zavro
