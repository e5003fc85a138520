/*
 * Runs the probe matrix against loopback servers, an injected name lookup and stored settings, and
 * compares the JSON it yields. A run works through its groups in a fixed order, namely backend
 * gRPC, DNS, TCP, HTTP status, public egress and bypass, and files them under the context that
 * fits the VPN state; the tests rely on that order when they index probes by number. Set-up done
 * on the fixture's members, such as the server list or the VPN flag, must come before the run
 * starts. The last test covers how a server map becomes a record.
 */
#include "app/support/diagnostic_probe_service.h"

#include "tests/app_support/probe_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

namespace zavro::support_test {
namespace {

using testing::awaitTask;
using namespace std::chrono_literals;

class DiagnosticProbeTest : public ProbeFixture {};

// Returns a copy, so it may be called on a temporary matrix. Context 0 is the direct baseline, 1
// the active VPN and 2 the run without routing.
Json probesOf(const Json& matrix, size_t context) { return matrix["contexts"][context]["probes"]; }

std::vector<std::string> probeNames(const Json& probes) {
    std::vector<std::string> names;
    for (const Json& p : probes) names.push_back(p["probe"]);
    return names;
}

// A run with every kind of target answered on loopback, on a manual clock so durations are 0.
TEST_F(DiagnosticProbeTest, GoldenMatrixOfADirectRun) {
    usermanager::GetDiagnosticProbeManifestResponse manifest;
    manifest.set_success(true);
    auto* grpc = addTarget(manifest, "api-grpc", "grpc");
    grpc->set_host("localhost");
    grpc->set_port(listener.serverPort());
    grpc->set_protocol("h2");
    (*grpc->mutable_metadata())["zone"] = "eu-1";
    (*grpc->mutable_metadata())["pool"] = "a";
    // Both entries stay in the manifest summary with targetCount 2, but DNS and TCP probe the pair
    // once, as their id and host differ in letter case alone.
    auto* again = addTarget(manifest, "API-GRPC", "grpc");  // same id and host, other case
    again->set_host("LOCALHOST");
    again->set_port(listener.serverPort());
    auto* closed = addTarget(manifest, "closed", "tcp");
    closed->set_host("127.0.0.1");
    closed->set_port(closedPort);
    // Zero, which is also what an unset protobuf number reads as, must not mean an immediate
    // timeout: the golden text expects tcp_unreachable.
    closed->set_timeout_ms(0);
    addTarget(manifest, "missing", "dns")->set_host("nowhere.invalid");
    auto* vpnOnly = addTarget(manifest, "vpn-only", "http");
    vpnOnly->set_url(webUrl("/ok").toStdString());
    vpnOnly->set_requires_vpn(true);
    // User name, password, query and fragment are there to be dropped: the server sees HEAD
    // /missing. The 404 counts as passed with class 4xx, whereas the 503 of the next target counts
    // as failed.
    addTarget(manifest, "not-found", "http")
        ->set_url(QStringLiteral("http://user:pw@127.0.0.1:%1/missing?key=v#f")
                      .arg(web.port())
                      .toStdString());
    addTarget(manifest, "down", "http")->set_url(webUrl("/down").toStdString());
    // Has no entry among the http_status probes of the golden text: the ftp URL is left out and
    // not reported as failed.
    addTarget(manifest, "ftp", "http")->set_url("ftp://127.0.0.1/x");
    auto* ignored = addTarget(manifest, "ignored", "tcp");
    ignored->set_host("ignored.example");
    ignored->set_port(1);
    // A target marked as not capable is left out of the probes, so neither the golden text nor the
    // list of lookups mentions this one.
    ignored->set_diagnostic_capable(false);

    // The stored id is the text "7" and the list holds the number 7; they still match, and this
    // decides the selection over the capable server 5 that comes first. Name and endpoint then
    // come from the list, while country DE is kept from the stored record.
    DiagnosticServerRecord stored;
    stored.id = "7";
    stored.country = "DE";
    awaitTask(SettingsStore::instance().saveLastSuccessfulDiagnosticServer(stored));
    serverMaps = {Json{{"id", "5"}, {"name", "Elsewhere"}, {"diagnosticCapable", true}},
                  Json{{"id", 7},
                       {"code", "de"},
                       {"name", "Frankfurt"},
                       {"config", {{"address", "localhost"}, {"port", listener.serverPort()}}},
                       {"diagnostic_capable", "Yes"}}};
    // Saved as ru, cn and expected as cn, ru: the countries come out sorted.
    awaitTask(SettingsStore::instance().saveBypassCountries({"ru", "cn"}));

    ManualClock clock;
    auto deps = dependencies();
    deps.clock = &clock;
    deps.timers = &clock;
    DiagnosticProbeService service(deps);
    const Json matrix = awaitTask(service.runProbeMatrix({}, manifest)).toJson();

    // The text is compared whole, so key order, missing fields and the order of probes count as
    // well as values. LISTENER and CLOSED stand for ports that are known at run time. The direct
    // context is failed because some of its probes failed, although others passed.
    QString golden = QStringLiteral(R"({
"createdAt":"2023-11-14T22:13:20.000Z",
"serverSelection":{"source":"last_successful","reason":"Last successful server metadata matched the current backend server list.","backendServerListReachable":true},
"selectedServer":{"id":"7","code":"de","region":"Frankfurt","country":"DE","displayLabelPresent":true,"endpointPresent":true,"diagnosticCapable":true},
"settings":{"bypassCountries":["cn","ru"],"bypassDomainsCount":0,"bypassIpRulesCount":0,"excludedAppsCount":0,"appRoutingMode":"disabled","appRoutingPlatform":"windows","appRoutingModeSupported":true,"killSwitchEnabled":false},
"helperCapabilities":{"platform":"windows","appBypassBackend":"windowsWfpAppIdentity","appBypassSupported":true,"supportsBypassSelected":true,"supportsVpnOnlySelected":true,"requiresManagedDeployment":false,"requiresPrivilegedHelper":true,"killSwitchEnabled":false},
"contexts":[{"context":"directBaseline","status":"failed","probes":[
{"probe":"backend_grpc_reachability","status":"passed","details":{"evidence":"getDiagnosticProbeManifest_success","targetCount":2,"targets":[
{"id":"api-grpc","kind":"grpc","protocol":"h2","port":LISTENER,"hostPresent":true,"urlPresent":false,"timeoutMs":0,"requiresVpn":false,"diagnosticCapable":true,"metadataKeys":["pool","zone"]},
{"id":"API-GRPC","kind":"grpc","protocol":"","port":LISTENER,"hostPresent":true,"urlPresent":false,"timeoutMs":0,"requiresVpn":false,"diagnosticCapable":true,"metadataKeys":[]}]}},
{"probe":"dns_resolution","status":"passed","targetId":"backend-default-host","targetKind":"backend_dns","durationMs":0,"details":{"addressesReturned":1,"addressFamilies":["ipv4"]}},
{"probe":"dns_resolution","status":"passed","targetId":"selected-server-endpoint","targetKind":"server_endpoint_dns","durationMs":0,"details":{"addressesReturned":2,"addressFamilies":["ipv4","ipv6"]}},
{"probe":"dns_resolution","status":"passed","targetId":"api-grpc","targetKind":"grpc","durationMs":0,"details":{"addressesReturned":2,"addressFamilies":["ipv4","ipv6"]}},
{"probe":"dns_resolution","status":"passed","targetId":"closed","targetKind":"tcp","durationMs":0,"details":{"addressesReturned":1,"addressFamilies":["ipv4"]}},
{"probe":"dns_resolution","status":"failed","targetId":"missing","targetKind":"dns","durationMs":0,"reason":"network_unreachable"},
{"probe":"tcp_tls_reachability","status":"passed","targetId":"api-grpc","targetKind":"grpc","durationMs":0,"details":{"protocol":"h2","port":LISTENER,"reachabilityClass":"reachable"}},
{"probe":"tcp_tls_reachability","status":"failed","targetId":"closed","targetKind":"tcp","reason":"tcp_unreachable","details":{"protocol":"tcp","port":CLOSED,"reachabilityClass":"unreachable"}},
{"probe":"tcp_tls_reachability","status":"passed","targetId":"selected-server-endpoint","targetKind":"selected_server_endpoint","durationMs":0,"details":{"protocol":"tcp","port":LISTENER,"reachabilityClass":"reachable"}},
{"probe":"http_status","status":"skipped","targetId":"vpn-only","targetKind":"http","reason":"Target requires VPN context; direct baseline was skipped."},
{"probe":"http_status","status":"passed","targetId":"not-found","targetKind":"http","durationMs":0,"details":{"statusCode":404,"statusClass":"4xx","scheme":"http"}},
{"probe":"http_status","status":"failed","targetId":"down","targetKind":"http","durationMs":0,"reason":"http_status_503","details":{"statusCode":503,"statusClass":"5xx","scheme":"http"}},
{"probe":"public_egress_identity_class","status":"passed","durationMs":0,"details":{"identityClass":"http_status","comparisonClass":"unknown","httpStatusClass":"2xx"}},
{"probe":"configured_bypass_behavior","status":"skipped","reason":"Read-only diagnostics cannot force country, domain, IP, or app-specific traffic without mutating routing state.","details":{"bypassCountriesCount":2,"bypassDomainsCount":0,"bypassIpRulesCount":0,"excludedAppsCount":0,"appRoutingMode":"disabled","appRoutingPlatform":"windows","appRoutingModeSupported":true,"killSwitchEnabled":false}}]},
{"context":"activeVpn","status":"skipped","probes":[{"probe":"context_capability","status":"skipped","reason":"VPN is not active; diagnostics do not start VPN or change routing state."}]},
{"context":"noRoutingDiagnostic","status":"unsupported","probes":[{"probe":"context_capability","status":"unsupported","reason":"Safe no-routing diagnostic configuration is not implemented; diagnostics do not mutate routes, firewall, proxy, or system settings."}]}]})");
    // The line breaks serve layout and dump() writes none. The two replacements match capitals, so
    // the target id closed is not touched.
    golden.remove(u'\n');
    golden.replace(QStringLiteral("LISTENER"), QString::number(listener.serverPort()));
    golden.replace(QStringLiteral("CLOSED"), QString::number(closedPort));
    EXPECT_EQ(QString::fromStdString(matrix.dump()), golden);

