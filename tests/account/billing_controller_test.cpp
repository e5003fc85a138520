// The billing controller against the local backend: loaders under its generation, deposits
// and what goes on the wire.

#include "app/api/payment_errors.h"
#include "tests/account/session_fixture.h"

using namespace zavro;
using namespace zavro::account_test;

namespace {

// Scripts the backend's answers, runs one controller action and then checks both the controller's
// state and the recorded request. Answers are put in place before the call that needs them: queued
// where a call is expected once, installed as a handler where it repeats. Amounts are compared as
// decimal strings throughout, so the tests also fix how typed input is cut and formatted. The
// account method's path and the signed-in session come from the shared fixture.
const std::string kDeposits = "/paymentgateway.PaymentGateway/ListMyDeposits";
const std::string kInitDeposit = "/paymentgateway.PaymentGateway/InitDeposit";
const std::string kFiatDeposit = "/paymentgateway.PaymentGateway/InitFiatDeposit";
const std::string kStatus = "/paymentgateway.PaymentGateway/GetStatus";
const std::string kMethods = "/paymentgateway.PaymentGateway/ListPaymentMethods";
const std::string kTransactions = "/paymentgateway.PaymentGateway/ListMyAccountTransactions";

// The balance stays a string from the answer to the controller, so tests compare the exact text,
// such as "250.00".
paymentgateway::GetMyAccountResponse accountAnswer(const char* balance) {
    paymentgateway::GetMyAccountResponse answer;
    answer.set_success(true);
    answer.set_user_id("u-1");
    answer.set_account_id("acc-1");
    answer.set_balance(balance);
    return answer;
}

paymentgateway::ListMyDepositsResponse noDeposits() {
    paymentgateway::ListMyDepositsResponse answer;
    // A protobuf bool is false unless set, so without this line the empty list would read as a
    // refused call.
    answer.set_success(true);
    return answer;
}

class BillingTest : public SessionTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before the sign-in; each billing test then starts with
        // a session that can send authorized calls.
        SessionTest::SetUp();
        signedIn();
    }
};

TEST_F(BillingTest, AResetWhileTheAccountIsLoadingDropsTheAnswer) {
    auto gate = backend.newGate();
    // The gate holds the answer back after the request has arrived, which leaves a window for the
    // reset.
    backend.enqueue(kGetMyAccount, Answer::message(accountAnswer("250.00")).heldBy(gate));
    // Started without waiting; awaiting it here would block on the held answer.
    auto refresh = start(billing->refreshAccount());
    // The reset must fall after the request has gone out. Without this wait it could run before
    // the load and prove nothing.
    ASSERT_TRUE(spinUntil([&] { return callCount(kGetMyAccount) == 1; }));
    EXPECT_TRUE(billing->balanceLoading());
    billing->reset();
    gate->release();
    // The loader still has to finish after the reset. Its late answer belongs to an earlier
    // generation and must leave neither an account nor a loading flag behind.
    ASSERT_TRUE(spinUntil([&] { return refresh->done; }));
    EXPECT_FALSE(billing->account());
    EXPECT_FALSE(billing->balanceLoading());

    // A load begun after the reset is accepted, so the reset drops only what was under way.
    backend.enqueue(kGetMyAccount, Answer::message(accountAnswer("250.00")));
    awaitTask(billing->refreshAccount());
    ASSERT_TRUE(billing->account());
    EXPECT_EQ(billing->account()->balance, "250.00");
}

