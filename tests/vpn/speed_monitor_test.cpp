/*
 * Follows traffic counters from raw text to a speed: parsing xray's statistics, working out the
 * metrics address, fetching the page over loopback HTTP, asking the runner for adapter counters,
 * and turning two samples into megabits per second. The monitor asks xray first and reads the
 * adapter when that gives nothing, so several tests count adapter reads to see which source was
 * used. Speed tests move a manual clock, which makes their numbers exact. The HTTP tests use real
 * sockets and shorten the head timeout where a server stays silent.
 */
#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/http_text_fetch.h"
#include "app/vpn/windows_vpn_controller.h"
#include "app/vpn/xray_traffic_stats.h"

#include "tests/support/fake_method_channel.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <limits>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::spinUntil;

TEST(XrayTrafficStatsTest, DocumentShapes) {
    struct Row {
        const char* name;
        Json document;
        // Empty means the document holds no counters at all, which differs from a found pair whose
        // missing half reads as 0.
        std::optional<AdapterCounters> totals;
    };
    // The rows pin both precedence and number reading. In the inbound row "proxy" is text, not an
    // object, so the inbounds are used: "40" is read from a string, 2.9 is cut to 2, and dnsQuery
    // is left out, giving {40, 2}. In the list row the proxy prefix matches first, so the tun
    // uplink of 3 is ignored and the result is {7, 0}.
    const Row rows[] = {
        {"proxy tag wins",
         Json::parse(R"({"stats":{"outbound":{"proxy":{"downlink":500,"uplink":20},
                        "direct":{"downlink":9000}}}})"),
         AdapterCounters{500, 20}},
        {"other outbounds summed, service tags left out",
         Json::parse(R"({"stats":{"outbound":{"direct":{"downlink":9000},
                        "api":{"downlink":5},"metrics":{"uplink":5},"outDns":{"rxBytes":5}}}})"),
         AdapterCounters{9000, 0}},
        {"inbounds when no outbound gives a pair",
         Json::parse(R"({"stats":{"outbound":{"proxy":"x"},"inbound":{"tun":{"rxBytes":"40",
                        "txBytes":2.9},"dnsQuery":{"rxBytes":1}}}})"),
         AdapterCounters{40, 2}},
        {"list form, first matching prefix decides",
         Json::parse(R"([{"name":"outbound>>>proxy>>>traffic>>>downlink","value":7},
                        {"name":"inbound>>>tun>>>traffic>>>uplink","value":3},{"value":1}])"),
         AdapterCounters{7, 0}},
        {"map form under stats", Json::parse(R"({"stats":{"inbound>>>socks>>>traffic>>>downlink":11,
                        "inbound>>>socks>>>traffic>>>uplink":"4","uptime":9}})"),
         AdapterCounters{11, 4}},
        {"stat list",
         Json::parse(R"({"stat":[{"name":"outbound>>>direct>>>traffic>>>uplink","value":6}]})"),
         AdapterCounters{0, 6}},
        {"nested under data",
         Json::parse(R"({"data":{"data":{"stats":{"outbound":{"proxy":{"downlink":1}}}}}})"),
         AdapterCounters{1, 0}},
        {"JSON text", Json("{\"outbound>>>proxy>>>traffic>>>downlink\":5}"), AdapterCounters{5, 0}},
        {"own named counters of the document",
         Json::parse(R"({"outbound>>>x>>>traffic>>>uplink":8,"memstats":{}})"),
         AdapterCounters{0, 8}},
        {"no counters", Json::parse(R"({"cmdline":["xray"],"memstats":{"Alloc":5}})"),
         std::nullopt},
        {"bad text", Json("{nope"), std::nullopt},
        {"number", Json(5), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseXrayTrafficStats(row.document), row.totals);
    }
    // A hundred nested arrays are refused for their depth. Brackets inside a string are not
    // nesting, so the next text, two levels deep with four brackets in quotes, still decodes.
    EXPECT_EQ(decodeXrayStatsText(std::string(100, '[') + std::string(100, ']')), std::nullopt);
    EXPECT_TRUE(decodeXrayStatsText("[[\"[[[[\"]]"));
}

