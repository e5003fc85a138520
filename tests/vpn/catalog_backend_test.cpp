/*
 * Sends server list and route configuration calls through the fixture's API client to a local
 * backend. It then checks the mapped result, the request the backend recorded and the log lines.
 * The demo routes answer by default, and an answer queued for a path takes their place for one
 * call. Log text is checked along with results because a failed list load is hidden behind a
 * fallback, and because proxy links must stay out of the log.
 */
#include "app/vpn/route_connection_config.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_service.h"

#include "app/api/xray_connection_service.h"
#include "app/core/console_log.h"
#include "tests/vpn/signed_in_backend_fixture.h"
#include "tools/dev_backend/demo_routes.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using dev::Answer;
using namespace std::chrono_literals;
using testing::awaitTask;

class CatalogBackendTest : public vpn_test::SignedInBackendTest {
protected:
    void SetUp() override {
        // A failed ASSERT in the base only leaves the base's own function. This wrapper stops here
        // too, before `api` is used.
        ASSERT_NO_FATAL_FAILURE(SignedInBackendTest::SetUp());
        catalog = std::make_unique<ServerCatalogApi>(*api);
        xray = std::make_unique<XrayConnectionService>(*api);
        // The predicate accepts a call only if its authorization header is exactly "Bearer a-1",
        // so the demo answers depend on the token being sent.
        dev::installDemoRoutes(backend, demo, [](const dev::RecordedCall& call) {
            return call.header("authorization") == std::optional<std::string>("Bearer a-1");
        });
    }

    // Joins the records with line breaks, so one search covers the whole log.
    QString logText() const {
        QStringList lines;
        for (const LogRecord& r : log.records()) lines << r.text;
        return lines.join(u'\n');
    }

    // The host appears again in the request log line, and port 41234 in the proxy part of the
    // built configuration.
    dev::DemoRouteSettings demo{"127.0.0.1", 41234, "4f7c1e2a-9b3d-4e8f-a6c5-0d1e2f3a4b5c"};
    std::unique_ptr<ServerCatalogApi> catalog;
    std::unique_ptr<XrayConnectionService> xray;
    LogCapture log;
};

TEST_F(CatalogBackendTest, SnapshotFirstThenTheDemoRoutes) {
    // The second argument supplies a ready list. As it is not empty, load() returns it and makes
    // no call to the backend.
    ServerService withSnapshot(*catalog, [] { return std::vector<Json>{Json{{"id", "5"}}}; });
    const std::vector<Json> snapshot{Json{{"id", "5"}}};
    EXPECT_EQ(awaitTask(withSnapshot.load()), snapshot);
    EXPECT_TRUE(backend.calls().empty());

    ServerService service(*catalog);
    const auto maps = awaitTask(service.load());
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[0]["name"], "Frankfurt");
    // A location's id is the hash of the route's text id, written as a decimal string.
    EXPECT_EQ(maps[0]["id"], std::to_string(serverIdHash(QStringLiteral("demo-de-standard"))));
    EXPECT_EQ(maps[1]["mode"], "GAMING");
    EXPECT_EQ(maps[2]["mode"], "ZAVRO_5G");
    // Neither of the last two locations can be connected to; the quota flag is what separates a
    // used-up quota from other causes.
    EXPECT_EQ(maps[2]["connectable"], false);
    EXPECT_EQ(maps[2]["quota_limit_exceeded"], true);
    EXPECT_EQ(maps[3]["connectable"], false);
    EXPECT_EQ(maps[3]["quota_limit_exceeded"], false);
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("authorization"), std::optional<std::string>("Bearer a-1"));
    // Fatal on purpose, because the deadline is dereferenced next.
    ASSERT_TRUE(calls[0].deadline);
    // The timeout travels rounded up to whole units, so it may arrive a little above 8 s.
    EXPECT_LE(*calls[0].deadline, 8s + 200ms);
}