TEST_F(BillingTest, DepositAnswersChooseTheFlowState) {
    // A payment page or a QR payload means the user still has to pay; with neither, nothing is
    // left to do and the flow counts as done.
    const struct {
        const char* url;
        const char* qr;
        PaymentFlowState expected;
    } cases[] = {{"https://127.0.0.1/pay/d-1", "", PaymentFlowState::awaitingPayment},
                 {"", "BTC:wallet", PaymentFlowState::awaitingPayment},
                 {"", "", PaymentFlowState::success}};
    for (const auto& c : cases) {
        paymentgateway::InitDepositResponse answer;
        answer.set_success(true);
        answer.set_deposit_id("d-1");
        answer.set_payment_url(c.url);
        answer.set_qr_code(c.qr);
        backend.enqueue(kFiatDeposit, Answer::message(answer));
        // A deposit is followed by a reload of the deposit list and the account, so each round
        // queues answers for those calls too.
        backend.enqueue(kDeposits, Answer::message(noDeposits()));
        backend.enqueue(kGetMyAccount, Answer::message(accountAnswer("1.00")));
        awaitTask(billing->depositByCard(QStringLiteral("12,345")));
        EXPECT_EQ(billing->flowState(), c.expected) << c.url << c.qr;
        EXPECT_EQ(billing->lastDepositId(), "d-1");
        EXPECT_EQ(billing->paymentUrl(), c.url);
        EXPECT_EQ(billing->qrCode(), c.qr);
    }
    // The comma is read as a decimal point and the amount is cut to two places: "12,345" goes out
    // as "12.34".
    EXPECT_EQ(backend.calls(kFiatDeposit)
                  .back()
                  .requestAs<paymentgateway::InitFiatDepositRequest>()
                  .amount_rub(),
              "12.34");

    paymentgateway::InitDepositResponse refused;
    // Success is left unset and therefore false; the code alone has to choose the error text.
    refused.set_error_code("amount_too_small");
    backend.enqueue(kFiatDeposit, Answer::message(refused));
    // Text that is no number is still sent, as "0.00", and the backend's refusal becomes the error
    // shown.
    awaitTask(billing->depositByCard(QStringLiteral("abc")));
    EXPECT_EQ(billing->flowState(), PaymentFlowState::error);
    EXPECT_EQ(billing->errorText(), describePaymentError("amount_too_small", ""));
    // A refused deposit does not wipe the id of the last accepted one, left by the loop above.
    EXPECT_EQ(billing->lastDepositId(), "d-1");
    EXPECT_EQ(backend.calls(kFiatDeposit)
                  .back()
                  .requestAs<paymentgateway::InitFiatDepositRequest>()
                  .amount_rub(),
              "0.00");
}

TEST_F(BillingTest, AFailedStatusGivesTheDefaultAssetsAndNoMethods) {
    paymentgateway::ListPaymentMethodsResponse methods;
    methods.set_success(true);
    auto* crypto = methods.add_methods();
    crypto->set_kind("crypto");
    // Spaces and small letters check the clean-up: " eth " has to come out as "ETH".
    crypto->add_currencies(" eth ");
    crypto->set_active(true);
    auto* inactive = methods.add_methods();
    inactive->set_kind("card");
    inactive->set_active(false);
    // A handler, since both loads below ask for the methods, while the status gets a different
    // queued answer each time.
    backend.setHandler(kMethods, [methods](const auto&) { return Answer::message(methods); });

    backend.enqueue(kStatus, Answer::error(14, "unavailable"));
    awaitTask(billing->loadPaymentMethods());
    // The methods call has a good answer at this point, yet the failed status alone brings the
    // default assets and an empty list.
    EXPECT_EQ(billing->cryptoAssets(), BillingController::defaultCryptoAssets());
    EXPECT_TRUE(billing->paymentMethods().isEmpty());

    paymentgateway::PaymentGatewayStatusResponse status;
    status.set_success(true);
    backend.enqueue(kStatus, Answer::message(status));
    awaitTask(billing->loadPaymentMethods());
    EXPECT_EQ(billing->cryptoAssets(), QStringList({"ETH"}));
    // The inactive card method is filtered out, so one of the two methods sent remains.
    ASSERT_EQ(billing->paymentMethods().size(), 1);
    EXPECT_EQ(billing->paymentMethods()[0].kind, "crypto");
}

TEST_F(BillingTest, ASuccessfulLoaderClearsTheErrorOfAnotherOne) {
    backend.enqueue(kTransactions, Answer::error(14, "unavailable"));
    awaitTask(billing->loadTransactions());
    EXPECT_TRUE(billing->errorText());
    backend.enqueue(kGetMyAccount, Answer::message(accountAnswer("3.00")));
    // The loaders share one error text, so a successful account load also removes the error the
    // transactions left.
    awaitTask(billing->refreshAccount());
    EXPECT_FALSE(billing->errorText());
}

