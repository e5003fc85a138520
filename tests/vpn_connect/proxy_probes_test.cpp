/*
 * Runs the SOCKS and HTTP probes of ProxyProbes against a scripted server on the loopback
 * interface and checks verdicts, bytes sent, connection counts and log lines. The cases build on
 * one another: first the bare SOCKS greeting, then an HTTP request through CONNECT, then the
 * readiness wait and the path warm-up, which take their port from a config. A script lists, for
 * one connection, how many bytes must have arrived before each reply goes out. The fixture keeps
 * the timeouts short, so cases where the peer stays silent end quickly.
 */
#include <gtest/gtest.h>

#include "app/core/console_log.h"
#include "app/vpn/proxy_probes.h"
#include "tests/support/test_tasks.h"
#include "tests/vpn_connect/scripted_socks_server.h"

namespace zavro {
namespace {

using testing::awaitTask;
using testing::Script;
using testing::ScriptedSocksServer;
using testing::spinUntil;

// Nine bytes long; the exact-request test relies on that length, since it appears as 09 before the
// name in the CONNECT request.
const QByteArray kHost("echo.test");

// Needed only by the readiness and warm-up probes, which look up the SOCKS port in a config; the
// greeting and HTTP probes take the port as an argument.
XrayConfig configWithSocks(int port) {
    return XrayConfig{{"inbounds", {{{"tag", "socks"}, {"port", port}}}}};
}

// A closed port: listen, note the port, stop.
int closedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port, so no fixed number can collide with another
    // program.
    server.listen(QHostAddress::LocalHost, 0);
    // The port is read before the destructor of the local server closes the listener; after that,
    // connecting to it is refused.
    return int(server.serverPort());
}

class ProxyProbesTest : public ::testing::Test {
protected:
    ProxyProbesTest() : probes(systemTimers(), systemClock(), timings, {QString(kHost), 80, {}}) {
        timings.greetingTimeout = Millis{300};
        // The last value allows the fallback to a plain greeting; the warm-path settings below
        // turn it off, so there a bare greeting answer doesn't count as success.
        timings.httpProbe = {Millis{300}, Millis{300}, Millis{300}, true};
        timings.warmPathProbe = {Millis{300}, Millis{300}, Millis{300}, false};
        timings.warmPathPause = Millis{10};
    }

    // Probe sockets are released on a later loop turn.
    void expectNoSocketLeft(ScriptedSocksServer& server) {
        // 2000 is an upper limit, not a fixed delay: the wait ends as soon as the count reaches
        // zero.
        EXPECT_TRUE(spinUntil([&] { return server.openSockets() == 0; }, 2000));
    }

