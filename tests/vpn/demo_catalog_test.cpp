// A demo user signed in against the local backend: the session's snapshot brings the demo
// locations, the catalogue lists them without asking for the server list, and each connectable
// one gets its route configuration to the exit server.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/version_gate.h"
#include "app/api/xray_connection_service.h"
#include "app/vpn/route_connection_config.h"
#include "app/vpn/server_entry.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_service.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using testing::awaitTask;

class DemoCatalogTest : public policy_test::StoreTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        ASSERT_TRUE(caDir.isValid());
        const QString caFile = caDir.filePath(QStringLiteral("ca.pem"));
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        setVersionGateHandler(nullptr);
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        payments = std::make_unique<PaymentGatewayApi>(*api);
        billing = std::make_unique<BillingController>(*payments);
        catalog = std::make_unique<ServerCatalogApi>(*api);
        xray = std::make_unique<XrayConnectionService>(*api);
        SessionDependencies deps;
        deps.api = api.get();
        deps.billing = billing.get();
        deps.routeOptionsToServerMaps =
            [](const google::protobuf::RepeatedPtrField<XrayRouteOption>& options) {
                return routeOptionsToServerMaps(options);
            };
        session = std::make_unique<SessionController>(deps);
    }
    void TearDown() override {
        session.reset();
        xray.reset();
        catalog.reset();
        billing.reset();
        payments.reset();
        api.reset();
        StoreTest::TearDown();
    }

    void signIn(const char* email) {
        usermanager::AuthenticateRequest request;
        request.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
        request.set_email(email);
        request.set_code(dev::kDemoEmailCode);
        const auto answer = awaitTask(UserManagerCalls(*api).authenticate(request));
        ASSERT_TRUE(answer.success());
        awaitTask(session->refreshSession());
    }

    static constexpr int kExitPort = 41235;
    QTemporaryDir caDir;
    dev::DevBackend backend{[] {
        dev::DevBackendOptions options;
        options.demo = true;
        options.exitPort = kExitPort;
        return options;
    }()};
    std::unique_ptr<UserManagerApi> api;
    std::unique_ptr<PaymentGatewayApi> payments;
    std::unique_ptr<BillingController> billing;
    std::unique_ptr<ServerCatalogApi> catalog;
    std::unique_ptr<XrayConnectionService> xray;
    std::unique_ptr<SessionController> session;
};

TEST_F(DemoCatalogTest, SignedInCatalogueListsTheDemoLocationsWithTheirRoutes) {
    signIn("catalogue@example.org");
    ASSERT_EQ(session->status(), AuthGateStatus::authorized);

    ServerService service(*catalog, [this] { return session->routes(); });
    const std::vector<Json> maps = awaitTask(service.loadOrFallback());
    EXPECT_TRUE(backend.calls(rpcDescriptor(Rpc::GetServersList).path).empty());
    ASSERT_EQ(maps.size(), 4u);

    struct Row {
        const char* routeId;
        const char* code;
        const char* mode;
        bool connectable;
        bool quotaExceeded;
    };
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
            EXPECT_FALSE(row.connectable);
        }
    }
}

}  // namespace
}  // namespace zavro