// Converting an out-of-range double to an integer, or overflowing a signed sum, is undefined in
// C++, so both the reading of a value and each addition have to stop at the limits.
TEST(XrayTrafficStatsTest, NumbersPastSixtyFourBitsAreClampedNotWrapped) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    struct Row {
        const char* name;
        const char* document;
        AdapterCounters totals;
    };
    // In the tag sum, a plus b would be 5 past the maximum and c plus d would be 8 below the
    // minimum, so both ends clamp. The last row shows that clamping happens at each step, not on
    // the final total: 1e19 becomes kMax when read, and adding -7 then gives kMax - 7.
    const Row rows[] = {
        {"doubles far out of range",
         R"({"stats":{"outbound":{"proxy":{"downlink":1e300,"uplink":-1e300}}}})",
         {kMax, kMin}},
        {"largest unsigned",
         R"({"stats":{"outbound":{"proxy":{"downlink":18446744073709551615}}}})",
         {kMax, 0}},
        {"tag sum past the top",
         R"({"stats":{"outbound":{"a":{"downlink":9223372036854775807},"b":{"downlink":5},
            "c":{"uplink":-9223372036854775807},"d":{"uplink":-9}}}})",
         {kMax, kMin}},
        {"named counters past the top",
         R"([{"name":"outbound>>>a>>>traffic>>>downlink","value":9223372036854775807},
            {"name":"outbound>>>b>>>traffic>>>downlink","value":9.3e18}])",
         {kMax, 0}},
        {"a clamped sum still takes a later negative counter",
         R"([{"name":"outbound>>>a>>>traffic>>>uplink","value":1e19},
            {"name":"outbound>>>b>>>traffic>>>uplink","value":-7}])",
         {0, kMax - 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseXrayTrafficStats(Json::parse(row.document)), row.totals);
    }
}

TEST(XrayTrafficStatsTest, MetricsUrl) {
    struct Row {
        Json metrics;
        const char* url;
    };
    const Row rows[] = {
        {Json{{"listen", "127.0.0.1:11111"}}, "http://127.0.0.1:11111/debug/vars"},
        {Json{{"listen", " http://127.0.0.1:11113/x "}}, "http://127.0.0.1:11113/debug/vars"},
        {Json{{"listen", "127.0.0.1"}, {"port", 11112}}, "http://127.0.0.1:11112/debug/vars"},
        {Json{{"port", "11114"}}, "http://127.0.0.1:11114/debug/vars"},
        {Json{{"listen", "127.0.0.1"}}, nullptr},
        {Json{{"port", 0}}, nullptr},
        {Json("127.0.0.1:1"), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.metrics.dump());
        const auto url = xrayMetricsUrl(Json{{"metrics", row.metrics}});
        if (!row.url) {
            EXPECT_EQ(url, std::nullopt);
        } else {
            // Stops the test here when there is no URL, since the next line dereferences it.
            ASSERT_TRUE(url);
            EXPECT_EQ(url->toString(), QString::fromLatin1(row.url));
        }
    }
    EXPECT_EQ(xrayMetricsUrl(Json::object()), std::nullopt);
}

// A counter source the test sets per sample.
struct Counters {
    // Empty plays a metrics page that could not be read, which sends the monitor on to the
    // adapter.
    std::optional<QString> xrayBody;
    std::optional<AdapterCounters> adapter;
    // Counts adapter reads, so a test can prove that the fallback was used or skipped.
    int adapterReads = 0;
    TrafficCounterSources sources() {
        // Both lambdas hold this object's address and read its fields when called. That lets a
        // test change the counters between samples, but the object must outlive every monitor
        // using these sources.
        return {[this]() -> QCoro::Task<std::optional<QString>> { co_return xrayBody; },
                [this](QString) -> QCoro::Task<std::optional<AdapterCounters>> {
                    ++adapterReads;
                    co_return adapter;
                }};
    }
};

