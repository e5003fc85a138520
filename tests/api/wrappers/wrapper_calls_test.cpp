/*
 * Sends every RPC through its wrapper method to a local backend and compares what the server
 * received with a table of expected path, headers, deadline and request fields. The other tests
 * cover what the wrappers do around a call: turning refusals into exceptions, reading answers,
 * keeping tokens, rejecting arguments that do not fit and forwarding from the facades. The fixture
 * starts signed in, with tokens in a test store. Most tests queue answers or install handlers
 * first, then run a coroutine to its end and inspect the recorded calls or the store.
 */
#include "app/api/account_api.h"
#include "app/api/billing_gateway.h"
#include "app/api/client_info.h"
#include "app/api/device_identity.h"
#include "app/api/payment_errors.h"
#include "app/api/payment_gateway_api.h"
#include "app/api/server_catalog_api.h"
#include "app/api/traffic_package_api.h"
#include "app/api/user_manager_calls.h"
#include "app/api/xray_connection_service.h"
#include "app/core/preference_store.h"
#include "app/core/secure_store.h"
#include "tests/api/policy/policy_fixture.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/dev_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zavro;
using dev::Answer;
using dev::DevBackend;
using dev::RecordedCall;
using paymentgateway::GetMyAccountResponse;
using paymentgateway::InitDepositRequest;
using paymentgateway::PaymentGatewayStatusResponse;
using usermanager::AuthenticateRequest;
using usermanager::AuthenticateResponse;
using usermanager::SearchServiceRoutingCatalogRequest;
using zavro::testing::awaitTask;
using zavro::testing::spinUntil;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Drops the result, so that calls with different response types fit into one table of void tasks.
// The task is moved into the coroutine's own parameter and lives as long as the coroutine does. An
// exception from it still reaches the caller.
template <class T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// A successful answer of the RPC's response type (success true where the type has it).
Answer successAnswer(const RpcDescriptor& rpc) {
    // The descriptor's prototype gives the response type at run time, and reflection sets the
    // field by name. A type without a "success" field is sent with nothing set. The field has to
    // be a bool for SetBool.
    std::unique_ptr<google::protobuf::Message> response(rpc.responsePrototype->New());
    if (const auto* success = response->GetDescriptor()->FindFieldByName("success")) {
        response->GetReflection()->SetBool(response.get(), success, true);
    }
    return Answer::raw({response->SerializeAsString()});
}