TEST_F(BillingTest, APackageDepositSendsItsPriceWholeWithSixHeadersAndThePaymentKind) {
    TrafficPackageOffer offer;
    offer.packageId = "traffic-10gb";
    offer.priceRub = 150;
    offer.purchasedGb = 10;
    offer.giftGb = 2;
    offer.creditedGb = 12;
    // 12 GiB is 12,884,901,888 bytes, more than 32 bits hold, hence the unsigned long long shift.
    // The header check below expects this figure in full.
    offer.creditedBytes = 12ull << 30;
    paymentgateway::InitDepositResponse answer;
    answer.set_success(true);
    backend.setHandler(kInitDeposit, [answer](const auto&) { return Answer::message(answer); });
    backend.setHandler(kDeposits, [](const auto&) { return Answer::message(noDeposits()); });
    backend.setHandler(kGetMyAccount,
                       [](const auto&) { return Answer::message(accountAnswer("1.00")); });

    // No network means fiat and a network means crypto, but the stars flag wins even when a
    // network is given, as the last row shows.
    const struct {
        std::optional<QString> network;
        bool stars;
        paymentgateway::InitDepositRequest::PaymentCase expected;
    } cases[] = {{std::nullopt, false, paymentgateway::InitDepositRequest::kFiat},
                 {QStringLiteral("BTC"), false, paymentgateway::InitDepositRequest::kCrypto},
                 {QStringLiteral("BTC"), true, paymentgateway::InitDepositRequest::kTelegramStars}};
    for (const auto& c : cases) {
        // Clears the earlier rounds, so that the count of 1 and index 0 refer to this case.
        backend.clearCalls();
        awaitTask(billing->payTrafficPackage(c.network, offer, c.stars));
        ASSERT_EQ(callCount(kInitDeposit), 1u);
        const dev::RecordedCall call = backend.calls(kInitDeposit)[0];
        const auto& request = call.requestAs<paymentgateway::InitDepositRequest>();
        // The package price is sent as a whole number, "150", unlike typed amounts, which go out
        // with two decimals.
        EXPECT_EQ(request.amount_rub(), "150");
        EXPECT_EQ(request.purpose(), "traffic_package");
        EXPECT_EQ(request.subscription_id(), "");
        EXPECT_EQ(request.payment_case(), c.expected);
        // For another payment kind crypto() would return protobuf's default instance, so the
        // network is read only in the crypto case.
        if (c.expected == paymentgateway::InitDepositRequest::kCrypto) {
            EXPECT_EQ(request.crypto().network(), "BTC");
        }
        EXPECT_EQ(call.header("x-traffic-package-id"), "traffic-10gb");
        EXPECT_EQ(call.header("x-traffic-package-price-rub"), "150");
        EXPECT_EQ(call.header("x-traffic-package-purchased-gb"), "10");
        EXPECT_EQ(call.header("x-traffic-package-gift-gb"), "2");
        EXPECT_EQ(call.header("x-traffic-package-credited-gb"), "12");
        EXPECT_EQ(call.header("x-traffic-package-credited-bytes"), "12884901888");
        EXPECT_TRUE(call.header("authorization"));
    }
}

TEST_F(BillingTest, ADepositForASeatNamesItsPurposeAndPlan) {
    paymentgateway::InitDepositResponse answer;
    answer.set_success(true);
    backend.enqueue(kInitDeposit, Answer::message(answer));
    backend.enqueue(kDeposits, Answer::message(noDeposits()));
    backend.enqueue(kGetMyAccount, Answer::message(accountAnswer("1.00")));
    awaitTask(billing->initDeposit(QStringLiteral("99.999"), QStringLiteral("extra_device_seat"),
                                   QStringLiteral("plan-1")));
    const dev::RecordedCall call = backend.calls(kInitDeposit)[0];
    const auto& request = call.requestAs<paymentgateway::InitDepositRequest>();
    // "99.999" becomes "99.99"; rounding would have given "100.00", more than was typed.
    EXPECT_EQ(request.amount_rub(), "99.99");
    EXPECT_EQ(request.purpose(), "extra_device_seat");
    EXPECT_EQ(request.subscription_id(), "plan-1");
    // No network was passed, so the payment falls to fiat here as well.
    EXPECT_TRUE(request.has_fiat());
}

}  // namespace