TEST_F(CatalogBackendTest, FailuresAreDescribedAndAnsweredWithTheFallback) {
    const std::string path = rpcDescriptor(Rpc::GetServersList).path;
    // Both entries are invalid: the route has a blank country and the server has an address but no
    // port. Each is skipped with its own log line, and since nothing is left the load fails,
    // unlike the truly empty answer at the end.
    GetServersListResponse bad;
    bad.add_routes()->set_country_code(" ");
    bad.add_servers()->set_ip("1.2.3.4");
    struct Row {
        const char* name;
        Answer answer;
        const char* description;
    };
    // Not const, because the answers are moved out in the loop. The first answer takes 900 ms
    // against a limit of 300 ms, and 14 is the gRPC status UNAVAILABLE.
    Row rows[] = {
        {"time-out", Answer::message(GetServersListResponse()).after(900ms),
         "⚠️ gRPC timeout while loading server list: "},
        {"transport", Answer::error(14, "backend down"),
         "⚠️ gRPC transport error while loading server list: "},
        {"no valid location", Answer::message(bad),
         "⚠️ gRPC payload mapping error while loading server list: Server catalog contains no "
         "valid locations"},
    };
    ServerService service(*catalog, {}, ServerServiceTimings{300ms});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps one row's text from satisfying the next row's check. The two checks after the loop
        // therefore see only the last row's log, so the invalid catalogue must stay last.
        log.clear();
        backend.enqueue(path, std::move(row.answer));
        const auto maps = awaitTask(service.loadOrFallback());
        ASSERT_EQ(maps.size(), 4u);
        // The demo catalogue also has four entries, so the size proves little. A country code as
        // the id, where the demo has a hash, marks the fallback.
        EXPECT_EQ(maps[0]["id"], "DE");
        EXPECT_TRUE(logText().contains(QString::fromUtf8(row.description)))
            << logText().toStdString();
    }
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "⚠️ Skipping invalid route option while loading server list: Route country "
        "is empty")));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("⚠️ Skipping invalid logical server while loading server list: Invalid "
                       "server port: ")));
    // An empty answer is an empty list, not a failure.
    backend.enqueue(path, Answer::message(GetServersListResponse()));
    EXPECT_TRUE(awaitTask(service.load()).empty());
}

// City and display name are padded with spaces to show that they are trimmed on the way to the
// request.
RouteConfigQuery query(const char* code, const char* mode) {
    RouteConfigQuery q;
    q.city = QStringLiteral(" Frankfurt ");
    q.countryCode = QString::fromLatin1(code);
    q.displayName = QStringLiteral(" Berlin 2 ");
    q.locale = QStringLiteral("ru-RU");
    q.modeText = QString::fromLatin1(mode);
    q.reliabilityTags = {QStringLiteral("fast")};
    return q;
}

TEST_F(CatalogBackendTest, RouteConfigurationFromTheDemoLink) {
    // " de " must arrive as "DE", and the word "game" as the gaming mode.
    const XrayConfig config =
        awaitTask(generateRouteConnectionConfig(*xray, query(" de ", "game")));
    const auto calls = backend.calls(rpcDescriptor(Rpc::GenerateRouteConnectionConfig).path);
    ASSERT_EQ(calls.size(), 1u);
    const auto& request = calls[0].requestAs<GenerateRouteConnectionConfigRequest>();
    EXPECT_EQ(request.country_code(), "DE");
    EXPECT_EQ(request.mode(), XRAY_ROUTE_MODE_GAMING);
    EXPECT_EQ(request.city(), "Frankfurt");
    EXPECT_EQ(request.display_name(), "Berlin 2");
    EXPECT_EQ(request.locale(), "ru-RU");
    EXPECT_EQ(request.client_name(), "zavro-app");
    ASSERT_EQ(request.preferred_reliability_tags_size(), 1);
    // Zero is the protobuf default, so no expiry was requested.
    EXPECT_EQ(request.expires_at_unix(), 0);

    const Json& proxy = config["outbounds"][0];
    EXPECT_EQ(proxy["tag"], "proxy");
    EXPECT_EQ(proxy["settings"]["vnext"][0]["port"], 41234);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("➡️ Request generateRouteConnectionConfig: country=DE "
                       "mode=game host=127.0.0.1 port=")));
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "⬅️ Response generateRouteConnectionConfig: success=true, errorCode=\"\", "
        "hasMessage=false, hasProxy=true, quotaLimited=false")));
    // The link's scheme stands for the whole link here: the log may say that a proxy exists but
    // must not print it.
    EXPECT_FALSE(logText().contains(QStringLiteral("vless://")));
}