// Values are ignored here. Repeated names are kept, so a header sent twice makes the comparison
// fail.
std::vector<std::string> headerNames(const RecordedCall& call, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& [name, value] : call.metadata) {
        if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// x-* headers other than the client's own, sorted (the server does not keep their order).
CallMetadata otherCallHeaders(const RecordedCall& call) {
    CallMetadata headers;
    for (const auto& [name, value] : call.metadata) {
        // For example, x-locale is kept while x-zavro-app-name is left out, as the client's own
        // headers are compared separately.
        if (name.starts_with("x-") && !name.starts_with("x-zavro-")) {
            headers.emplace_back(name, value);
        }
    }
    std::sort(headers.begin(), headers.end());
    return headers;
}

// Takes a copy, so the headers in the caller's table row keep their order.
CallMetadata sorted(CallMetadata headers) {
    std::sort(headers.begin(), headers.end());
    return headers;
}

// Built once, before the tests run, from the function that supplies the client's headers. A header
// added there is expected here without an edit. Just the names are used, so the argument "h" has
// no influence on the result.
const std::vector<std::string> kClientHeaders = [] {
    std::vector<std::string> names;
    for (const auto& [name, value] : clientMetadataHeaders(makeClientInfo("h"))) {
        names.push_back(name.toStdString());
    }
    std::sort(names.begin(), names.end());
    return names;
}();

// Copies the values into a plain vector, which the matchers and equality checks can compare and
// print.
std::vector<std::string> list(const google::protobuf::RepeatedPtrField<std::string>& values) {
    return {values.begin(), values.end()};
}

// Every wrapper against the local backend, signed in, with fresh stores per test.
class WrapperTest : public policy_test::StoreTest {
protected:
    void SetUp() override {
        // The base fixture sets up the stores that are filled below. If it fails, the macro stops
        // here and no wrapper is built on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        ASSERT_TRUE(caDir.isValid());
        const QString caFile = caDir.filePath("ca.pem");
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        // The API object comes before the wrappers because each of them is built from a reference
        // to it.
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        calls = UserManagerCalls(*api);
        payments = std::make_unique<PaymentGatewayApi>(*api);
        xray = std::make_unique<XrayConnectionService>(*api);
        servers = std::make_unique<ServerCatalogApi>(*api);
        // The handler is set through a free function and not on the API object, so one left by
        // another test could still be in place. It is cleared here and again on teardown.
        setVersionGateHandler(nullptr);

        // Puts a signed-in session into the store. The values return later in the checks: the
        // refresh request must carry r-1, and requests that name a device must carry the stored
        // device id.
        secure->values[SecureKeys::grpcAccessToken] = "a-1";
        secure->values[SecureKeys::grpcRefreshToken] = "r-1";
        secure->values[SecureKeys::grpcUserId] = "u-1";
        secure->values[SecureKeys::accountDeviceClientId] = deviceId;
    }
    void TearDown() override {
        // A token refresh can outlast the call that started it. It has to finish while the API
        // object, the backend and the stores still exist, so this wait comes before the base
        // teardown.
        EXPECT_TRUE(spinUntil([&] { return api->refreshesRunning() == 0; }));
        setVersionGateHandler(nullptr);
        StoreTest::TearDown();
    }

    // Answers every RPC with a successful response of its type.
    void answerEverythingWithSuccess() {
        // Relies on the values of Rpc running from 0 to kRpcCount - 1 without a gap, since each
        // index is cast to the enum.
        for (int i = 0; i < kRpcCount; ++i) {
            // The handler captures the descriptor by reference and uses it long after this loop.
            // The descriptor must therefore outlive the backend's handlers.
            const RpcDescriptor& rpc = rpcDescriptor(static_cast<Rpc>(i));
            backend.setHandler(rpc.path,
                               [&rpc](const RecordedCall&) { return successAnswer(rpc); });
        }
    }

    // The one call the server saw since the last clearCalls.
    RecordedCall onlyCall() {
        const auto seen = backend.calls();
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. With no call seen, the default record is returned and the caller's own checks
        // fail on it, instead of reading from an empty list.
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? RecordedCall{} : seen.front();
    }

    const QString deviceId = "0123456789abcdef0123456789abcdef";
    QTemporaryDir caDir;
    DevBackend backend;
    // Declared after the backend and before the wrappers. Members are destroyed in reverse order,
    // so the wrappers go first, then the API object they refer to, then the server it talks to.
    std::unique_ptr<UserManagerApi> api;
    // Default-constructed and unusable until SetUp assigns it, because the API object does not
    // exist earlier.
    UserManagerCalls calls;
    std::unique_ptr<PaymentGatewayApi> payments;
    std::unique_ptr<XrayConnectionService> xray;
    std::unique_ptr<ServerCatalogApi> servers;
};

// What a call must carry: authorised means the client headers and a bearer token, client means the
// client headers alone, and none means neither.
enum class Headers { authorised, client, none };

struct Row {
    Rpc rpc;
    // A function and not a finished task, so the call is made when the loop reaches its row, after
    // the record has been cleared.
    std::function<QCoro::Task<void>()> invoke;
    Headers headers;
    int deadlineSeconds;
    std::function<void(const RecordedCall&)> checkRequest;
    // The x-* headers expected beyond the client's own. Most rows leave it empty, which means that
    // any such header fails the row.
    CallMetadata otherHeaders = {};
};

// Turns a check on a typed request into one on a recorded call, so that rows with different
// request types share a signature. The type has to be named at the call, as it cannot be deduced
// from a lambda. A call whose request was not decoded stops at the assertion.
template <class T>
std::function<void(const RecordedCall&)> request(std::function<void(const T&)> check) {
    return [check](const RecordedCall& call) {
        ASSERT_NE(call.request, nullptr);
        check(call.requestAs<T>());
    };
}

// A request without any set field serialises to nothing, so this one check fits all request types
// and also catches a field that was filled in by mistake.
const std::function<void(const RecordedCall&)> kEmpty = [](const RecordedCall& call) {
    EXPECT_EQ(call.requestBytes, "");
};

TEST_F(WrapperTest, EveryRpcGoesOutWithItsPathHeadersDeadlineAndRequestFields) {
    answerEverythingWithSuccess();
    // Stored in the secure store below and expected again in install_rollout_hash of the version
    // policy request.
    const std::string rolloutHash = "fedcba9876543210fedcba9876543210";
    secure->values[SecureKeys::clientVersionRolloutHash] = QString::fromStdString(rolloutHash);
    const std::string device = deviceId.toStdString();

    usermanager::UploadDiagnosticReportRequest report;
    report.set_report_json("{\"a\":1}");
    report.set_schema("zavro-debug-report/v1");
    usermanager::CreateBugReportRequest bug;
    bug.set_title("Crash");
    bug.set_category("bug");
    usermanager::AuthenticateRequest signIn;
    signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    signIn.set_email("a@b.c");
    signIn.set_code("123456");
    TrafficPackageOffer offer;
    offer.packageId = "pkg-10";
    offer.priceRub = 199;
    offer.purchasedGb = 10;
    offer.giftGb = 2;
    offer.creditedGb = 12;
    // 12 GB counted as 12 * 1024 * 1024 * 1024 bytes. The number does not fit into 32 bits, so a
    // narrowing on its way into the header would show. The 12 is the sum of 10 purchased and 2
    // gift.
    offer.creditedBytes = 12884901888ULL;
    // City, display name and locale have spaces around them on purpose. The request is expected to
    // carry them trimmed: "  Frankfurt " goes out as "Frankfurt".
    const RouteConnectionConfigQuery route{"DE",        "  Frankfurt ", XRAY_ROUTE_MODE_GAMING,
                                           " Germany ", " ru ",         {"low-latency", "stable"}};

    using namespace usermanager;
    using namespace paymentgateway;
    const auto A = Headers::authorised;
    const auto C = Headers::client;
    const auto N = Headers::none;

    // The lambdas hold references to the locals above and to the fixture, so those must stay alive
    // and unchanged until the loop below has run every row. The rows run in the order written,
    // against one shared store.
    const std::vector<Row> rows = {
        {Rpc::GetMe, [&] { return discard(calls.getMe()); }, A, 10, kEmpty},
        {Rpc::GetSelfInfo, [&] { return discard(calls.getSelfInfo()); }, A, 10, kEmpty},
        {Rpc::ListSubscriptions, [&] { return discard(calls.listSubscriptions()); }, A, 10, kEmpty},
        {Rpc::GetDiagnosticProbeManifest,
         [&] { return discard(calls.getDiagnosticProbeManifest()); }, A, 10, kEmpty},
        {Rpc::UploadDiagnosticReport, [&] { return discard(calls.uploadDiagnosticReport(report)); },
         A, 15, request<UploadDiagnosticReportRequest>([&](const auto& r) {
             // The whole message is compared in serialised form, so a field that the wrapper adds,
             // drops or changes is noticed without being named here.
             EXPECT_EQ(r.SerializeAsString(), report.SerializeAsString());
         })},
        {Rpc::CreateBugReport, [&] { return discard(calls.createBugReport(bug)); }, A, 15,
         request<CreateBugReportRequest>(
             [&](const auto& r) { EXPECT_EQ(r.SerializeAsString(), bug.SerializeAsString()); })},
        {Rpc::SearchServiceRoutingCatalog,
         [&] { return discard(calls.searchServiceRoutingCatalog(3, "  tele gram ")); }, A, 10,
         request<SearchServiceRoutingCatalogRequest>([](const auto& r) {
             // The search text goes out exactly as typed, with its outer and inner spaces, unlike
             // the route fields further down, which are trimmed.
             EXPECT_EQ(r.query(), "  tele gram ");
             // This request is expected to name "ios" as its platform, whereas the sign-in,
             // support link and version policy requests name "windows".
             EXPECT_EQ(r.platform(), "ios");
             EXPECT_EQ(r.locale(), "");
             EXPECT_EQ(r.page(), 3u);
             // The caller passes a page and a query. The page size of 100 is the wrapper's own,
             // and the filters checked below stay unset.
             EXPECT_EQ(r.page_size(), 100u);
             EXPECT_EQ(r.min_confidence(), 0);
             EXPECT_EQ(r.bundle_ids_size(), 0);
             EXPECT_EQ(r.categories_size(), 0);
             EXPECT_EQ(r.updated_since_revision(), 0u);
         })},
        {Rpc::GetChannelSubscriptionRewardStatus,
         [&] { return discard(calls.getChannelSubscriptionRewardStatus()); }, A, 10, kEmpty},
        {Rpc::ClaimChannelSubscriptionReward,
         [&] { return discard(calls.claimChannelSubscriptionReward()); }, A, 15, kEmpty},
        {Rpc::PurchaseSubscriptionWithBalance,
         [&] { return discard(calls.purchaseSubscriptionWithBalance("plan-30", "sub-key-1")); }, A,
         15, request<PurchaseSubscriptionWithBalanceRequest>([](const auto& r) {
             EXPECT_EQ(r.subscription_id(), "plan-30");
             EXPECT_EQ(r.idempotency_key(), "sub-key-1");
         })},
        {Rpc::GetReferralInfo, [&] { return discard(calls.getReferralInfo()); }, A, 10, kEmpty},
        {Rpc::GetTrafficAutoTopUpStatus, [&] { return discard(calls.getTrafficAutoTopUpStatus()); },
         A, 10, kEmpty},
        {Rpc::SetTrafficAutoTopUp, [&] { return discard(calls.setTrafficAutoTopUp(true)); }, A, 10,
         request<SetTrafficAutoTopUpRequest>([](const auto& r) { EXPECT_TRUE(r.enabled()); })},
        {Rpc::GetAutoRenewStatus, [&] { return discard(calls.getAutoRenewStatus()); }, A, 10,
         kEmpty},
        {Rpc::SetAutoRenew, [&] { return discard(calls.setAutoRenew(true)); }, A, 10,
         request<SetAutoRenewRequest>([](const auto& r) { EXPECT_TRUE(r.enabled()); })},
        {Rpc::ListAccountDevices, [&] { return discard(calls.listAccountDevices()); }, A, 10,
         kEmpty},
        {Rpc::RemoveAccountDevice, [&] { return discard(calls.removeAccountDevice("dev-9")); }, A,
         10, request<RemoveAccountDeviceRequest>([](const auto& r) {
             EXPECT_EQ(r.device_id(), "dev-9");
         })},
        {Rpc::PurchaseExtraDeviceSeat,
         [&] { return discard(calls.purchaseExtraDeviceSeat("seat-key-1")); }, A, 15,
         request<PurchaseExtraDeviceSeatRequest>(
             [](const auto& r) { EXPECT_EQ(r.idempotency_key(), "seat-key-1"); })},
        {Rpc::CancelExtraDeviceSeat, [&] { return discard(calls.cancelExtraDeviceSeat("seat-4")); },
         A, 10, request<CancelExtraDeviceSeatRequest>([](const auto& r) {
             EXPECT_EQ(r.seat_id(), "seat-4");
         })},
        {Rpc::SetAccountLoginPassword,
         [&] { return discard(calls.setAccountLoginPassword("neo", "p@ss w0rd")); }, A, 10,
         request<SetAccountLoginPasswordRequest>([](const auto& r) {
             EXPECT_EQ(r.login(), "neo");
             // Spaces and punctuation in a password must arrive untouched, since trimming would
             // set a password other than the one typed.
             EXPECT_EQ(r.password(), "p@ss w0rd");
         })},
        {Rpc::RequestAccountEmailLinkCode,
         [&] { return discard(calls.requestAccountEmailLinkCode("me@x.org")); }, A, 10,
         request<RequestAccountEmailLinkCodeRequest>(
             [](const auto& r) { EXPECT_EQ(r.email(), "me@x.org"); })},
        {Rpc::ConfirmAccountEmailLink,
         [&] { return discard(calls.confirmAccountEmailLink("me@x.org", "777111")); }, A, 10,
         request<ConfirmAccountEmailLinkRequest>([](const auto& r) {
             EXPECT_EQ(r.email(), "me@x.org");
             EXPECT_EQ(r.code(), "777111");
         })},
        {Rpc::LinkTelegramAccount,
         [&] { return discard(calls.linkTelegramAccount("ch-1", "s-1")); }, A, 10,
         request<LinkTelegramAccountRequest>([](const auto& r) {
             EXPECT_EQ(r.challenge_id(), "ch-1");
             EXPECT_EQ(r.challenge_secret(), "s-1");
         })},
        {Rpc::CreateSupportTelegramLink, [&] { return discard(calls.createSupportTelegramLink()); },
         A, 10, request<CreateSupportTelegramLinkRequest>([&](const auto& r) {
             EXPECT_EQ(r.platform(), "windows");
             // The caller passes no device. The wrapper takes the id from the secure store, where
             // SetUp placed it.
             EXPECT_EQ(r.device_id(), device);
         })},
        {Rpc::RequestEmailCode, [&] { return discard(calls.requestEmailCode("a@b.c")); }, C, 10,
         request<RequestEmailCodeRequest>([](const auto& r) { EXPECT_EQ(r.email(), "a@b.c"); })},
        {Rpc::Authenticate, [&] { return discard(calls.authenticate(signIn)); }, C, 10,
         request<AuthenticateRequest>([&](const auto& r) {
             EXPECT_EQ(r.method(), usermanager::AUTH_METHOD_EMAIL_CODE);
             EXPECT_EQ(r.email(), "a@b.c");
             EXPECT_EQ(r.code(), "123456");
             // The caller filled in just the method, e-mail and code. The wrapper adds the three
             // device fields to that request and must leave the caller's own fields as they are.
             EXPECT_EQ(r.client_device_id(), device);
             EXPECT_EQ(r.client_device_name(), "Windows PC");
             EXPECT_EQ(r.client_platform(), "windows");
         })},
        {Rpc::CreateTelegramAuthChallenge,
         [&] { return discard(calls.createTelegramAuthChallenge()); }, C, 10,
         request<CreateTelegramAuthChallengeRequest>([&](const auto& r) {
             EXPECT_EQ(r.device_id(), device);
             // No inviter or referral click was given, and both must go out as empty strings.
             EXPECT_EQ(r.inviter_user_id(), "");
             EXPECT_EQ(r.referral_click_id(), "");
             EXPECT_EQ(r.device_name(), "Windows PC");
             EXPECT_EQ(r.platform(), "windows");
         })},
        {Rpc::GetTelegramAuthChallenge,
         [&] { return discard(calls.getTelegramAuthChallenge("ch-2", "s-2")); }, C, 10,
         request<GetTelegramAuthChallengeRequest>([](const auto& r) {
             EXPECT_EQ(r.challenge_id(), "ch-2");
             EXPECT_EQ(r.challenge_secret(), "s-2");
         })},
        {Rpc::CancelTelegramAuthChallenge,
         [&] { return discard(calls.cancelTelegramAuthChallenge("ch-3", "s-3")); }, C, 10,
         request<CancelTelegramAuthChallengeRequest>([](const auto& r) {
             EXPECT_EQ(r.challenge_id(), "ch-3");
             EXPECT_EQ(r.challenge_secret(), "s-3");
         })},
        {Rpc::ExchangeTelegramAuthChallenge,
         [&] { return discard(calls.exchangeTelegramAuthChallenge("ch-4", "s-4")); }, C, 10,
         request<ExchangeTelegramAuthChallengeRequest>([](const auto& r) {
             EXPECT_EQ(r.challenge_id(), "ch-4");
             EXPECT_EQ(r.challenge_secret(), "s-4");
         })},
        {Rpc::ResolveDeviceLimit, [&] { return discard(calls.resolveDeviceLimit("t-1", "old-5")); },
         C, 10, request<ResolveDeviceLimitRequest>([&](const auto& r) {
             EXPECT_EQ(r.device_limit_ticket(), "t-1");
             EXPECT_EQ(r.remove_device_id(), "old-5");
             // The device to remove comes from the caller, while the device signing in is
             // described by the wrapper. Swapping the two ids would remove the wrong one.
             EXPECT_EQ(r.client_device_id(), device);
             EXPECT_EQ(r.client_device_name(), "Windows PC");
             EXPECT_EQ(r.client_platform(), "windows");
         })},
        {Rpc::GetClientVersionPolicy, [&] { return discard(calls.getClientVersionPolicy("zh")); },
         N, 8, request<GetClientVersionPolicyRequest>([&](const auto& r) {
             EXPECT_EQ(r.app_name(), "zavro-vpn");
             EXPECT_EQ(r.platform(), "windows");
             // Compared with the function the client itself uses, so the check holds whichever
             // distribution channel this build has.
             EXPECT_EQ(r.distribution_channel(), distributionChannelName().toStdString());
             EXPECT_EQ(r.version(), "1.0.0");
             EXPECT_EQ(r.build_number(), 5);
             EXPECT_EQ(r.protocol_version(), 1);
             EXPECT_EQ(r.xray_config_schema_version(), 1);
             EXPECT_EQ(r.locale(), "zh");
             EXPECT_EQ(r.install_rollout_hash(), rolloutHash);
             std::vector<std::string> expected;
             for (const QString& c : clientCapabilities()) expected.push_back(c.toStdString());
             EXPECT_EQ(list(r.capabilities()), expected);
             // The comparison above uses the same source on both sides and would accept any list.
             // The fixed count makes a capability that is added or lost fail the test until this
             // number is changed on purpose.
             EXPECT_EQ(expected.size(), 18u);
         })},
        {Rpc::GetSupportInfo,
         [&] { return discard(calls.getSupportInfo("ru")); },
         N,
         8,
         request<GetSupportInfoRequest>([](const auto& r) { EXPECT_EQ(r.locale(), "ru"); }),
         {{"x-locale", "ru"}}},
        // Under the deadline of the call that started it: one no RPC of its own has.
        {Rpc::RefreshToken, [&] { return discard(api->refreshTokens(13s)); }, C, 13,
         request<RefreshTokenRequest>([&](const auto& r) {
             // The sign-in rows above have run by now, and their successful answers held no
             // tokens. The stored r-1 must still be there, so an empty token in an answer must not
             // replace it.
             EXPECT_EQ(r.refresh_token(), "r-1");
             EXPECT_EQ(r.client_device_id(), device);
         })},

        {Rpc::GetMyAccount, [&] { return discard(payments->getMyAccount()); }, A, 10, kEmpty},
        {Rpc::ListPaymentMethods, [&] { return discard(payments->listPaymentMethods()); }, A, 10,
         request<ListPaymentMethodsRequest>([](const auto& r) { EXPECT_EQ(r.channel(), ""); })},
        {Rpc::GetStatus, [&] { return discard(payments->getStatus()); }, N, 10, kEmpty},
        {Rpc::GetCardBindingStatus, [&] { return discard(payments->getCardBindingStatus()); }, A,
         10, kEmpty},
        {Rpc::ListMyAccountTransactions,
         [&] { return discard(payments->listMyAccountTransactions(50)); }, A, 10,
         request<ListMyAccountTransactionsRequest>(
             [](const auto& r) { EXPECT_EQ(r.limit(), 50u); })},
        {Rpc::ListMyDeposits, [&] { return discard(payments->listMyDeposits()); }, A, 10,
         request<ListMyDepositsRequest>([](const auto& r) { EXPECT_EQ(r.page_size(), 20u); })},
        {Rpc::ApplyPromoCode,
         [&] { return discard(payments->applyPromoCode("SPRING", "plan-30")); }, A, 10,
         request<ApplyPromoCodeRequest>([](const auto& r) {
             EXPECT_EQ(r.code(), "SPRING");
             EXPECT_EQ(r.subscription_id(), "plan-30");
         })},
        {Rpc::InitFiatDeposit, [&] { return discard(payments->initFiatDeposit("500.00")); }, A, 15,
         request<InitFiatDepositRequest>(
             [](const auto& r) { EXPECT_EQ(r.amount_rub(), "500.00"); })},
        {Rpc::InitCryptoDeposit,
         [&] { return discard(payments->initCryptoDeposit("750.50", "tron")); }, A, 15,
         request<InitCryptoDepositRequest>([](const auto& r) {
             EXPECT_EQ(r.amount_rub(), "750.50");
             EXPECT_EQ(r.network(), "tron");
         })},
        {Rpc::InitDeposit,
         [&] {
             return discard(payments->initDeposit("300.00", "ton", "balance", "plan-30", false));
         },
         A, 15, request<InitDepositRequest>([](const auto& r) {
             EXPECT_EQ(r.amount_rub(), "300.00");
             EXPECT_EQ(r.subscription_id(), "plan-30");
             EXPECT_EQ(r.purpose(), "balance");
             // Fatal, because reading the crypto part when another payment case is set gives a
             // default object. The network check would then fail without naming the real cause.
             ASSERT_EQ(r.payment_case(), InitDepositRequest::kCrypto);
             EXPECT_EQ(r.crypto().network(), "ton");
         })},
        {Rpc::InitDeposit,
         [&] { return discard(payments->initTrafficPackageDeposit("", offer, false)); },
         A,
         15,
         request<InitDepositRequest>([](const auto& r) {
             // The price of 199 becomes the amount as text, without decimals. The offer's other
             // figures travel in the six headers listed after this check, each as a plain decimal
             // number. The empty network selects a fiat payment.
             EXPECT_EQ(r.amount_rub(), "199");
             EXPECT_EQ(r.purpose(), "traffic_package");
             EXPECT_EQ(r.subscription_id(), "");
             EXPECT_EQ(r.payment_case(), InitDepositRequest::kFiat);
         }),
         {{"x-traffic-package-id", "pkg-10"},
          {"x-traffic-package-price-rub", "199"},
          {"x-traffic-package-purchased-gb", "10"},
          {"x-traffic-package-gift-gb", "2"},
          {"x-traffic-package-credited-gb", "12"},
          {"x-traffic-package-credited-bytes", "12884901888"}}},

        {Rpc::GetClientAppSnapshot, [&] { return discard(xray->getClientAppSnapshot()); }, A, 10,
         request<GetClientAppSnapshotRequest>([](const auto& r) {
             EXPECT_EQ(r.locale(), "");
             // Two capabilities in this order, and not the longer list sent with the version
             // policy request.
             EXPECT_THAT(list(r.capabilities()), ElementsAre("route_modes_v1", "app_snapshot_v1"));
         })},
        {Rpc::GenerateRouteConnectionConfig,
         [&] { return discard(xray->requestRouteConnectionConfig(route)); }, A, 10,
         request<GenerateRouteConnectionConfigRequest>([](const auto& r) {
             EXPECT_EQ(r.country_code(), "DE");
             EXPECT_EQ(r.city(), "Frankfurt");
             EXPECT_EQ(r.mode(), XRAY_ROUTE_MODE_GAMING);
             EXPECT_EQ(r.display_name(), "Germany");
             EXPECT_EQ(r.locale(), "ru");
             // The client name here is "zavro-app", whereas the version policy request calls the
             // app "zavro-vpn". The two are separate values.
             EXPECT_EQ(r.client_name(), "zavro-app");
             EXPECT_THAT(list(r.preferred_reliability_tags()),
                         ElementsAre("low-latency", "stable"));
             // No expiry was asked for, so the field stays at 0.
             EXPECT_EQ(r.expires_at_unix(), 0);
         })},
        {Rpc::PurchaseTrafficPackageWithBalance,
         [&] { return discard(xray->purchaseTrafficPackageWithBalance("pkg-10", "tp-key-1")); }, A,
         10, request<PurchaseTrafficPackageWithBalanceRequest>([](const auto& r) {
             EXPECT_EQ(r.package_id(), "pkg-10");
             EXPECT_EQ(r.idempotency_key(), "tp-key-1");
         })},
        {Rpc::GetServersList, [&] { return discard(servers->getServersList()); }, A, 8, kEmpty},
    };

    // A set, because InitDeposit has two rows and must count once. If an RPC is added without a
    // row, the sizes differ and the test fails.
    std::set<Rpc> covered;
    for (const Row& row : rows) covered.insert(row.rpc);
    EXPECT_EQ(covered.size(), static_cast<size_t>(kRpcCount));

    for (const Row& row : rows) {
        const RpcDescriptor& rpc = rpcDescriptor(row.rpc);
        SCOPED_TRACE(rpc.path);
        // Needed before each row: onlyCall() expects exactly one recorded call, and the earlier
        // rows have left theirs.
        backend.clearCalls();
        // Taken before the call starts, so the time under way includes the connection setup.
        const auto started = std::chrono::steady_clock::now();
        awaitTask(row.invoke());
        const RecordedCall call = onlyCall();
        EXPECT_EQ(call.path, rpc.path);
        EXPECT_EQ(call.header("authorization").has_value(), row.headers == Headers::authorised);
        if (row.headers == Headers::authorised) {
            // Checks the scheme alone. The token itself can change during the loop, as sign-in and
            // refresh calls are among the rows.
            EXPECT_TRUE(call.header("authorization")->starts_with("Bearer "));
        }
        // A row without client headers must send none at all, so it is compared with an empty list
        // and not skipped.
        EXPECT_EQ(headerNames(call, "x-zavro-"),
                  row.headers == Headers::none ? std::vector<std::string>{} : kClientHeaders);
        // Both sides are sorted, as arrival order carries no meaning. Names and values must match
        // in full, so an extra header fails as much as a missing one.
        EXPECT_EQ(otherCallHeaders(call), sorted(row.otherHeaders));
        ASSERT_TRUE(call.deadline);
        // What is left at the server is the deadline less the time the call took to arrive;
        // gRPC rounds the timeout on the wire up a little.
        const auto deadline = std::chrono::seconds(row.deadlineSeconds);
        const auto underway =
            std::chrono::duration_cast<std::chrono::milliseconds>(call.arrivedAt - started);
        // With the 8 s deadline of GetServersList and 30 ms under way, the server may report
        // between 7720 ms and 8200 ms. The upper bound allows for the rounding, the lower one for
        // time that passes outside the measured span.
        EXPECT_LE(*call.deadline, deadline + 200ms);
        EXPECT_GE(*call.deadline, deadline - underway - 250ms);
        row.checkRequest(call);
    }
}

// Runs the call and returns a copy of the exception, so that its fields can be checked after the
// catch block has ended. An exception of another type is not caught here and fails the test by
// itself.
template <class T>
T exceptionOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const T& e) {
        return e;
    }
    // With nothing thrown there is no T to return. The failure is recorded first, and the throw
    // then leaves the function without inventing a value.
    ADD_FAILURE() << "expected exception not thrown";
    throw std::logic_error("no exception");
}

