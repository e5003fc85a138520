// The session and billing controllers against the demo backend of the local stack: a signed-in
// demo account reaches authorized, buys from its balance and pays deposits.

#include "app/account/account_security_controller.h"
#include "app/screens/account/devices_screen_state.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/account/session_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

using namespace zavro;
using namespace zavro::account_test;

namespace {

// Plays whole account stories against a backend that keeps state, so the effect of one step shows
// in the balance, devices or status that the next one reads. Each test signs in by e-mail code
// under an address of its own, and the balance checks follow from an opening 500.00. Actions run
// through the session, billing and security controllers, and the figures are read back from those
// controllers as well as from the answers. The options built here switch on the demo and set the
// Telegram confirmation delay to zero, so linking needs no wait.
dev::DevBackendOptions telegramConfirmedAtOnce() {
    dev::DevBackendOptions options;
    options.demo = true;
    options.telegramConfirmDelay = std::chrono::milliseconds(0);
    return options;
}

// The demo's bot confirms a Telegram challenge as soon as it is asked about it.
class DemoAccountTest : public DemoSessionTest {
protected:
    DemoAccountTest() : DemoSessionTest(telegramConfirmedAtOnce()) {}
};

TEST_F(DemoAccountTest, ANewAccountIsAuthorizedWithTrafficAndOnlyFastPlansOnOffer) {
    signInByEmailCode("demo@example.org");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->subscriptionId(), "zavro5g-month");
    EXPECT_TRUE(session->traffic().isFastMode());
    EXPECT_EQ(session->traffic().packages.size(), 2);
    QStringList planIds;
    // Collected in order, so the comparison fixes the sequence of the plans and not just which
    // ones are offered.
    for (const auto& plan : session->allPlans()) planIds << plan.id;
    EXPECT_EQ(planIds, QStringList({"zavro5g-month", "zavro5g-year"}));
    EXPECT_EQ(session->identityLabel(), "demo@example.org");

    // One call brings the account, the payment methods and the crypto assets checked below.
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

    // The yearly plan costs more than the balance holds. The refusal arrives as a flag in the
    // answer, and the status must stay as it was.
    const auto tooDear = awaitTask(session->purchaseSubscriptionWithBalance("zavro5g-year"));
    EXPECT_TRUE(tooDear.insufficient_funds());
    EXPECT_EQ(session->status(), AuthGateStatus::noSubscription);

    const auto bought = awaitTask(session->purchaseSubscriptionWithBalance("zavro5g-month"));
    EXPECT_TRUE(bought.success());
    // The monthly plan takes 299.00 from the opening 500.00, which leaves 201.00.
    EXPECT_EQ(bought.balance_after(), "201.00");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    ASSERT_TRUE(billing->account());
    // The test itself never refreshes the account here, so the purchase has to pass the new
    // balance on to the billing controller.
    EXPECT_EQ(billing->account()->balance, "201.00");
    // The reload brought the new subscription's traffic.
    EXPECT_TRUE(session->traffic().hasByteFigures());

    const auto traffic = awaitTask(session->purchaseTrafficPackageWithBalance(0, "traffic-10gb"));
    EXPECT_TRUE(traffic.success());
    // 201.00 less 150.00 for the package.
    EXPECT_EQ(billing->account()->balance, "51.00");
    // 60 GiB, or 64,424,509,440 bytes; the ull suffix keeps the shift from overflowing a 32-bit
    // int.
    EXPECT_EQ(session->traffic().balanceBytes, 60ull << 30);
}

TEST_F(DemoAccountTest, DepositsAnswerAQrPayloadForCryptoAndAPageOtherwise) {
    signInByEmailCode("payer@example.org");
    awaitTask(billing->depositByCrypto("100", "ETH"));
    EXPECT_EQ(billing->flowState(), PaymentFlowState::awaitingPayment);
    ASSERT_TRUE(billing->qrCode());
    EXPECT_TRUE(billing->qrCode()->startsWith("ETH:"));
    ASSERT_EQ(billing->deposits().size(), 1);
    // The typed "100" is listed with two decimals, as "100.00".
    EXPECT_EQ(billing->deposits()[0].amountRequestedRub, "100.00");

    awaitTask(session->setAutoRenew(true));
    // Both switches are read back from the session without a reload by the test, so the setters
    // must update its state themselves.
    EXPECT_EQ(session->autoRenew(), true);
    awaitTask(session->setTrafficAutoTopUp(true));
    EXPECT_TRUE(session->traffic().autoTopUpEnabled);
}