// The clock and the counters are declared before the monitor so that they are destroyed after it.
TEST(ConnectionSpeedMonitorTest, SpeedFromTwoSamplesASecondApart) {
    ManualClock clock;
    Counters counters;
    ConnectionSpeedMonitor monitor(counters.sources(), {}, clock, clock);
    counters.adapter = AdapterCounters{1'000'000, 500};
    monitor.start(QStringLiteral(" Zavro VPN "));
    // start() takes a first sample itself, before the clock moves. It has totals but no speed,
    // because there is nothing earlier to compare with. The alias is stored trimmed.
    EXPECT_EQ(monitor.sample().receivedBytes, 1'000'000);
    EXPECT_EQ(monitor.sample().downloadMbps, std::nullopt);
    EXPECT_EQ(monitor.sample().adapterAlias, QStringLiteral("Zavro VPN"));
    counters.adapter = AdapterCounters{2'250'000, 100};
    clock.advance(1s);
    // 2,250,000 - 1,000,000 = 1,250,000 bytes in one second; times 8 bits that is 10 Mbps.
    EXPECT_DOUBLE_EQ(*monitor.sample().downloadMbps, 10.0);
    EXPECT_DOUBLE_EQ(*monitor.sample().uploadMbps, 0.0);  // a counter that went down
    // xray's own totals win over the adapter's.
    counters.xrayBody = QStringLiteral(R"({"stats":{"outbound":{"proxy":{"downlink":3250000}}}})");
    clock.advance(1s);
    // The difference is taken against the adapter's last total although the source has changed:
    // 3,250,000 - 2,250,000 = 1,000,000 bytes, or 8 Mbps.
    EXPECT_DOUBLE_EQ(*monitor.sample().downloadMbps, 8.0);
    // One read at start() and one at the first tick. The sample that had xray's totals did not ask
    // the adapter.
    EXPECT_EQ(counters.adapterReads, 2);
    // No counters: active, nothing else; the previous ones stay for the next speed.
    counters.xrayBody.reset();
    counters.adapter.reset();
    clock.advance(1s);
    ConnectionSpeedSample bare;
    bare.active = true;
    bare.adapterAlias = QStringLiteral("Zavro VPN");
    EXPECT_EQ(monitor.sample(), bare);
    monitor.stop();
    // Stopping clears the last sample as well, so no old speed or alias is left to show.
    EXPECT_EQ(monitor.sample(), ConnectionSpeedSample{});
    EXPECT_FALSE(monitor.running());
    // An alias that is blank after trimming does not start the monitor.
    monitor.start(QStringLiteral("  "));
    EXPECT_EQ(monitor.sample(), ConnectionSpeedSample{});
    EXPECT_FALSE(monitor.running());
}

TEST(ConnectionSpeedMonitorTest, AdapterStatsAnswers) {
    // A null answer gives no counters, while an object gives a pair even when its fields are
    // unusable: "x" and the missing sentBytes both read as 0. Numbers sent as text are accepted.
    EXPECT_EQ(adapterCountersFromStats(nullptr), std::nullopt);
    EXPECT_EQ(adapterCountersFromStats(Json{{"receivedBytes", 5}, {"sentBytes", "7"}}),
              (AdapterCounters{5, 7}));
    EXPECT_EQ(adapterCountersFromStats(Json{{"receivedBytes", "x"}}), (AdapterCounters{0, 0}));
}

TEST(ConnectionSpeedMonitorTest, ControllerSourcesAskTheRunnerForTheAdaptersCounters) {
    testing::FakeMethodChannel channel;
    WindowsVpnController controller(channel);
    const TrafficCounterSources sources = windowsTrafficSources(controller);
    // Not connected: no metrics page to read.
    EXPECT_EQ(awaitTask(sources.fetchXrayMetrics()), std::nullopt);

    channel.answerValue("getAdapterStats", Json{{"receivedBytes", 5}, {"sentBytes", "7"}});
    EXPECT_EQ(awaitTask(sources.adapterStats("Zavro VPN")), (AdapterCounters{5, 7}));
    ASSERT_EQ(channel.callsOf("getAdapterStats").size(), 1u);
    EXPECT_EQ(channel.callsOf("getAdapterStats")[0].arguments, (Json{{"alias", "Zavro VPN"}}));

    // A failure from the runner becomes an empty result, not an exception, so the monitor can
    // treat it like any other sample without counters.
    channel.answerWith("getAdapterStats", [](const ChannelValue&) {
        return ChannelAnswer::failure("ADAPTER_NOT_FOUND", "no such adapter");
    });
    EXPECT_EQ(awaitTask(sources.adapterStats("Zavro VPN")), std::nullopt);
    testing::FakeMethodChannel older;  // a runner without the method
    WindowsVpnController olderController(older);
    EXPECT_EQ(awaitTask(windowsTrafficSources(olderController).adapterStats("Zavro VPN")),
              std::nullopt);
}