TEST_F(WrapperTest, SuccessFalseThrowsOnlyForPaymentCallsAndSupportInfo) {
    GetMyAccountResponse refused;
    refused.set_success(false);
    refused.set_error_code("insufficient_funds");
    refused.set_message("balance too low");
    backend.enqueue(rpcDescriptor(Rpc::GetMyAccount).path, Answer::message(refused));
    const auto error =
        exceptionOf<PaymentApiException>([&] { awaitTask(payments->getMyAccount()); });
    // The raw code is kept for callers that branch on it, while the message is the text
    // describePaymentError makes from code and server message.
    EXPECT_EQ(error.errorCode(), "insufficient_funds");
    EXPECT_EQ(error.message(), describePaymentError("insufficient_funds", "balance too low"));
    // Without this, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(error.message().isEmpty());

    // GetStatus, and every UserManager and XrayManager call, hand the answer back as it is.
    PaymentGatewayStatusResponse down;
    // A gateway that reports itself as down has still answered the question, so the caller gets
    // the response with its error code and no exception.
    down.set_success(false);
    down.set_error_code("maintenance");
    backend.enqueue(rpcDescriptor(Rpc::GetStatus).path, Answer::message(down));
    EXPECT_EQ(awaitTask(payments->getStatus()).error_code(), "maintenance");
    usermanager::GetMeResponse noMe;
    noMe.set_success(false);
    noMe.set_error_code("user_not_found");
    backend.enqueue(rpcDescriptor(Rpc::GetMe).path, Answer::message(noMe));
    EXPECT_EQ(awaitTask(calls.getMe()).error_code(), "user_not_found");
    PurchaseTrafficPackageWithBalanceResponse poor;
    // The success field is left unset and reads as false. The wrapper must still return the
    // answer, because the caller needs insufficient_funds from it.
    poor.set_insufficient_funds(true);
    backend.enqueue(rpcDescriptor(Rpc::PurchaseTrafficPackageWithBalance).path,
                    Answer::message(poor));
    EXPECT_TRUE(awaitTask(xray->purchaseTrafficPackageWithBalance("p", "k")).insufficient_funds());

    const std::string support = rpcDescriptor(Rpc::GetSupportInfo).path;
    usermanager::GetSupportInfoResponse noSupport;
    noSupport.set_message("Support is offline");
    backend.enqueue(support, Answer::message(noSupport));
    // Two refusals are queued, the first with a message and the second without. The first call
    // must throw with the server's text, the second with the wrapper's fixed text, so the
    // exception has a message either way.
    backend.enqueue(support, Answer::message(usermanager::GetSupportInfoResponse()));
    EXPECT_EQ(
        exceptionOf<SupportInfoException>([&] { awaitTask(calls.getSupportInfo("en")); }).message(),
        "Support is offline");
    EXPECT_EQ(
        exceptionOf<SupportInfoException>([&] { awaitTask(calls.getSupportInfo("en")); }).message(),
        "Support info request failed");
}