// Opens a page of the local stack over TLS, trusting the stack's CA; answers the HTTP status.
int openPage(const QUrl& url, const std::string& caPem, const QByteArray& verb = "GET") {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list instead of adding to it, so only certificates issued under the
    // stack's CA are accepted.
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(caPem)));
    request.setSslConfiguration(tls);
    // Declared after the manager and therefore destroyed before it, so the manager never deletes a
    // reply this pointer still owns.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb));
    // The reply makes progress only while events are processed, so the wait has to spin the event
    // loop.
    spinUntil([&] { return reply->isFinished(); });
    // Without an HTTP answer, for example after a failed TLS handshake, the attribute is empty and
    // this gives 0, which matches none of the expected statuses.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

TEST_F(DemoAccountTest, ACardPaymentPageCreditsTheDepositOnceAndBindsTheCard) {
    signInByEmailCode("card-payer@example.org");
    awaitTask(billing->depositByCard("12,345"));
    EXPECT_EQ(billing->flowState(), PaymentFlowState::awaitingPayment);
    ASSERT_TRUE(billing->paymentUrl());
    const QUrl page(*billing->paymentUrl());
    EXPECT_EQ(page.scheme(), "https");
    EXPECT_EQ(page.host(), "127.0.0.1");
    // The page's path ends in the deposit id, which ties the address to the deposit just made.
    EXPECT_EQ(page.path(), "/pay/" + billing->lastDepositId().value_or(""));

    // Only opening the page pays: a link preview's HEAD or a stray POST does not.
    for (const QByteArray verb : {"HEAD", "POST", "PUT"})
        EXPECT_EQ(openPage(page, backend.caPem(), verb), 405) << verb.toStdString();
    // The state is fetched again, since a wrongly credited payment would show only after a reload.
    awaitTask(billing->refreshAll());
    EXPECT_EQ(billing->account()->balance, "500.00");
    EXPECT_NE(billing->deposits()[0].status, "paid");

    EXPECT_EQ(openPage(page, backend.caPem()), 200);
    EXPECT_EQ(openPage(page, backend.caPem()), 200);  // paid already: no second credit
    awaitTask(billing->refreshAll());
    // 500.00 plus the deposit of 12.34, cut from "12,345". A second credit would have made it
    // 524.68.
    EXPECT_EQ(billing->account()->balance, "512.34");
    EXPECT_EQ(billing->deposits()[0].status, "paid");
    EXPECT_EQ(billing->cardBinding()->cardBound, true);

    QUrl unknown = page;
    // Same host and a valid verb, so the 404 can come only from the unknown deposit id.
    unknown.setPath("/pay/dep-999");
    EXPECT_EQ(openPage(unknown, backend.caPem()), 404);
}

