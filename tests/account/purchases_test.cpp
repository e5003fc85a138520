// Purchases from the balance and auto-renewal against the local backend.

#include "app/api/app_error.h"
#include "app/core/console_log.h"
#include "tests/account/session_fixture.h"

using namespace zavro;
using namespace zavro::account_test;

namespace {

const std::string kBuyPlan = "/usermanager.UserManager/PurchaseSubscriptionWithBalance";
const std::string kBuyTraffic = rpcDescriptor(Rpc::PurchaseTrafficPackageWithBalance).path;
const std::string kSetAutoRenew = "/usermanager.UserManager/SetAutoRenew";
const std::string kSetTopUp = "/usermanager.UserManager/SetTrafficAutoTopUp";

// A successful answer for the plan "month". The expiry is in Unix seconds, and 0 is read by the
// session as no expiry given.
usermanager::PurchaseSubscriptionWithBalanceResponse bought(int64_t expiresAt) {
    usermanager::PurchaseSubscriptionWithBalanceResponse answer;
    answer.set_success(true);
    answer.set_subscription_id("month");
    answer.set_expires_at_unix(expiresAt);
    return answer;
}

class PurchaseTest : public SessionTest {
protected:
    // What the reloads after a purchase ask: the snapshot fails quietly, the account answers.
    void quietReloads() {
        // Standing handlers instead of queued answers: a test may then cause no reload or one, and
        // count the calls afterwards.
        backend.setHandler(kSnapshot, [](const auto&) { return Answer::error(14, "down"); });
        paymentgateway::GetMyAccountResponse account;
        account.set_success(true);
        account.set_balance("1.00");
        // The account is captured by value because the handler runs after this function has
        // returned.
        backend.setHandler(kGetMyAccount,
                           [account](const auto&) { return Answer::message(account); });
    }
};

// A lack of funds can arrive as a flag in a normal reply or as a failed call whose text says so.
// All three shapes must end in a returned answer, not an exception. The text is matched without
// regard to case and anywhere in the message, and only its outer spaces are cut: "  Insufficient
// Funds  " comes back as "Insufficient Funds".
TEST_F(PurchaseTest, FundsFailuresBecomeALocalAnswer) {
    authorise();
    usermanager::PurchaseSubscriptionWithBalanceResponse refused;
    refused.set_insufficient_funds(true);
    refused.set_error_code("insufficient_funds");
    refused.set_message("from backend");
    const struct {
        Answer answer;
        const char* code;
        const char* message;
    } cases[] = {
        {Answer::message(refused), "insufficient_funds", "from backend"},
        {Answer::error(9, "  Insufficient Funds  "), "insufficient_funds", "Insufficient Funds"},
        {Answer::error(3, "wallet: insufficient funds for plan"), "insufficient_funds",
         "wallet: insufficient funds for plan"},
    };
    for (const auto& c : cases) {
        backend.enqueue(kBuyPlan, c.answer);
        const auto answer = awaitTask(session->purchaseSubscriptionWithBalance("month"));
        EXPECT_FALSE(answer.success());
        EXPECT_TRUE(answer.insufficient_funds());
        EXPECT_EQ(answer.error_code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
    }
    // Three refusals in a row have not touched the status that authorise() left.
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
}

TEST_F(PurchaseTest, UnauthenticatedPurchaseLogsOutAndFails) {
    storedTokens("a-1", "");  // no refresh token: the policy cannot renew
    awaitTask(api->loadTokens());
    backend.enqueue(kBuyTraffic, Answer::error(16, "unauthorized"));
    // Started instead of awaited, because awaitTask would rethrow the failure here and the checks
    // on the session below would not run.
    auto purchase = start(session->purchaseTrafficPackageWithBalance(0, " traffic-10gb "));
    ASSERT_TRUE(spinUntil([&] { return purchase->done; }));
    // Unlike missing funds, a rejected token reaches the caller as an error, and the session is
    // signed out on the way.
    ASSERT_TRUE(purchase->error);
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_TRUE(session->isSignedOut());
    // The package id is trimmed before it is sent.
    EXPECT_EQ(backend.calls(kBuyTraffic)[0]
                  .requestAs<PurchaseTrafficPackageWithBalanceRequest>()
                  .package_id(),
              "traffic-10gb");
}

// No tokens are stored or loaded here, so the controller makes up the refusal itself, with
// "unauthorized" as both code and message, and does not throw.
TEST_F(PurchaseTest, WithoutATokenNothingIsSent) {
    const auto answer = awaitTask(session->purchaseSubscriptionWithBalance("month"));
    EXPECT_FALSE(answer.success());
    EXPECT_EQ(answer.error_code(), "unauthorized");
    EXPECT_EQ(answer.message(), "unauthorized");
    EXPECT_FALSE(answer.insufficient_funds());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(PurchaseTest, ALogoutDuringAHeldPurchaseStaysSignedOut) {
    authorise();
    quietReloads();
    auto gate = backend.newGate();
    backend.enqueue(kBuyPlan, Answer::message(bought(nowUnix() + 86400)).heldBy(gate));
    auto purchase = start(session->purchaseSubscriptionWithBalance("month"));
    // The logout has to fall while the call is open. Without this wait it could come before the
    // request is sent, and the test would then cover the case without a token.
    ASSERT_TRUE(spinUntil([&] { return callCount(kBuyPlan) == 1; }));
    awaitTask(session->logout());
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return purchase->done; }));
    ASSERT_FALSE(purchase->error);
    // The caller still learns that the purchase went through; it is the session that ignores the
    // answer. It takes over no subscription and starts no account reload.
    EXPECT_TRUE(purchase->value->success());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_FALSE(session->subscriptionId());
    EXPECT_EQ(callCount(kGetMyAccount), 0u);
}