TEST_F(WrapperTest, SupportInfoIsReadFromTheAnswer) {
    usermanager::GetSupportInfoResponse answer;
    answer.set_success(true);
    answer.set_title("Help");
    answer.set_description("We answer");
    answer.set_working_hours("24/7");
    answer.add_quick_actions("Attach a screenshot");
    // The pointer refers to a link stored inside the answer, which owns it. The fields must be set
    // before the answer is serialised for the queue.
    auto* link = answer.add_links();
    link->set_kind("telegram");
    link->set_label("Bot");
    link->set_value("@zavro_bot");
    link->set_url("https://t.me/zavro_bot");
    backend.enqueue(rpcDescriptor(Rpc::GetSupportInfo).path, Answer::message(answer));

    const SupportInfo info = awaitTask(calls.getSupportInfo("en"));
    EXPECT_EQ(info.title, "Help");
    EXPECT_EQ(info.description, "We answer");
    EXPECT_EQ(info.workingHours, "24/7");
    // The server's quick actions are what the client reads as notes.
    EXPECT_EQ(info.notes, QStringList{"Attach a screenshot"});
    ASSERT_EQ(info.links.size(), 1);
    EXPECT_EQ(info.links[0].kind, "telegram");
    EXPECT_EQ(info.links[0].label, "Bot");
    EXPECT_EQ(info.links[0].value, "@zavro_bot");
    EXPECT_EQ(info.links[0].url, "https://t.me/zavro_bot");
}

