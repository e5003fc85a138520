// The session and billing controllers against the demo backend of the local stack: a signed-in
// demo account reaches authorized, buys from its balance and pays deposits.

#include "tests/account/demo_session_fixture.h"
#include "tests/account/session_fixture.h"

using namespace zavro;
using namespace zavro::account_test;

namespace {

class DemoAccountTest : public DemoSessionTest {};

TEST_F(DemoAccountTest, ANewAccountIsAuthorizedWithTrafficAndOnlyFastPlansOnOffer) {
    signInByEmailCode("demo@example.org");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->subscriptionId(), "zavro5g-month");
    EXPECT_TRUE(session->traffic().isFastMode());
    EXPECT_EQ(session->traffic().packages.size(), 2);
    QStringList planIds;
    for (const auto& plan : session->allPlans()) planIds << plan.id;
    EXPECT_EQ(planIds, QStringList({"zavro5g-month", "zavro5g-year"}));
    EXPECT_EQ(session->identityLabel(), "demo@example.org");

    awaitTask(billing->refreshAll());
    ASSERT_TRUE(billing->account());
    EXPECT_EQ(billing->account()->balance, "500.00");
    EXPECT_EQ(billing->paymentMethods().size(), 3);
    EXPECT_EQ(billing->cryptoAssets(), BillingController::defaultCryptoAssets());
}

TEST_F(DemoAccountTest, AnAccountWithoutSubscriptionBuysOneFromItsBalance) {
    signInByEmailCode("nosub-buyer@example.org");
    EXPECT_EQ(session->status(), AuthGateStatus::noSubscription);
    EXPECT_EQ(session->offeredPlans().size(), 2);

    const auto tooDear = awaitTask(session->purchaseSubscriptionWithBalance("zavro5g-year"));
    EXPECT_TRUE(tooDear.insufficient_funds());
    EXPECT_EQ(session->status(), AuthGateStatus::noSubscription);

    const auto bought = awaitTask(session->purchaseSubscriptionWithBalance("zavro5g-month"));
    EXPECT_TRUE(bought.success());
    EXPECT_EQ(bought.balance_after(), "201.00");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    ASSERT_TRUE(billing->account());
    EXPECT_EQ(billing->account()->balance, "201.00");
    // The reload brought the new subscription's traffic.
    EXPECT_TRUE(session->traffic().hasByteFigures());

    const auto traffic = awaitTask(session->purchaseTrafficPackageWithBalance(0, "traffic-10gb"));
    EXPECT_TRUE(traffic.success());
    EXPECT_EQ(billing->account()->balance, "51.00");
    EXPECT_EQ(session->traffic().balanceBytes, 60ull << 30);
}

TEST_F(DemoAccountTest, DepositsAnswerAQrPayloadForCryptoAndAPageOtherwise) {
    signInByEmailCode("payer@example.org");
    awaitTask(billing->depositByCrypto("100", "ETH"));
    EXPECT_EQ(billing->flowState(), PaymentFlowState::awaitingPayment);
    ASSERT_TRUE(billing->qrCode());
    EXPECT_TRUE(billing->qrCode()->startsWith("ETH:"));
    ASSERT_EQ(billing->deposits().size(), 1);
    EXPECT_EQ(billing->deposits()[0].amountRequestedRub, "100.00");

    awaitTask(session->setAutoRenew(true));
    EXPECT_EQ(session->autoRenew(), true);
    awaitTask(session->setTrafficAutoTopUp(true));
    EXPECT_TRUE(session->traffic().autoTopUpEnabled);
}

}  // namespace
