// A demo user signed in against the local backend: the session's snapshot brings the demo
// locations, the catalogue lists them without asking for the server list, and each connectable
// one gets its route configuration to the exit server.

#include "app/api/xray_connection_service.h"
#include "app/vpn/route_connection_config.h"
#include "app/vpn/server_entry.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_service.h"
#include "tests/account/demo_session_fixture.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using testing::awaitTask;

// Takes the demo locations down the road the app uses: sign-in fills the session's routes, the
// server service turns them into maps, each map is parsed into an entry, and the entry's fields
// form the query for a route configuration. The session, its backend and the API object come from
// the base fixture, so its set-up has to run before the two services here can be built.
class DemoCatalogTest : public account_test::DemoSessionTest {
protected:
    static constexpr int kExitPort = 41235;

    // The options come from a static function because the base is constructed before this class's
    // own members exist.
    DemoCatalogTest() : DemoSessionTest(withExitServer()) {}
    static dev::DevBackendOptions withExitServer() {
        dev::DevBackendOptions options = demoOptions();
        options.exitPort = kExitPort;
        return options;
    }
    void SetUp() override {
        // A fatal failure in the base set-up would otherwise only return from that function, and
        // the next lines would dereference an API object that may not be there.
        ASSERT_NO_FATAL_FAILURE(DemoSessionTest::SetUp());
        catalog = std::make_unique<ServerCatalogApi>(*api);
        xray = std::make_unique<XrayConnectionService>(*api);
    }
    void TearDown() override {
        // Both were built from the base fixture's API object, so they go before its teardown.
        xray.reset();
        catalog.reset();
        DemoSessionTest::TearDown();
    }
    void configure(SessionDependencies& deps) override {
        deps.routeOptionsToServerMaps =
            [](const google::protobuf::RepeatedPtrField<XrayRouteOption>& options) {
                return routeOptionsToServerMaps(options);
            };
    }

    std::unique_ptr<ServerCatalogApi> catalog;
    std::unique_ptr<XrayConnectionService> xray;
};

TEST_F(DemoCatalogTest, SignedInCatalogueListsTheDemoLocationsWithTheirRoutes) {
    signInByEmailCode("catalogue@example.org");
    ASSERT_EQ(session->status(), AuthGateStatus::authorized);

    ServerService service(*catalog, [this] { return session->routes(); });
    const std::vector<Json> maps = awaitTask(service.loadOrFallback());
    // Checked after the load; earlier, an empty call list would say nothing about the service.
    EXPECT_TRUE(backend.calls(rpcDescriptor(Rpc::GetServersList).path).empty());
    // Fatal because the loop indexes the four expected rows by map position; a fifth map would
    // read past them.
    ASSERT_EQ(maps.size(), 4u);

    struct Row {
        const char* routeId;
        const char* code;
        const char* mode;
        bool connectable;
        bool quotaExceeded;
    };
    // Order matters, as row i is compared with map i. The last two rows show that a location can
    // be unconnectable with or without an exceeded quota.
    const Row rows[] = {{"demo-de-standard", "DE", "STANDARD", true, false},
                        {"demo-de-gaming", "DE", "GAMING", true, false},
                        {"demo-gb-5g", "GB", "ZAVRO_5G", false, true},
                        {"demo-fr-standard", "FR", "STANDARD", false, false}};
    for (size_t i = 0; i < maps.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.routeId);
        const ServerEntry entry = ServerEntry::fromJson(maps[i]);
        EXPECT_EQ(entry.routeId, QString::fromLatin1(row.routeId));
        EXPECT_EQ(entry.id, serverIdHash(QString::fromLatin1(row.routeId)));
        EXPECT_EQ(entry.code, QString::fromLatin1(row.code));
        EXPECT_EQ(entry.mode, QString::fromLatin1(row.mode));
        EXPECT_EQ(entry.connectable, row.connectable);
        EXPECT_EQ(entry.quotaLimitExceeded, row.quotaExceeded);
        EXPECT_EQ(entry.endpointPort, std::optional<int>(kExitPort));

        // No route id goes into the query; the two DE rows, for instance, differ in mode.
        RouteConfigQuery query;
        query.city = entry.city;
        query.countryCode = entry.code;
        query.displayName = entry.displayLabel;
        query.modeText = entry.mode;
        query.reliabilityTags = entry.reliabilityTags;
        try {
            const XrayConfig config = awaitTask(generateRouteConnectionConfig(*xray, query));
            EXPECT_TRUE(row.connectable);
            const Json& server = config["outbounds"][0]["settings"]["vnext"][0];
            EXPECT_EQ(server["address"], "127.0.0.1");
            EXPECT_EQ(server["port"], kExitPort);
        } catch (const RouteConfigError&) {
            // Either outcome is checked: a throw for demo-de-standard fails here, a returned
            // configuration for demo-gb-5g fails above.
            EXPECT_FALSE(row.connectable);
        }
    }
}

}  // namespace
}  // namespace zavro