// Which payment part is sent depends on two arguments in a fixed order: the stars flag decides
// first, then a network that is not empty selects crypto, and what remains is fiat.
TEST_F(WrapperTest, DepositPaymentDataFollowsTheStarsFlagThenTheNetwork) {
    answerEverythingWithSuccess();
    struct Case {
        QString network;
        bool telegramStars;
        std::optional<QString> subscriptionId;
        InitDepositRequest::PaymentCase expected;
    };
    // The first row gives both a network and the flag, and the flag has to win. The third has the
    // same network without the flag and becomes crypto. The second and fourth differ in the flag
    // alone and become stars and fiat.
    const std::vector<Case> cases = {
        {"tron", true, std::nullopt, InitDepositRequest::kTelegramStars},
        {"", true, "plan-30", InitDepositRequest::kTelegramStars},
        {"tron", false, std::nullopt, InitDepositRequest::kCrypto},
        {"", false, std::nullopt, InitDepositRequest::kFiat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network.toStdString() + (c.telegramStars ? " stars" : ""));
        backend.clearCalls();
        awaitTask(payments->initDeposit("100.00", c.network, "balance", c.subscriptionId,
                                        c.telegramStars));
        const RecordedCall call = onlyCall();
        const auto& sent = call.requestAs<InitDepositRequest>();
        EXPECT_EQ(sent.payment_case(), c.expected);
        // Reading the crypto part when another case is set is allowed in protobuf and yields a
        // default object. Its network is empty, so the check also shows that "tron" was dropped
        // from the stars payment.
        EXPECT_EQ(sent.crypto().network(), c.expected == InitDepositRequest::kCrypto ? "tron" : "");
        // An id that was not given and an empty one look the same on the wire, so nullopt is
        // compared with an empty string.
        EXPECT_EQ(sent.subscription_id(), c.subscriptionId.value_or("").toStdString());
    }
}