TEST_F(DemoAccountTest, DevicesSeatsPromoAndTheChannelReward) {
    signInByEmailCode("actions@example.org");
    const auto devices = awaitTask(session->loadAccountDevices());
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->devices_size(), 3);
    // The device in use cannot be removed; this refusal leaves all three devices in place for the
    // next step.
    EXPECT_FALSE(awaitTask(session->removeAccountDevice("this-device")).success());
    EXPECT_TRUE(awaitTask(session->removeAccountDevice("old-phone")).success());
    // Three less the old phone. The count is read from the session, so the removal must have
    // updated its device state.
    EXPECT_EQ(session->deviceLimitState()->devices_size(), 2);
    // A subscribed account may buy seats: the devices card shows the price, not the trial lock.
    EXPECT_EQ(extraSeatPrice(session->deviceLimitState()), 99);

    const auto seat = awaitTask(session->purchaseExtraDeviceSeat());
    ASSERT_TRUE(seat.success());
    // 500.00 less the seat price of 99.
    EXPECT_EQ(seat.balance_after(), "401.00");
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 4);
    const QString seatId =
        QString::fromStdString(session->deviceLimitState()->extra_seats(0).seat_id());
    EXPECT_TRUE(awaitTask(session->cancelExtraDeviceSeat(seatId)).success());
    // A cancelled seat stays in the list with its flag set, which is why index 0 still finds it
    // and a second cancellation can be refused.
    EXPECT_TRUE(session->deviceLimitState()->extra_seats(0).canceled());
    EXPECT_FALSE(awaitTask(session->cancelExtraDeviceSeat(seatId)).success());

    // The seat was bought through the session, so the account is loaded afresh before the promo
    // credit: 401.00 + 100.00 = 501.00.
    awaitTask(billing->refreshAccount());
    const PromoCodeResult promo = awaitTask(billing->applyPromoCode(dev::kDemoPromoCode));
    EXPECT_EQ(promo.amountRub, "100.00");
    EXPECT_EQ(billing->account()->balance, "501.00");
    // A repeated code comes back as a result with a flag, whereas an unknown code, further down,
    // throws.
    EXPECT_TRUE(awaitTask(billing->applyPromoCode(dev::kDemoPromoCode)).alreadyRedeemed);
    // The credit shows in the history once; an unknown code is refused with the table's key.
    const auto promoCredits = [&] {
        // Counts by kind and amount, so a second credit from the repeated code would show as 2.
        return std::count_if(billing->transactions().begin(), billing->transactions().end(),
                             [](const AccountTransaction& t) {
                                 return t.kind == "promo_code" && t.amountRub == "100.00";
                             });
    };
    EXPECT_EQ(promoCredits(), 1);
    try {
        awaitTask(billing->applyPromoCode("NO-SUCH-CODE"));
        // Reached only if nothing was thrown; without it an accepted code would pass unnoticed.
        // The catch block checks both the code and the message, which EXPECT_THROW alone could
        // not.
        ADD_FAILURE() << "an unknown promo code was accepted";
    } catch (const AppError& error) {
        EXPECT_EQ(error.errorCode(), "promo_code_invalid");
        EXPECT_EQ(error.message(), "This promo code does not work.");
    }

    const auto referral = awaitTask(session->loadReferralInfo());
    ASSERT_TRUE(referral);
    EXPECT_FALSE(referral->referral_code().empty());

    // The reward needs Telegram; linking needs a fresh sign-in, which this one is.
    EXPECT_EQ(awaitTask(session->claimChannelReward()).error_code(), "telegram_account_required");
    AccountSecurityController security(*session);
    // Marks the sign-in as freshly confirmed, which the linking step below depends on.
    security.markConfirmed();
    const auto created = awaitTask(session->accountApi().createTelegramAuthChallenge());
    TelegramAuthChallenge challenge;
    // The id and the secret are all that is copied from the answer for linking.
    challenge.challengeId = QString::fromStdString(created.challenge_id());
    challenge.challengeSecret = QString::fromStdString(created.challenge_secret());
    EXPECT_TRUE(awaitTask(security.linkTelegram(challenge)).success);
    EXPECT_FALSE(awaitTask(security.linkTelegram(challenge)).success);  // used up

    // Taken before the claim, so the check measures the extension alone and not the length of the
    // plan.
    const int64_t before = session->expiresAtUnix().value_or(0);
    const auto claimed = awaitTask(session->claimChannelReward());
    EXPECT_TRUE(claimed.claimed());
    EXPECT_TRUE(claimed.extended_existing_subscription());
    // Three days in seconds: 3 * 86,400 = 259,200.
    EXPECT_EQ(session->expiresAtUnix().value_or(0), before + 3 * 86'400);
    const auto again = awaitTask(session->claimChannelReward());
    // A repeated claim is no error: the call succeeds, but claimed stays false.
    EXPECT_TRUE(again.success());
    EXPECT_FALSE(again.claimed());
}

TEST_F(DemoAccountTest, SecurityChangesAgainstTheDemo) {
    signInByEmailCode("secure@example.org");
    AccountSecurityController security(*session);
    security.markConfirmed();
    // The spaces around the login are trimmed; the sign-in at the end uses it without them.
    EXPECT_TRUE(awaitTask(security.setLoginPassword(" secure-neo ", "secret-1")).success);
    // Requested in mixed case and confirmed in small letters, so the address has to be matched
    // without regard to case.
    EXPECT_TRUE(awaitTask(security.requestEmailLinkCode("Other@Example.org")).success);
    const AccountActionResult wrong =
        awaitTask(security.confirmEmailLink("000000", "other@example.org"));
    // A wrong code does not use up the request: the right one is accepted straight afterwards.
    EXPECT_EQ(wrong.code, "email_code_invalid");
    EXPECT_TRUE(
        awaitTask(security.confirmEmailLink(dev::kDemoEmailCode, "other@example.org")).success);
    EXPECT_EQ(security.state().email, "other@example.org");

    // The new login signs in with its password.
    EXPECT_TRUE(awaitTask(session->signInWithLoginPassword("secure-neo", "secret-1")));
}

}  // namespace