// A loopback HTTP server that answers each connection with `reply` (or stays silent).
class MetricsServer {
public:
    // The lambdas capture this object and each socket, so the server has to stay where it was
    // built. The slots run from the event loop, which awaitTask turns while it waits for the
    // client.
    explicit MetricsServer(QByteArray reply) : m_reply(std::move(reply)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    // A request can arrive in several pieces, so nothing is answered before the
                    // blank line that ends its headers. With an empty reply the connection stays
                    // open and silent, which leaves the client to its own timeout.
                    if (!m_request.contains("\r\n\r\n") || m_reply.isEmpty()) return;
                    socket->write(m_reply);
                    // Closes once the written bytes have been sent. The row without a length
                    // relies on this close to mark the end of its body.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port; url() reads the chosen one afterwards, so it is
        // valid once the constructor has run.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/debug/vars").arg(m_server.serverPort()));
    }
    const QByteArray& request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    QByteArray m_request;
};

TEST(HttpTextFetchTest, OnlyAPromptValidOkAnswerCounts) {
    struct Row {
        const char* name;
        QByteArray reply;
        std::optional<QString> body;
    };
    const QByteArray json = R"({"stats":{}})";
    // The body is 12 bytes long, and the chunked row splits it into 5 and 7. In the UTF-8 row,
    // byte C3 opens a two-byte sequence but a quote follows it. The short row promises 50 bytes
    // and closes after 2, so a body cut off by the close is refused, whereas a reply with no
    // stated length is complete at the close.
    const Row rows[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n" + json, QString(json)},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\n{\"sta\r\n7\r\nts\":{}}\r\n0\r\n\r\n",
         QString(json)},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + json, QString(json)},
        {"not 200", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", std::nullopt},
        {"bad UTF-8", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\"\xC3\"", std::nullopt},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{}", std::nullopt},
        {"silent", QByteArray(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MetricsServer server(row.reply);
        HttpStepTimings timings;
        // Bounds the wait for the silent row, which has no other way to end.
        timings.head = 300ms;
        const auto body = awaitTask(fetchHttpText(server.url(), timings));
        EXPECT_EQ(body, row.body);
        // Holds for the silent row too, because the server records the request before deciding
        // whether to reply.
        EXPECT_TRUE(server.request().startsWith("GET /debug/vars HTTP/1.1\r\n"));
        EXPECT_TRUE(server.request().contains("\r\nconnection: close\r\n"));
    }
    EXPECT_EQ(awaitTask(fetchHttpText(QUrl(QStringLiteral("https://127.0.0.1:1/")))), std::nullopt);
}

// The sizes are the largest signed 64-bit value, one below it and 31 below it. Adding the two
// bytes of the closing line break overflows the first two; the third would overflow once a larger
// offset is added as well. A wrapped sum could look like a chunk that has already arrived, but the
// body holds just two bytes, so no answer may come out.
TEST(HttpTextFetchTest, ChunkSizesNearTheTopOfTheRangeNeverComplete) {
    for (const char* size : {"7fffffffffffffff", "7ffffffffffffffe", "7fffffffffffffe0"}) {
        SCOPED_TRACE(size);
        MetricsServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             QByteArray(size) + "\r\n{}\r\n0\r\n\r\n");
        EXPECT_EQ(awaitTask(fetchHttpText(server.url())), std::nullopt);
    }
}

TEST(HttpTextFetchTest, SlowOrBrokenMetricsFallBackToAdapterCounters) {
    // An empty reply means this server never answers, so the fallback is reached by timeout here
    // and by status code with the other server.
    MetricsServer slow(QByteArray{});
    MetricsServer notFound("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
    for (MetricsServer* server : {&slow, &notFound}) {
        Counters counters;
        counters.adapter = AdapterCounters{9, 9};
        HttpStepTimings timings;
        timings.head = 200ms;
        const QUrl url = server->url();
        TrafficCounterSources sources = counters.sources();
        // Replaces the xray source alone; the adapter source still reads from `counters`. The URL
        // and timings are captured by value, so the fetch does not depend on the loop's variables.
        sources.fetchXrayMetrics = [url, timings] { return fetchHttpText(url, timings); };
        ConnectionSpeedMonitor monitor(sources);
        // Reads the counters directly, without start(), so exactly one adapter read is expected
        // below.
        EXPECT_EQ(awaitTask(monitor.readCounters(QStringLiteral("Zavro VPN"))),
                  (AdapterCounters{9, 9}));
        EXPECT_EQ(counters.adapterReads, 1);
    }
}

}  // namespace
}  // namespace zavro