TEST_F(WrapperTest, SignInCallsMakeOneAttemptAndKeepTheTokensOfASuccess) {
    const std::string authenticate = rpcDescriptor(Rpc::Authenticate).path;
    const std::string refresh = rpcDescriptor(Rpc::RefreshToken).path;
    // Code 16 means unauthenticated. For a sign-in call that is the final answer: the server must
    // see one attempt and no token refresh, as a new token cannot repair a wrong code.
    backend.enqueue(authenticate, Answer::error(16, "bad code"));
    const auto refused =
        exceptionOf<GrpcStatusError>([&] { awaitTask(calls.authenticate(AuthenticateRequest())); });
    EXPECT_EQ(refused.code(), 16);
    EXPECT_EQ(backend.calls(authenticate).size(), 1u);
    EXPECT_TRUE(backend.calls(refresh).empty());

    AuthenticateResponse signedIn;
    signedIn.set_success(true);
    signedIn.set_access_token("a-new");
    signedIn.set_refresh_token("r-new");
    signedIn.set_user_id("u-new");
    const std::string exchange = rpcDescriptor(Rpc::ExchangeTelegramAuthChallenge).path;
    backend.enqueue(exchange, Answer::message(signedIn));
    // The answer goes back to the caller, and its tokens and user id must already be stored when
    // the call completes. The three store checks and the API object's own token confirm both
    // places.
    EXPECT_EQ(awaitTask(calls.exchangeTelegramAuthChallenge("c", "s")).user_id(), "u-new");
    EXPECT_EQ(secure->values.value(SecureKeys::grpcAccessToken), "a-new");
    EXPECT_EQ(secure->values.value(SecureKeys::grpcRefreshToken), "r-new");
    EXPECT_EQ(secure->values.value(SecureKeys::grpcUserId), "u-new");
    EXPECT_EQ(api->accessToken(), "a-new");

    // Tokens that cannot be kept fail the sign-in call.
    signedIn.set_access_token("a-lost");
    backend.enqueue(rpcDescriptor(Rpc::ResolveDeviceLimit).path, Answer::message(signedIn));
    // The server accepts this sign-in, but the store refuses to write. Reporting success would
    // leave the user with a session that cannot be kept, so the call has to throw.
    secure->failWrites = true;
    EXPECT_THROW(awaitTask(calls.resolveDeviceLimit("ticket", "old")), SecureStorageException);
    secure->failWrites = false;
    // The failed write must leave the earlier token in place: "a-lost" may not appear in the
    // store.
    EXPECT_EQ(secure->values.value(SecureKeys::grpcAccessToken), "a-new");
}