TEST_F(CatalogBackendTest, RefusedRoutesCarryTheirTexts) {
    const std::string path = rpcDescriptor(Rpc::GenerateRouteConnectionConfig).path;
    // Reports success yet carries no link, which must still count as a refusal.
    GenerateRouteConnectionConfigResponse emptyLink;
    emptyLink.set_success(true);
    GenerateRouteConnectionConfigResponse badLink;
    badLink.set_success(true);
    badLink.set_proxy_uri("vless://secret-user@");
    struct Row {
        const char* name;
        std::optional<Answer> answer;
        RouteConfigQuery query;
        const char* text;
    };
    // Rows without an answer of their own go to the demo routes, which decide by country and mode.
    Row rows[] = {
        {"empty link", Answer::message(emptyLink), query("DE", ""),
         "Could not prepare the connection."},
        {"quota exhausted", std::nullopt, query("GB", "ZAVRO_5G"),
         "Could not prepare the connection."},
        {"unknown route", std::nullopt, query("NL", "STANDARD"), "Selected server is unavailable."},
        {"not connectable", std::nullopt, query("FR", ""), "Could not prepare the connection."},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Queued only when the row has an answer; an unused one would be left for the next row's
        // call.
        if (row.answer) backend.enqueue(path, std::move(*row.answer));
        try {
            awaitTask(generateRouteConnectionConfig(*xray, row.query));
            // Reached only if nothing was thrown. It records a failure without throwing, so the
            // handler below does not catch it.
            ADD_FAILURE() << "accepted";
        } catch (const RouteConfigError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(row.text));
        }
    }
    // A link the builder refuses fails with its format error, never showing the link.
    log.clear();
    // The answer reports success and its link is not empty, so it gets as far as the builder.
    // "secret-user" is a marker that must appear in neither the error nor the log.
    backend.enqueue(path, Answer::message(badLink));
    try {
        awaitTask(generateRouteConnectionConfig(*xray, query("DE", "")));
        ADD_FAILURE() << "accepted";
    } catch (const RouteConfigError&) {
        ADD_FAILURE() << "a format error became a refusal";
    } catch (const std::exception& error) {
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("secret-user")));
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("❌ generateRouteConnectionConfig failed: ")));
    EXPECT_FALSE(logText().contains(QStringLiteral("secret-user")));
}

TEST(RouteModeTest, FromText) {
    struct Row {
        const char* text;
        XrayRouteMode mode;
    };
    // Surrounding spaces and case do not matter, and short words and full enum names are both
    // understood. Empty or unknown text falls back to the standard mode instead of failing.
    const Row rows[] = {{" zavro_5g ", XRAY_ROUTE_MODE_ZAVRO_5G},
                        {"XRAY_ROUTE_MODE_ZAVRO_5G", XRAY_ROUTE_MODE_ZAVRO_5G},
                        {"game", XRAY_ROUTE_MODE_GAMING},
                        {"XRAY_ROUTE_MODE_GAMING", XRAY_ROUTE_MODE_GAMING},
                        {"", XRAY_ROUTE_MODE_STANDARD},
                        {"turbo", XRAY_ROUTE_MODE_STANDARD}};
    for (const Row& row : rows)
        EXPECT_EQ(routeModeFromText(QString::fromLatin1(row.text)), row.mode);
}

}  // namespace
}  // namespace zavro
