// Diagnostics and support against the demo stack as scripts/run starts it: a signed-in demo
// user uploads a report probed against the backend's own listeners, reads support contacts and
// talks to the demo chat over WSS.

#include "app/api/backend_endpoint.h"
#include "app/core/settings_store.h"
#include "app/support/client_version_policy.h"
#include "app/support/debug_report_service.h"
#include "app/support/support_chat_controller.h"
#include "app/support/support_info_repository.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/app_support/probe_fixture.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;
using policy_test::awaitTask;

// Adds to the demo session what the probes need: the certificate file that the demo's TLS
// listeners are checked against and a lookup that answers without real DNS.
class DemoSupportTest : public account_test::DemoSessionTest {
protected:
    QString caFile() const { return caDir.filePath("ca.pem"); }
    support_test::FakeLookup lookup;
};

TEST_F(DemoSupportTest, ReportUploadsWithTheDemoTargetsProbed) {
    // An ASSERT inside the sign-in helper leaves only that helper, so this wrapper is needed to
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode("diag@example.com"));
    DiagnosticProbeDependencies probes;
    probes.settings = &SettingsStore::instance();
    // An empty list offers no server endpoint to probe, so the targets come from the demo's
    // manifest and the defaults.
    probes.loadServerList = []() -> QCoro::Task<std::vector<Json>> { co_return {}; };
    probes.lookup = lookup.function();
    probes.apiHost = "127.0.0.1";
    probes.publicIpEchoHost = QString::fromStdString(*backend.published("echo host"));
    // Without this file the demo's certificate would not be accepted and the TLS and egress checks
    // below would fail.
    probes.extraCaFile = caFile();
    ClientVersionPolicyDependencies policyDeps;
    policyDeps.fetch = [this](QString locale) {
        return UserManagerCalls(*api).getClientVersionPolicy(std::move(locale));
    };
    policyDeps.storedLocale = [] { return std::nullopt; };
    ClientVersionPolicyController policy(policyDeps);
    // Must finish before the report is built: with no policy answer the report would say mode
    // unknown instead of supported.
    awaitTask(policy.refresh(true));
    DebugReportService service(DebugReportDependencies{
        UserManagerCalls(*api), probes,
        DebugReportSources::fromControllers(*session, *billing, policy), "en_US"});
    awaitTask(service.uploadDiagnostics());

    const auto uploads = backend.calls(rpcDescriptor(Rpc::UploadDiagnosticReport).path);
    ASSERT_EQ(uploads.size(), 1u);
    const Json report = Json::parse(
        uploads[0].requestAs<usermanager::UploadDiagnosticReportRequest>().report_json());
    EXPECT_EQ(report["auth"]["status"], "authorized");
    EXPECT_EQ(report["auth"]["subscriptionIdPresent"], true);
    EXPECT_EQ(report["clientVersionPolicy"]["mode"], "supported");
    EXPECT_EQ(report["clientVersionPolicy"]["decision"],
              "CLIENT_VERSION_POLICY_DECISION_SUPPORTED");
    // Several probes share one name, so the map key joins name and target id. A probe without a
    // target id keeps an empty second part, which gives public_egress_identity_class/ with its
    // closing slash.
    std::map<std::string, std::string> statusOf;
    for (const Json& p : report["probeMatrix"]["contexts"][0]["probes"])
        statusOf[p["probe"].get<std::string>() + "/" + p.value("targetId", "")] = p["status"];
    EXPECT_EQ(statusOf["tcp_tls_reachability/backend-grpc"], "passed");
    EXPECT_EQ(statusOf["http_status/backend-https"], "passed");
    EXPECT_EQ(statusOf["dns_resolution/loopback-name"], "passed");
    EXPECT_EQ(statusOf["public_egress_identity_class/"], "passed");
}

TEST_F(DemoSupportTest, ContactsLinkAndChat) {
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode("chat@example.com"));
    SupportInfoRepository repository{UserManagerCalls(*api)};
    EXPECT_EQ(awaitTask(repository.loadSupportInfo("ru")).title,
              QString::fromUtf8("Поддержка Завро VPN (демо)"));
    // Just the fixed front of the link is compared; the part after demo-link- is left open.
    EXPECT_TRUE(awaitTask(repository.createSupportTelegramLink())
                    .toString()
                    .startsWith("https://t.me/zavro_support_bot?start=demo-link-"));

    SupportChatController chat(
        *api, SupportChatEndpoint{QUrl(QString::fromStdString(*backend.published("support chat"))),
                                  backendTlsConfiguration(caFile())});
    awaitTask(chat.join());
    // The text is read through the optional in the failure message alone, which gtest evaluates
    // when the check fails and the value is therefore present.
    EXPECT_FALSE(chat.errorText()) << chat.errorText()->toStdString();
    ASSERT_EQ(chat.messages().size(), 1u);
    EXPECT_TRUE(awaitTask(chat.sendMessage("My connection drops", "ru_RU")));
    // The reply may arrive after sendMessage has finished, so the event loop has to run until it
    // is there. The three messages are the one present after joining, the user's own and the
    // answer of support; stopping on a timeout keeps the indexes below in range.
    ASSERT_TRUE(testing::spinUntil([&] { return chat.messages().size() == 3; }));
    EXPECT_EQ(chat.messages()[1].body(), "My connection drops");
    EXPECT_EQ(chat.messages()[1].author_type(), "user");
    EXPECT_EQ(chat.messages()[2].author_type(), "support");
}

TEST_F(DemoSupportTest, ChatRefusesAnUnknownToken) {
    // Nobody signed in: the stored token is one the demo never issued.
    secure->values[SecureKeys::grpcAccessToken] = "forged";
    SupportChatController chat(
        *api,
        SupportChatEndpoint{QUrl(QString::fromStdString(*backend.published("support chat"))),
                            backendTlsConfiguration(caFile())},
        SupportChatTimings{std::chrono::seconds(2), std::chrono::seconds(2),
                           std::chrono::seconds(2)});
    awaitTask(chat.join());
    // A refused join ends normally and leaves its reason in errorText; if it threw, awaitTask
    // would pass the exception on and end the test.
    EXPECT_TRUE(chat.errorText().has_value());
    EXPECT_TRUE(chat.messages().empty());
}

}  // namespace
}  // namespace zavro