    // Only the injected lookup was asked; the ignored target was never touched.
    EXPECT_EQ(lookup.asked,
              (QStringList{"127.0.0.1", "localhost", "localhost", "127.0.0.1", "nowhere.invalid"}));
    // HEAD without user information or query; the echo host got a GET over TLS.
    std::vector<std::string> seen;
    for (const auto& r : web.requests()) {
        seen.push_back(r.method + " " + r.target);
        // The user name and password of the URL must not come back as a basic authentication
        // header.
        EXPECT_EQ(r.headers.count("authorization"), 0u);
    }
    // /ok is absent because the VPN-only target was skipped in the direct run.
    EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /missing", "HEAD /down"}));
    ASSERT_EQ(echo.requests().size(), 1u);
    EXPECT_EQ(echo.requests()[0].method, "GET");
}

TEST_F(DiagnosticProbeTest, ActiveVpnRunsTheGroupsOnlyInItsOwnContext) {
    usermanager::GetDiagnosticProbeManifestResponse manifest;
    auto* vpnOnly = addTarget(manifest, "vpn-only", "http");
    vpnOnly->set_url(webUrl("/ok").toStdString());
    vpnOnly->set_requires_vpn(true);
    // Moves the probe groups from context 0 to context 1; the direct context then holds a single
    // entry that gives the reason.
    vpnConnected = true;
    DiagnosticProbeService service(dependencies());
    const Json matrix = awaitTask(service.runProbeMatrix({}, manifest)).toJson();

    EXPECT_EQ(probesOf(matrix, 0).size(), 1u);
    EXPECT_EQ(probesOf(matrix, 0)[0]["reason"],
              "Active VPN is running; diagnostics cannot force a direct path without mutating "
              "routes or proxy settings.");
    EXPECT_EQ(probeNames(probesOf(matrix, 1)),
              (std::vector<std::string>{
                  "backend_grpc_reachability", "dns_resolution", "tcp_tls_reachability",
                  "http_status", "public_egress_identity_class", "configured_bypass_behavior"}));
    // The VPN-only target is probed here; no manifest gRPC target means the manifest is it.
    EXPECT_EQ(probesOf(matrix, 1)[0]["targetId"], "diagnostic-probe-manifest");
    EXPECT_EQ(probesOf(matrix, 1)[3]["status"], "passed");
    EXPECT_EQ(probesOf(matrix, 1)[5]["status"], "passed");   // no bypass configured
    EXPECT_EQ(probesOf(matrix, 1)[2]["status"], "skipped");  // no TCP target at all
    // Passed probes next to a skipped one, here TCP, make the context mixed, in contrast to the
    // golden run, where failures make it failed.
    EXPECT_EQ(matrix["contexts"][1]["status"], "mixed");
}

TEST_F(DiagnosticProbeTest, EmptyManifestWithoutServersProbesTheBackendDefaults) {
    serverListFails = true;
    LogCapture log;
    DiagnosticProbeService service(dependencies());
    const Json matrix =
        awaitTask(service.runProbeMatrix({}, usermanager::GetDiagnosticProbeManifestResponse()))
            .toJson();

    // The reason names the kind of error but not its message, so details of the failure stay out
    // of the report. The run goes on despite the failed list.
    EXPECT_EQ(matrix["serverSelection"],
              (Json{{"source", "none"},
                    {"reason", "Backend server list could not be loaded safely (runtime_error)."},
                    {"backendServerListReachable", false}}));
    EXPECT_TRUE(matrix["selectedServer"].is_null());
    const Json probes = probesOf(matrix, 0);
    ASSERT_EQ(probes.size(), 6u);
    EXPECT_EQ(probes[1]["targetId"], "backend-default-host");
    EXPECT_EQ(probes[2]["status"], "skipped");
    EXPECT_EQ(probes[2]["reason"],
              "No diagnostic-capable TCP target or selected server endpoint was available.");
    // https://127.0.0.1/ has no listener.
    EXPECT_EQ(probes[3]["targetId"], "backend-default-http");
    EXPECT_EQ(probes[3]["status"], "failed");
    EXPECT_EQ(probes[3]["reason"], "network_unreachable");
    bool logged = false;
    for (const LogRecord& r : log.records()) {
        if (r.tag == "DiagnosticProbeService" &&
            r.text.startsWith("⚠️ Diagnostic backend server list load failed: runtime_error"))
            logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(DiagnosticProbeTest, StoredServerMissingFromTheListKeepsNoEndpoint) {
    DiagnosticServerRecord stored;
    stored.id = "gone";
    stored.displayLabel = "Old";
    awaitTask(SettingsStore::instance().saveLastSuccessfulDiagnosticServer(stored));
    // The list offers another server with an endpoint, which must not be probed in place of the
    // stored one.
    serverMaps = {Json{{"id", "1"}, {"config", {{"address", "localhost"}, {"port", 1}}}}};
    DiagnosticProbeService service(dependencies());
    const Json matrix =
        awaitTask(service.runProbeMatrix({}, usermanager::GetDiagnosticProbeManifestResponse()))
            .toJson();
    EXPECT_EQ(matrix["serverSelection"]["source"], "last_successful");
    EXPECT_EQ(matrix["serverSelection"]["reason"],
              "Last successful server metadata was present; current backend endpoint details "
              "were unavailable.");
    EXPECT_EQ(matrix["selectedServer"]["endpointPresent"], false);
    EXPECT_EQ(probesOf(matrix, 0)[2]["status"], "skipped");  // no selected-server TCP probe
}

// A listening socket whose accept queue is full: further connects get no answer.
class FullBacklogPort {
public:
    // Port 0 from the zeroed address lets the system choose a free port, and getsockname reads the
    // choice back.
    FullBacklogPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Nothing accepts, so with a backlog of 0 these connections fill the queue. They are
        // non-blocking because a connect that gets no answer would otherwise hold up the
        // constructor.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_clients.push_back(c);
        }
    }
    ~FullBacklogPort() {
        for (int c : m_clients) ::close(c);
        ::close(m_fd);
    }
    int port = 0;

private:
    int m_fd = -1;
    std::vector<int> m_clients;
};

TEST_F(DiagnosticProbeTest, HangingStepsEndAtTheirShortenedLimits) {
    FullBacklogPort hanging;
    dev::HttpsAnswer never;
    never.hang = true;
    web.route("/hang", never);
    usermanager::GetDiagnosticProbeManifestResponse manifest;
    auto* tcp = addTarget(manifest, "hanging-tcp", "tcp");
    tcp->set_host("127.0.0.1");
    tcp->set_port(hanging.port);
    tcp->set_timeout_ms(300);
    auto* http = addTarget(manifest, "hanging-http", "http");
    http->set_url(webUrl("/hang").toStdString());
    http->set_timeout_ms(300);
    lookup.hang = true;
    auto deps = dependencies();
    deps.timings.dnsLimit = 200ms;
    deps.timings.egressLimit = 300ms;
    deps.extraCaFile.clear();  // the echo host's CA is not trusted
    DiagnosticProbeService service(deps);
    const Json probes = probesOf(awaitTask(service.runProbeMatrix({}, manifest)).toJson(), 0);

    std::vector<std::string> reasons;
    for (const Json& p : probes) reasons.push_back(p.value("reason", ""));
    // Seven probes in order: the manifest counts as the passed backend check, then two lookups
    // (backend host and TCP target), the TCP connect and the HTTP request time out, the egress
    // check fails in TLS and the bypass check passes with nothing configured. A passed probe has
    // no reason, read here as empty text.
    EXPECT_EQ(reasons, (std::vector<std::string>{"", "timeout", "timeout", "timeout", "timeout",
                                                 "tls_handshake_failed", ""}));
}

TEST_F(DiagnosticProbeTest, CancellationAtACheckpointEndsTheRun) {
    int checks = 0;
    DiagnosticProbeService service(dependencies());
    // The fifth question cancels, and it must fall before the first lookup; with fewer checkpoints
    // at the start of a run, names would be looked up and the last check would fail.
    auto run = service.runProbeMatrix(checkCancelled([&] { return ++checks > 4; }),
                                      usermanager::GetDiagnosticProbeManifestResponse());
    EXPECT_THROW(awaitTask(std::move(run)), DiagnosticsCancelledException);
    EXPECT_TRUE(lookup.asked.isEmpty());
}

TEST_F(DiagnosticProbeTest, BackendLimitsAreCappedAndACancelEndsTheRunningProbeAtOnce) {
    FullBacklogPort hanging;
    // Atomic because the request handler that sets it may run on another thread than the cancel
    // question that reads it.
    std::atomic<bool> hangingRequestArrived{false};
    web.route("/hang", [&](const std::string&) {
        hangingRequestArrived = true;
        dev::HttpsAnswer never;
        never.hang = true;
        return never;
    });
    const auto hangingTarget = [&](usermanager::GetDiagnosticProbeManifestResponse& manifest,
                                   int timeoutMs) {
        auto* http = addTarget(manifest, "hanging-http", "http");
        http->set_url(webUrl("/hang").toStdString());
        http->set_timeout_ms(timeoutMs);
    };

    // A limit of weeks is cut to the cap: the run ends with both steps timed out.
    usermanager::GetDiagnosticProbeManifestResponse weeks;
    auto* tcp = addTarget(weeks, "hanging-tcp", "tcp");
    tcp->set_host("127.0.0.1");
    tcp->set_port(hanging.port);
    tcp->set_timeout_ms(2147483647);
    hangingTarget(weeks, 2147483647);
    auto deps = dependencies();
    deps.timings.maxTargetTimeout = 300ms;
    DiagnosticProbeService capped(deps);
    const Json probes = probesOf(awaitTask(capped.runProbeMatrix({}, weeks)).toJson(), 0);
    // Index 0 is the backend check and 1 and 2 are lookups, so 3 is the TCP connect and 4 the HTTP
    // request.
    EXPECT_EQ(probes[3]["reason"], "timeout");
    EXPECT_EQ(probes[4]["reason"], "timeout");

    // Within the default cap but longer than the test waits: the cancel given while the HTTP
    // step hangs ends the run at once.
    hangingRequestArrived = false;
    // The flag is cleared first because the capped run already set it; left true, the cancel would
    // strike at the first checkpoint and not during the hanging step.
    usermanager::GetDiagnosticProbeManifestResponse slow;
    // 25 s outlasts the 20 s that spinUntil allows by default, so if the cancel did not cut the
    // step short, awaitTask would throw a different exception and the check below would fail.
    hangingTarget(slow, 25000);
    DiagnosticProbeService service(dependencies());
    auto run =
        service.runProbeMatrix(checkCancelled([&] { return hangingRequestArrived.load(); }), slow);
    EXPECT_THROW(awaitTask(std::move(run)), DiagnosticsCancelledException);
    EXPECT_TRUE(hangingRequestArrived);
}

TEST(DiagnosticServerRecordMaps, ServerMapTable) {
    struct Row {
        Json map;
        Json report;  // none: no record
    };
    // Of the three outbounds, the one tagged direct is passed over, the first proxy has a blank
    // address, and the second yields edge.example with the port text "8443" read as 8443. The
    // depth of braces matters, as the JSON library turns a list of pairs that start with a string
    // into an object and other lists into arrays.
    const Json vnextConfig = {
        {"outbounds",
         {{{"tag", "direct"}, {"settings", {{"vnext", {{{"address", "skip"}, {"port", 1}}}}}}},
          {{"tag", "proxy"}, {"settings", {{"vnext", {{{"address", " "}, {"port", 2}}}}}}},
          {{"tag", "proxy"},
           {"settings", {{"vnext", {{{"address", "edge.example"}, {"port", "8443"}}}}}}}}}};
    // A missing or blank id gives no record. The number 12 becomes text, " nl " is trimmed and
    // also fills country, and the capability flag is read from diagnosticsEnabled 1 as well as
    // from text such as "no". Port 0 does not count as an endpoint, and absent texts are left out
    // of the JSON instead of being written as null.
    const Row rows[] = {
        {Json{{"name", "no id"}}, Json()},
        {Json{{"id", " "}}, Json()},
        {Json{{"id", 12}, {"code", " nl "}, {"name", "Amsterdam"}, {"diagnosticsEnabled", 1}},
         Json{{"id", "12"},
              {"code", "nl"},
              {"region", "Amsterdam"},
              {"country", "nl"},
              {"displayLabelPresent", true},
              {"endpointPresent", false},
              {"diagnosticCapable", true}}},
        {Json{{"id", "3"}, {"config", vnextConfig}, {"diagnostics_enabled", "no"}},
         Json{{"id", "3"},
              {"displayLabelPresent", false},
              {"endpointPresent", true},
              {"diagnosticCapable", false}}},
        {Json{{"id", "4"}, {"config", {{"address", "a.example"}, {"port", 0}}}},
         Json{{"id", "4"},
              {"displayLabelPresent", false},
              {"endpointPresent", false},
              {"diagnosticCapable", false}}},
    };
    for (const Row& row : rows) {
        const auto record = DiagnosticServerRecord::fromServerMap(row.map);
        if (row.report.is_null()) {
            EXPECT_FALSE(record) << row.map.dump();
            continue;
        }
        ASSERT_TRUE(record) << row.map.dump();
        EXPECT_EQ(record->toDiagnosticJson().dump(), row.report.dump());
    }
    const auto vnext =
        DiagnosticServerRecord::fromServerMap(Json{{"id", "3"}, {"config", vnextConfig}});
    // The report tells just whether an endpoint exists, so host and port are checked on the record
    // itself.
    EXPECT_EQ(vnext->endpointHost, std::optional<QString>("edge.example"));
    EXPECT_EQ(vnext->endpointPort, std::optional<int>(8443));
}

}  // namespace
}  // namespace zavro::support_test