TEST_F(WrapperTest, ArgumentsThatDoNotFitTheirFieldAreRefusedBeforeSending) {
    answerEverythingWithSuccess();
    // Page numbers and limits are passed as signed 64-bit values but sent in unsigned 32-bit
    // fields. A plain cast would turn -1 into 4294967295 and 2^32 into 0, which are valid pages
    // nobody asked for, so both have to be refused.
    EXPECT_THROW(awaitTask(calls.searchServiceRoutingCatalog(-1, "x")), std::invalid_argument);
    EXPECT_THROW(awaitTask(calls.searchServiceRoutingCatalog(qint64(1) << 32, "x")),
                 std::invalid_argument);
    EXPECT_THROW(awaitTask(payments->listMyAccountTransactions(-5)), std::invalid_argument);
    // Cast to 32 bits, 5000000000 would become 705032704 and go out as an ordinary limit.
    EXPECT_THROW(awaitTask(payments->listMyAccountTransactions(qint64(5'000'000'000))),
                 std::invalid_argument);
    RouteConnectionConfigQuery badMode;
    // A number without a name in the enum, which has to be refused on this side and not left to
    // the server.
    badMode.mode = static_cast<XrayRouteMode>(99);
    EXPECT_THROW(awaitTask(xray->requestRouteConnectionConfig(badMode)), std::invalid_argument);
    // The backend would have answered these calls with success, so an empty record proves that
    // they were stopped before sending.
    EXPECT_TRUE(backend.calls().empty());

    // The largest value that fits goes out unchanged.
    awaitTask(calls.searchServiceRoutingCatalog(4294967295LL, "x"));
    // 4294967295 is 2^32 - 1, one below the value refused above, so the two checks together pin
    // the limit exactly.
    EXPECT_EQ(onlyCall().requestAs<SearchServiceRoutingCatalogRequest>().page(), 4294967295u);
}

TEST_F(WrapperTest, FacadesForwardToTheirWrappers) {
    answerEverythingWithSuccess();
    // Each facade holds no fixture state of its own: it is built from the API object or from a
    // wrapper, and these must outlive it.
    AccountApi account(*api);
    TrafficAutoTopUpApi autoTopUp(*api);
    BillingGateway billing(*payments);
    TrafficPackageApi packages(*xray);
    AppSnapshotApi snapshot(*xray);

    // Pairs each facade method with the RPC it has to end in. The arguments are short fillers,
    // because this test looks at the path and the table test above covers the fields.
    const std::vector<std::pair<Rpc, std::function<QCoro::Task<void>()>>> forwards = {
        {Rpc::GetMe, [&] { return discard(account.getMe()); }},
        {Rpc::ListSubscriptions, [&] { return discard(account.listSubscriptions()); }},
        {Rpc::RequestEmailCode, [&] { return discard(account.requestEmailCode("a@b.c")); }},
        {Rpc::GetTelegramAuthChallenge,
         [&] { return discard(account.getTelegramAuthChallenge("c", "s")); }},
        {Rpc::ExchangeTelegramAuthChallenge,
         [&] { return discard(account.exchangeTelegramAuthChallenge("c", "s")); }},
        {Rpc::GetChannelSubscriptionRewardStatus,
         [&] { return discard(account.getChannelSubscriptionRewardStatus()); }},
        {Rpc::ClaimChannelSubscriptionReward,
         [&] { return discard(account.claimChannelSubscriptionReward()); }},
        {Rpc::PurchaseSubscriptionWithBalance,
         [&] { return discard(account.purchaseSubscriptionWithBalance("p", "k")); }},
        {Rpc::GetReferralInfo, [&] { return discard(account.getReferralInfo()); }},
        {Rpc::GetAutoRenewStatus, [&] { return discard(account.getAutoRenewStatus()); }},
        {Rpc::SetAutoRenew, [&] { return discard(account.setAutoRenew(false)); }},
        {Rpc::ListAccountDevices, [&] { return discard(account.listAccountDevices()); }},
        {Rpc::RemoveAccountDevice, [&] { return discard(account.removeAccountDevice("d")); }},
        {Rpc::PurchaseExtraDeviceSeat,
         [&] { return discard(account.purchaseExtraDeviceSeat("k")); }},
        {Rpc::CancelExtraDeviceSeat, [&] { return discard(account.cancelExtraDeviceSeat("s")); }},
        {Rpc::GetTrafficAutoTopUpStatus,
         [&] { return discard(autoTopUp.getTrafficAutoTopUpStatus()); }},
        {Rpc::SetTrafficAutoTopUp, [&] { return discard(autoTopUp.setTrafficAutoTopUp(true)); }},
        {Rpc::GetMyAccount, [&] { return discard(billing.getMyAccount()); }},
        {Rpc::ListPaymentMethods, [&] { return discard(billing.listPaymentMethods()); }},
        {Rpc::GetStatus, [&] { return discard(billing.getPaymentGatewayStatus()); }},
        {Rpc::GetCardBindingStatus, [&] { return discard(billing.getCardBindingStatus()); }},
        {Rpc::ListMyAccountTransactions,
         [&] { return discard(billing.listMyAccountTransactions(10)); }},
        {Rpc::PurchaseTrafficPackageWithBalance,
         [&] { return discard(packages.purchaseTrafficPackageWithBalance("p", "k")); }},
        {Rpc::GetClientAppSnapshot, [&] { return discard(snapshot.getClientAppSnapshot()); }},
    };
    for (const auto& [rpc, forward] : forwards) {
        SCOPED_TRACE(rpcDescriptor(rpc).path);
        // Cleared for each pair, so that a facade method which makes two calls, or none, is
        // noticed by onlyCall().
        backend.clearCalls();
        awaitTask(forward());
        EXPECT_EQ(onlyCall().path, rpcDescriptor(rpc).path);
    }

    // Runs last because it removes the tokens that the authorised calls in the loop depend on.
    awaitTask(account.clearSession());
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcAccessToken));
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcRefreshToken));
}

}  // namespace