TEST_F(PurchaseTest, ASubscriptionBoughtWithoutExpiryAuthorizesAndReloads) {
    authorise();
    // Moves the session away from the status authorise() left, so that authorized below can only
    // come from the purchase.
    session->setStatus(AuthGateStatus::noSubscription);
    quietReloads();
    // With the clock moved after the setup, the key check at the end tells a time read at the
    // purchase from one read when the controller was built.
    clock.advance(std::chrono::milliseconds(123));
    backend.enqueue(kBuyPlan, Answer::message(bought(0)));
    const auto answer = awaitTask(session->purchaseSubscriptionWithBalance("month"));
    EXPECT_TRUE(answer.success());
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->subscriptionId(), "month");
    EXPECT_FALSE(session->expiresAtUnix());
    EXPECT_EQ(callCount(kListSubscriptions), 0u);  // plans were loaded already
    EXPECT_EQ(callCount(kGetMyAccount), 1u);
    // This reload fails with status 14, yet the status and the plan taken from the purchase stay.
    EXPECT_EQ(callCount(kSnapshot), 1u);
    const dev::RecordedCall call = backend.calls(kBuyPlan)[0];
    const auto& request = call.requestAs<usermanager::PurchaseSubscriptionWithBalanceRequest>();
    EXPECT_EQ(request.subscription_id(), "month");
    // The key is a fixed prefix and the clock in milliseconds: at 1500 ms it would end in "-1500".
    // The comparison holds because test time does not move during the purchase.
    EXPECT_EQ(request.idempotency_key(),
              "subscription-balance-" + std::to_string(clock.nowMsSinceEpoch()));
}

TEST_F(PurchaseTest, ABoughtPackageCreditsTrafficAndIsLogged) {
    authorise();
    quietReloads();
    PurchaseTrafficPackageWithBalanceResponse answer;
    answer.set_success(true);
    backend.enqueue(kBuyTraffic, Answer::message(answer));
    // Capturing starts after authorise(), so its records are not among those counted below.
    LogCapture log;
    const auto result = awaitTask(session->purchaseTrafficPackageWithBalance(1 << 30, "p-1"));
    EXPECT_TRUE(result.success());
    // The answer carries no amount, so the credit is the byte count the caller passed: 0 before,
    // plus 1 << 30, gives 1073741824.
    EXPECT_EQ(session->traffic().balanceBytes, 1u << 30);
    EXPECT_EQ(session->traffic().quotaStatus, "available");
    QStringList records;
    for (const auto& record : log.records()) {
        if (record.tag == "XrayConnectionService") records << record.text;
    }
    ASSERT_EQ(records.size(), 2);
    // Only the start of the line is compared, with the backend's actual port filled in.
    EXPECT_TRUE(records[0].startsWith(QString("➡️ Request purchaseTrafficPackageWithBalance: "
                                              "packageId=p-1 host=127.0.0.1 port=%1 timeout=10s")
                                          .arg(backend.port())));
    EXPECT_EQ(records[1],
              "⬅️ Response purchaseTrafficPackageWithBalance: success=true, "
              "errorCode=\"\", insufficientFunds=false");
    // "a-1" is the access token from storedTokens(). All captured records are searched, not just
    // the two with the tag above.
    for (const auto& record : log.records()) EXPECT_FALSE(record.text.contains("a-1"));
}

TEST_F(PurchaseTest, AutoRenewKeepsWhatTheBackendReports) {
    authorise();
    usermanager::SetAutoRenewResponse answer;
    answer.set_success(true);
    answer.set_auto_renew(false);
    backend.enqueue(kSetAutoRenew, Answer::message(answer));
    // The request asks for true and the backend reports false. The session must store the report,
    // while the request still carries what the caller wanted.
    awaitTask(session->setAutoRenew(true));
    EXPECT_EQ(session->autoRenew(), false);
    EXPECT_TRUE(
        backend.calls(kSetAutoRenew)[0].requestAs<usermanager::SetAutoRenewRequest>().enabled());

    usermanager::SetAutoRenewResponse refused;
    refused.set_error_code("card_not_bound");
    // A reply without success becomes an AppError, and the value stored before it stays as it was.
    backend.enqueue(kSetAutoRenew, Answer::message(refused));
    EXPECT_THROW(awaitTask(session->setAutoRenew(true)), AppError);
    EXPECT_EQ(session->autoRenew(), false);

    // The top-up switch follows the reported value too, but keeps it with the traffic state.
    usermanager::SetTrafficAutoTopUpResponse topUp;
    topUp.set_success(true);
    topUp.set_traffic_auto_topup_enabled(true);
    backend.enqueue(kSetTopUp, Answer::message(topUp));
    awaitTask(session->setTrafficAutoTopUp(true));
    EXPECT_TRUE(session->traffic().autoTopUpEnabled);
}

}  // namespace