    // Must stay declared before probes: members are initialized in declaration order, and the
    // constructor of probes receives this object.
    VpnConnectTimings timings;
    ProxyProbes probes;
};

// Greeting "05 01 00" and an answer to it; `answer` decides the verdict.
TEST_F(ProxyProbesTest, GreetingVerdictFollowsTheFirstTwoBytes) {
    struct Case {
        const char* name;
        QByteArray answer;
        bool close;
        bool ready;
    };
    // Byte one is the SOCKS version and byte two the chosen method, 00 meaning no authentication.
    // Explicit lengths are needed because a plain C string would stop at the 00 byte. A close
    // after a complete 05 00 doesn't undo the success, while a close after a lone 05 leaves the
    // answer incomplete and fails it.
    const Case cases[] = {
        {"05 00", QByteArray("\x05\x00", 2), false, true},
        {"05 00 then close", QByteArray("\x05\x00", 2), true, true},
        {"05 FF refuses every method", QByteArray("\x05\xff", 2), false, false},
        {"a lone 05 and the end of the stream", QByteArray("\x05", 1), true, false},
        {"SOCKS4 answer", QByteArray("\x04\x00", 2), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocksServer server({{{3, c.answer, 0, c.close}}});
        EXPECT_EQ(awaitTask(probes.probeSocksGreeting(server.port(), Millis{300})), c.ready);
        // ASSERT rather than EXPECT, because the next line indexes the first entry and must not
        // run on an empty list.
        ASSERT_EQ(server.received().size(), 1);
        EXPECT_EQ(server.received()[0], QByteArray("\x05\x01\x00", 3));
        expectNoSocketLeft(server);
    }
}

TEST_F(ProxyProbesTest, GreetingFailureIsLoggedOnlyWhenAsked) {
    const int port = closedPort();
    LogCapture quiet;
    EXPECT_FALSE(awaitTask(probes.probeSocksGreeting(port, Millis{300}, false)));
    EXPECT_TRUE(quiet.records().isEmpty());

    LogCapture log;
    EXPECT_FALSE(awaitTask(probes.probeSocksGreeting(port, Millis{300}, true)));
    ASSERT_EQ(log.lines().size(), 1);
    // Only the prefix is compared; the text after the colon is the failure reason, which this test
    // leaves open.
    EXPECT_TRUE(log.lines()[0].startsWith(
        QStringLiteral("⚠️ SOCKS readiness check failed on 127.0.0.1:%1: ").arg(port)));
}

TEST_F(ProxyProbesTest, SilentProxyTimesOutAndClosesItsSocket) {
    // One script without steps: the connection is accepted but never answered, so only the timeout
    // passed to the probe can end it.
    ScriptedSocksServer server(std::vector<Script>{Script{}});
    LogCapture log;
    EXPECT_FALSE(awaitTask(probes.probeSocksGreeting(server.port(), Millis{100}, true)));
    EXPECT_TRUE(log.contains(QStringLiteral("timed out after 100ms")));
    expectNoSocketLeft(server);
}

TEST_F(ProxyProbesTest, HttpProbeThroughSocks) {
    const int request = ScriptedSocksServer::connectRequestSize(kHost);
    // The name has 9 characters, so the whole reply is 9 + 7 = 16 bytes. Cut at ten, six remain
    // for the second piece; a probe that stopped at ten would take those six for the start of the
    // HTTP response.
    const QByteArray reply3 = ScriptedSocksServer::connectReplyDomain("127.0.0.1");
    struct Case {
        const char* name;
        Script script;
        bool result;
    };
    // Counts are running totals for the connection, which is why the split reply can use the same
    // count twice. request + 1 is reached only once the first byte of the HTTP request follows the
    // CONNECT, so the response can't go out early.
    const Case cases[] = {
        {"200 over HTTP/1.1",
         {{3, ScriptedSocksServer::ok()},
          {request, ScriptedSocksServer::connectReplyIpv4()},
          {request + 1, "HTTP/1.1 200 OK\r\n\r\n1.2.3.4", 0, true}},
         true},
        {"200 over HTTP/1.0",
         {{3, ScriptedSocksServer::ok()},
          {request, ScriptedSocksServer::connectReplyIpv4()},
          {request + 1, "HTTP/1.0 200 OK\r\n\r\n", 0, true}},
         true},
        {"a redirect is no answer",
         {{3, ScriptedSocksServer::ok()},
          {request, ScriptedSocksServer::connectReplyIpv4()},
          {request + 1, "HTTP/1.1 301 Moved Permanently\r\n\r\n", 0, true}},
         false},
        // The first ten bytes would complete an IPv4 reply; a domain reply needs length + 7.
        {"a type-3 reply split after ten bytes",
         {{3, ScriptedSocksServer::ok()},
          {request, reply3.left(10)},
          {request, reply3.mid(10), 80},
          {request + 1, "HTTP/1.1 200 OK\r\n\r\n", 0, true}},
         true},
        {"CONNECT refused",
         {{3, ScriptedSocksServer::ok()},
          {request, QByteArray("\x05\x05\x00\x01", 4) + QByteArray(6, '\0')}},
         false},
        {"greeting refused, no fallback for an answer", {{3, QByteArray("\x05\xff", 2)}}, false},
        {"a short response at the end of the stream",
         {{3, ScriptedSocksServer::ok()},
          {request, ScriptedSocksServer::connectReplyIpv4()},
          {request + 1, "HTTP/1.1 20", 0, true}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocksServer server({c.script});
        EXPECT_EQ(awaitTask(probes.probeHttpThroughSocks(server.port())), c.result);
        // A single connection shows that a bad answer is final: a refusal, a redirect or a
        // truncated status line doesn't trigger the greeting fallback.
        EXPECT_EQ(server.connections(), 1);
        expectNoSocketLeft(server);
    }
}

TEST_F(ProxyProbesTest, HttpProbeSendsTheExactRequest) {
    const int request = ScriptedSocksServer::connectRequestSize(kHost);
    ScriptedSocksServer server({{{3, ScriptedSocksServer::ok()},
                                 {request, ScriptedSocksServer::connectReplyIpv4()},
                                 {request + 1, "HTTP/1.1 200 OK\r\n\r\n", 0, true}}});
    // Port 8080 is 1F 90 in hex, so both port bytes are nonzero and differ, and swapped byte order
    // would show up.
    probes.setEndpoints({QString(kHost), 8080, {}});
    EXPECT_TRUE(awaitTask(probes.probeHttpThroughSocks(server.port())));
    // Greeting, CONNECT and HTTP request in one stream. Address type 03 sends the host by name,
    // leaving its lookup to the proxy, and the port follows high byte first. The Host header
    // carries no port even though 8080 is used.
    const QByteArray expected = QByteArray("\x05\x01\x00", 3) +
                                QByteArray("\x05\x01\x00\x03\x09", 5) + kHost +
                                QByteArray("\x1f\x90", 2) +
                                "GET / HTTP/1.1\r\nHost: echo.test\r\nConnection: close\r\n"
                                "User-Agent: zavro-vpn-health\r\n\r\n";
    EXPECT_EQ(server.received()[0], expected);
}

TEST_F(ProxyProbesTest, HttpProbeFallsBackToTheGreetingOnlyAfterAFailedStep) {
    // First connection: greeting answered, CONNECT never; later connections answer a greeting.
    const std::vector<Script> scripts = {{{3, ScriptedSocksServer::ok()}},
                                         {{3, ScriptedSocksServer::ok()}}};
    {
        ScriptedSocksServer server(scripts);
        EXPECT_TRUE(awaitTask(probes.probeHttpThroughSocks(server.port())));
        // The first connection stalls at CONNECT and times out; the second is the fallback
        // greeting, whose answer turns the result to true.
        EXPECT_EQ(server.connections(), 2);
        expectNoSocketLeft(server);
    }
    {
        ScriptedSocksServer server(scripts);
        // A copy with one flag changed, passed for this call alone, so the fixture settings keep
        // their fallback.
        auto noFallback = timings.httpProbe;
        noFallback.fallbackToGreeting = false;
        EXPECT_FALSE(awaitTask(probes.probeHttpThroughSocks(server.port(), noFallback)));
        EXPECT_EQ(server.connections(), 1);
    }
    const int port = closedPort();
    // With nothing listening the fallback greeting fails as well, so the result is false with or
    // without it.
    EXPECT_FALSE(awaitTask(probes.probeHttpThroughSocks(port)));
    auto noFallback = timings.httpProbe;
    noFallback.fallbackToGreeting = false;
    EXPECT_FALSE(awaitTask(probes.probeHttpThroughSocks(port, noFallback)));
}

TEST_F(ProxyProbesTest, WaitForLocalProxy) {
    // Up to three tries, which the case with two refusals uses in full.
    const LocalProxyWait quick{3, Millis{5}, Millis{200}};
    {
        LogCapture log;
        EXPECT_FALSE(awaitTask(
            probes.waitForLocalProxy(XrayConfig{{"inbounds", XrayConfig::array()}}, quick)));
        EXPECT_EQ(log.lines(),
                  QStringList{"⚠️ Windows VPN readiness: SOCKS port was not found in config"});
    }
    {
        ScriptedSocksServer server({{{3, ScriptedSocksServer::ok()}}});
        LogCapture log;
        EXPECT_TRUE(awaitTask(probes.waitForLocalProxy(configWithSocks(server.port()), quick)));
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("✅ Windows VPN local proxy is ready: "
                                                          "socks=127.0.0.1:%1, attempt=1")
                                               .arg(server.port())});
    }
    {
        // Refused twice, then an answer on the third try.
        ScriptedSocksServer server({{{3, QByteArray("\x05\xff", 2)}},
                                    {{3, QByteArray("\x05\xff", 2)}},
                                    {{3, ScriptedSocksServer::ok()}}});
        EXPECT_TRUE(awaitTask(probes.waitForLocalProxy(configWithSocks(server.port()), quick)));
        EXPECT_EQ(server.connections(), 3);
    }
    {
        const int port = closedPort();
        LogCapture log;
        EXPECT_FALSE(awaitTask(probes.waitForLocalProxy(configWithSocks(port), quick)));
        const QStringList lines = log.lines();
        // Three tries fail but leave two lines: the first failure and the closing summary. Later
        // failures stay quiet so that a slow start doesn't flood the log.
        ASSERT_EQ(lines.size(), 2);  // only the first attempt's failure is logged
        EXPECT_TRUE(lines[0].startsWith("⚠️ SOCKS readiness check failed"));
        EXPECT_EQ(
            lines[1],
            QStringLiteral("⚠️ Windows VPN local proxy did not respond before route apply: "
                           "socks=127.0.0.1:%1")
                .arg(port));
    }
}

TEST_F(ProxyProbesTest, WarmRemotePathLogsItsLabel) {
    const int request = ScriptedSocksServer::connectRequestSize(kHost);
    {
        ScriptedSocksServer server({{{3, ScriptedSocksServer::ok()},
                                     {request, ScriptedSocksServer::connectReplyIpv4()},
                                     {request + 1, "HTTP/1.1 200 OK\r\n\r\n", 0, true}}});
        LogCapture log;
        // The outcome shows only in the log, so each case here checks the lines written.
        awaitTask(probes.warmRemotePath(configWithSocks(server.port()), "prewarm"));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(
            "✅ Windows proxy remote path warm [prewarm]: attempt=1, elapsed="));
    }
    {
        // No fallback on the warm path: greeting-only answers leave it cold after two tries.
        ScriptedSocksServer server({{{3, ScriptedSocksServer::ok(), 0, true}}});
        LogCapture log;
        awaitTask(probes.warmRemotePath(configWithSocks(server.port()), "before-route-apply"));
        EXPECT_EQ(server.connections(), 2);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(
            "⚠️ Windows proxy remote path was not warm yet [before-route-apply]: elapsed="));
    }
    LogCapture log;
    // Without a SOCKS port the warm-up ends silently, unlike waitForLocalProxy, which logs a
    // warning for a missing port.
    awaitTask(probes.warmRemotePath(XrayConfig::object(), "prewarm"));
    EXPECT_TRUE(log.records().isEmpty());
}

}  // namespace
}  // namespace zavro
