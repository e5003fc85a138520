// The checkout sheet, the payment page and the plans sheet's content, over a real billing
// controller against the local backend and a fake screen host.

#include "app/account/billing_controller.h"
#include "app/screens/account/checkout_sheet_state.h"
#include "app/screens/account/payment_web_view_screen_state.h"
#include "app/screens/account/plans_screen_state.h"
#include "tests/screens/account/account_screen_fixture.h"

#include <qcoro/qcorotimer.h>

using namespace zavro;
using namespace zavro::account_test;
using namespace std::chrono_literals;

namespace {

// Drives the state classes behind the checkout, payment page and plans screens directly, with no
// widgets shown. The fixture signs in and gives the three deposit calls one common answer; a test
// then builds a state, awaits its coroutine, and compares the requests the backend recorded with
// the step, texts and links left in the state and the host. Call counts and opened links add up
// over a whole test, so later expectations depend on the steps before them. The payment page tests
// use fake views, which record calls and emit the signals a real page would.
paymentgateway::InitDepositResponse depositAnswer(const char* url) {
    paymentgateway::InitDepositResponse answer;
    answer.set_success(true);
    answer.set_deposit_id("dep-1");
    answer.set_payment_url(url);
    return answer;
}

class CheckoutTest : public AccountScreenTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns from that function alone. The wrapper ends
        // this one too, so nothing below runs on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(AccountScreenTest::SetUp());
        authorise();
        quietBackend();
        // The three routes answer alike, so a test tells them apart by which path was called, not
        // by the result. A test that needs another answer replaces the handler for its path.
        for (const std::string& path : {kInitDeposit, kInitFiat, kInitCrypto}) {
            backend.setHandler(path, [](const auto&) {
                return Answer::message(depositAnswer("https://pay.example/p/1"));
            });
        }
    }
    // Whatever billing the caller put into the inputs is overwritten with the fixture's
    // controller. The sheet holds a plain pointer to it, so it must not outlive the fixture.
    std::unique_ptr<CheckoutSheetState> sheet(CheckoutSheetInputs inputs = {}) {
        inputs.billing = billing.get();
        return std::make_unique<CheckoutSheetState>(std::move(inputs), host);
    }
    // Sums the three routes, so an expectation that nothing was sent also catches a deposit sent
    // by the wrong one.
    size_t deposits() const {
        return callCount(kInitDeposit) + callCount(kInitFiat) + callCount(kInitCrypto);
    }
};

TEST_F(CheckoutTest, DepositRouting) {
    // Amounts that are no payment send nothing.
    for (const char* amount : {"0", "-5", "   ", "abc"}) {
        // Each amount gets a fresh sheet, so the outcome of one refusal can't hide the next.
        auto checkout = sheet();
        checkout->amountText = amount;
        awaitTask(checkout->submitDeposit());
    }
    EXPECT_EQ(deposits(), 0u);

    // A top-up by card: the typed amount, normalised, in the field and the request.
    auto card = sheet();
    // The comma is taken as the decimal point and the third decimal is cut: 12,345 becomes 12.34,
    // where rounding half up would give 12.35.
    card->amountText = "12,345";
    awaitTask(card->submitDeposit());
    EXPECT_EQ(card->amountText, "12.34");
    // Fatal on purpose: the next check indexes the first recorded call, which must exist.
    ASSERT_EQ(callCount(kInitFiat), 1u);
    EXPECT_EQ(backend.calls(kInitFiat)[0]
                  .requestAs<paymentgateway::InitFiatDepositRequest>()
                  .amount_rub(),
              "12.34");
    EXPECT_EQ(card->step(), PaymentStep::success);
    EXPECT_TRUE(card->paymentCreated());

    // A seat by card: InitDeposit with fiat data.
    CheckoutSheetInputs seat;
    // The spaces around the purpose must be gone in the request, and the preset 99 must arrive
    // with two decimals as 99.00.
    seat.purpose = " extra_device_seat ";
    seat.presetAmount = "99";
    auto seatSheet = sheet(seat);
    awaitTask(seatSheet->submitDeposit());
    ASSERT_EQ(callCount(kInitDeposit), 1u);
    const auto& seatRequest =
        backend.calls(kInitDeposit)[0].requestAs<paymentgateway::InitDepositRequest>();
    EXPECT_TRUE(seatRequest.has_fiat());
    EXPECT_EQ(seatRequest.purpose(), "extra_device_seat");
    EXPECT_EQ(seatRequest.amount_rub(), "99.00");

    // A package pays its price, not the typed amount.
    CheckoutSheetInputs package;
    package.trafficPackage = TrafficPackageOffer{};
    package.trafficPackage->packageId = "traffic-10gb";
    package.trafficPackage->priceRub = 150;
    auto packageSheet = sheet(package);
    // Typed to differ from the price of 150, so a request built from the field would show. The
    // package price goes out as the whole number 150, without the two decimals that typed and
    // preset amounts get.
    packageSheet->amountText = "1";
    awaitTask(packageSheet->submitDeposit());
    // This is the second InitDeposit call of the test, after the seat's, which is why the package
    // request is read at index 1.
    ASSERT_EQ(callCount(kInitDeposit), 2u);
    EXPECT_EQ(
        backend.calls(kInitDeposit)[1].requestAs<paymentgateway::InitDepositRequest>().amount_rub(),
        "150");

    // Crypto with no assets on offer sends nothing.
    backend.setHandler(rpcDescriptor(Rpc::ListPaymentMethods).path, [](const auto&) {
        // A successful answer with empty lists: nothing is on offer, which is different from a
        // failed load.
        paymentgateway::ListPaymentMethodsResponse none;
        none.set_success(true);
        return Answer::message(none);
    });
    backend.setHandler(rpcDescriptor(Rpc::GetStatus).path, [](const auto&) {
        paymentgateway::PaymentGatewayStatusResponse up;
        up.set_success(true);
        return Answer::message(up);
    });
    // The sheet is made before the methods load, so it has to read the asset list from the
    // controller as it is now, not as it was at construction.
    auto crypto = sheet();
    awaitTask(billing->loadPaymentMethods());
    EXPECT_TRUE(crypto->cryptoAssets().isEmpty());
    // The selection still names an asset although none is offered, so the submit has to look at
    // the list and can't rely on the selection being filled.
    EXPECT_EQ(crypto->selectedAsset, "BTC");
    crypto->method = "crypto";
    awaitTask(crypto->submitDeposit());
    // Still the three deposits from above: one by InitFiat for the top-up and two by InitDeposit
    // for the seat and the package.
    EXPECT_EQ(deposits(), 3u);
}

TEST_F(CheckoutTest, APaymentLinkOpensOnceAndAgainAfterAFailure) {
    auto checkout = sheet();
    checkout->method = "telegram_stars";
    backend.setHandler(kInitDeposit, [](const auto&) {
        return Answer::message(depositAnswer("https://t.me/$starsInvoice"));
    });
    // The submit ends on the success step without opening anything yet. The opening waits for the
    // host's next frame, which leaves room to set the host's answers first.
    awaitTask(checkout->submitDeposit());
    EXPECT_EQ(checkout->step(), PaymentStep::success);
    // The app form first; when nothing opens it, the web form.
    host.linkAnswers = {false, true};
    host.runNextFrame();
    ASSERT_TRUE(spinUntil([&] { return host.links.size() == 2; }));
    EXPECT_EQ(host.links[0].toString(), "tg://invoice?slug=starsInvoice");
    EXPECT_EQ(host.links[1].toString(), "https://t.me/$starsInvoice");
    // The web form was opened with success, so the link counts as used and a further call adds no
    // third entry.
    awaitTask(checkout->openPaymentLinkOnce());
    EXPECT_EQ(host.links.size(), 2);

    // After a failed opening the same link may open again.
    checkout->startOver();
    backend.setHandler(kInitDeposit, [](const auto&) {
        return Answer::message(depositAnswer("tg://invoice?slug=again"));
    });
    checkout->method = "telegram_stars";
    awaitTask(checkout->submitDeposit());
    // Both attempts for this link are refused, which takes the count from two to four.
    host.linkAnswers = {false, false};
    host.runNextFrame();
    ASSERT_TRUE(spinUntil([&] { return host.links.size() == 4; }));
    // The host records a link as soon as it is asked to open it. The wait lets the state take in
    // the second refusal before the check that no link is remembered as opened.
    QTest::qWait(20);
    EXPECT_FALSE(checkout->lastOpenedPaymentUrl());
    awaitTask(checkout->openPaymentLinkOnce());
    // The two refusals are used up, so this attempt succeeds at once: one more entry makes five,
    // and the link is remembered.
    EXPECT_EQ(host.links.size(), 5);
    EXPECT_EQ(checkout->lastOpenedPaymentUrl(), "tg://invoice?slug=again");
}

TEST_F(CheckoutTest, OnlyHttpsAndTelegramPaymentLinksOpen) {
    // The third case has the right scheme but an empty host, so checking the scheme alone would
    // let it through.
    const struct {
        const char* url;
        bool opens;
    } cases[] = {{"http://pay.example/p", false}, {"file:///etc/passwd", false},
                 {"https:///nohost", false},      {"javascript:alert(1)", false},
                 {"tg://invoice?slug=x", true},   {"https://pay.example/p", true}};
    for (const auto& c : cases) {
        auto checkout = sheet();
        backend.setHandler(kInitDeposit,
                           [&c](const auto&) { return Answer::message(depositAnswer(c.url)); });
        checkout->method = "telegram_stars";
        // The host keeps its links from one case to the next, so each case compares with the count
        // at its start.
        const int before = host.links.size();
        awaitTask(checkout->submitDeposit());
        // Asks for the opening directly instead of running a frame. A refused address must neither
        // reach the host nor be remembered as opened.
        awaitTask(checkout->openPaymentLinkOnce());
        EXPECT_EQ(host.links.size() > before, c.opens) << c.url;
        EXPECT_EQ(checkout->lastOpenedPaymentUrl().has_value(), c.opens) << c.url;
    }
}

TEST_F(CheckoutTest, BalancePaymentOutcomes) {
    SubscriptionPlan plan;
    plan.id = "month";
    plan.price = 299;
    // The sheet's callback reads this variable by reference at each call, so one sheet can be
    // taken through all three outcomes by assigning a new function.
    std::function<QCoro::Task<bool>()> answer;
    CheckoutSheetInputs inputs;
    inputs.plan = plan;
    inputs.payPlanFromBalance = [&](SubscriptionPlan) { return answer(); };
    auto checkout = sheet(inputs);

    // A false result is neither a payment nor an error: the sheet goes back to choosing a method,
    // with the plan's price of 299 shown as 299.00.
    answer = []() -> QCoro::Task<bool> { co_return false; };
    awaitTask(checkout->payFromBalance());
    EXPECT_EQ(checkout->step(), PaymentStep::method);
    EXPECT_EQ(checkout->amountText, "299.00");
    EXPECT_EQ(checkout->method, "balance");

    answer = []() -> QCoro::Task<bool> {
        throw AppError("Seat refused");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being stored in the task and rethrown when awaited.
        co_return false;
    };
    awaitTask(checkout->payFromBalance());
    EXPECT_EQ(checkout->step(), PaymentStep::error);
    EXPECT_EQ(checkout->errorText(), "Seat refused");

    answer = []() -> QCoro::Task<bool> { co_return true; };
    // Paying again works straight from the error step, with no startOver in between.
    awaitTask(checkout->payFromBalance());
    EXPECT_EQ(checkout->step(), PaymentStep::success);

    // A refused deposit without a text of its own reads the fixed one.
    checkout->startOver();
    // Starting over drops the balance method and the plan's 299.00 for the card and 500.
    EXPECT_EQ(checkout->step(), PaymentStep::method);
    EXPECT_EQ(checkout->method, "card");
    EXPECT_EQ(checkout->amountText, "500");
}

// A deposit answered with a payment request only: the sheet shows the request itself, which is
// how to pay, and copies it; once the answer carries a link the link is the way.
TEST_F(CheckoutTest, APaymentRequestWithoutALinkIsShownToCopy) {
    const QString request = "bitcoin:bc1qdemo?amount=0.0004";
    for (const bool withLink : {false, true}) {
        SCOPED_TRACE(withLink ? "with a link" : "request only");
        backend.setHandler(kInitCrypto, [&](const auto&) {
            paymentgateway::InitDepositResponse answer =
                depositAnswer(withLink ? "https://pay.example/p/2" : "");
            // The request is present in both passes, so the link alone decides whether the sheet
            // shows it.
            answer.set_qr_code(request.toStdString());
            return Answer::message(answer);
        });
        // Both passes share the host. Without this reset the clipboard text and snack of the first
        // pass would count as results of the second.
        host.isMounted = true;
        host.clipboard.reset();
        host.snacks.clear();
        auto checkout = sheet();
        checkout->chooseMethod("crypto");
        awaitTask(checkout->submitDeposit());
        ASSERT_EQ(checkout->step(), PaymentStep::success);
        EXPECT_EQ(checkout->paymentRequestText(), withLink ? QString() : request);
        // With a link there is no request text to copy, so the call must leave the clipboard unset
        // and show no snack.
        awaitTask(checkout->copyPaymentRequest());
        EXPECT_EQ(host.clipboard, withLink ? std::nullopt : std::optional<QString>(request));
        EXPECT_EQ(snackTexts(), withLink ? QStringList() : QStringList{"Payment request copied"});
        checkout->close();
    }
}

// The page follows its view's history and hands links out only while it is shown.
TEST_F(CheckoutTest, PaymentPageFollowsItsViewWhileShown) {
    // Does nothing by itself and emits no signal, so each change the page sees is one the test
    // emits.
    class HistoryView : public PaymentWebView {
    public:
        QCoro::Task<void> initialize() override { co_return; }
        void setTransparentBackground() override {}
        void keepPopupsInView() override {}
        QCoro::Task<void> loadUrl(QUrl) override { co_return; }
        QCoro::Task<void> reload() override { co_return; }
        void goBack() override { ++backs; }
        int backs = 0;
    };
    auto made = std::make_unique<HistoryView>();
    // Taken before ownership moves into the page. The pointer stays good as long as the page
    // lives.
    HistoryView* view = made.get();
    PaymentWebViewScreenState page("https://pay.example/p", std::move(made), host);
    awaitTask(page.initWebView());
    ASSERT_TRUE(page.ready());
    page.goBack();
    EXPECT_EQ(view->backs, 0);  // nothing to go back to yet

    emit view->urlChanged(QUrl("https://pay.example/p/details"));
    emit view->canGoBackChanged(true);
    EXPECT_TRUE(page.canGoBack());
    page.goBack();
    EXPECT_EQ(view->backs, 1);
    emit view->externalLinkRequested(QUrl("tg://resolve?domain=zavro"));
    // The link reaches the host through the event loop, not inside the emit, so it has to be
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return host.links.size() == 1; }));
    EXPECT_EQ(host.links[0], QUrl("tg://resolve?domain=zavro"));

    host.isMounted = false;
    emit view->canGoBackChanged(false);
    emit view->urlChanged(QUrl("https://pay.example/elsewhere"));
    emit view->externalLinkRequested(QUrl("tg://resolve?domain=late"));
    // The predicate is never true, so this runs the event loop for the full 50 ms and gives a late
    // link time to show up.
    spinUntil([] { return false; }, 50);
    // The view's later signals said otherwise; the page must keep the values it had when it was
    // last shown.
    EXPECT_TRUE(page.canGoBack());
    EXPECT_EQ(page.currentUrl(), "https://pay.example/p/details");
    EXPECT_EQ(host.links.size(), 1);
}

TEST(PaymentNavigation, OnlyHttpsStaysInTheViewAndTelegramGoesOut) {
    // Where the table tries an address both ways, the frame flag changes the answer for
    // about:blank alone: allowed inside a frame, refused as the main page. QUrl lowers the scheme,
    // so the upper-case address counts as https.
    const struct {
        const char* url;
        bool mainFrame;
        PaymentNavigation expected;
    } cases[] = {
        {"https://pay.example/p", true, PaymentNavigation::inView},
        {"HTTPS://pay.example/p", true, PaymentNavigation::inView},
        {"https:///no-host", true, PaymentNavigation::refused},
        {"http://pay.example/p", true, PaymentNavigation::refused},
        {"http://pay.example/p", false, PaymentNavigation::refused},
        {"tg://resolve?domain=zavro", true, PaymentNavigation::external},
        {"tg://resolve?domain=zavro", false, PaymentNavigation::external},
        {"about:blank", false, PaymentNavigation::inView},
        {"about:srcdoc", false, PaymentNavigation::inView},
        {"about:blank", true, PaymentNavigation::refused},
        {"data:text/html,x", false, PaymentNavigation::refused},
        {"javascript:alert(1)", true, PaymentNavigation::refused},
        {"file:///etc/passwd", true, PaymentNavigation::refused},
        {"mailto:pay@example.com", true, PaymentNavigation::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paymentNavigationFor(QUrl(c.url), c.mainFrame), c.expected)
            << c.url << (c.mainFrame ? " (main frame)" : " (frame)");
}

// Records loads and reloads and can be told to fail. A load that succeeds reports an address one
// step further on, as a payment page does when it moves ahead, so tests can tell the current
// address from the starting one.
class FakeWebView : public PaymentWebView {
public:
    QCoro::Task<void> initialize() override { co_return; }
    void setTransparentBackground() override {}
    void keepPopupsInView() override {}
    QCoro::Task<void> loadUrl(QUrl url) override {
        // Recorded before the possible failure, so a failed load can still be checked.
        loads << url.toString();
        if (failLoads) throw PaymentWebViewFailure("net", "load failed");
        emit urlChanged(QUrl(url.toString() + "/step2"));
        co_return;
    }
    QCoro::Task<void> reload() override {
        ++reloads;
        co_return;
    }
    QStringList loads;
    int reloads = 0;
    bool failLoads = false;
};

TEST_F(CheckoutTest, PaymentPageShowsOnlyHttpsAndNamesAMissingView) {
    PaymentWebViewScreenState missing("https://pay.example/p",
                                      std::make_unique<MissingPaymentWebView>(), host);
    awaitTask(missing.initWebView());
    EXPECT_FALSE(missing.ready());
    EXPECT_EQ(missing.errorText(),
              "The built-in WebView is not registered in the running app yet. Restart the fresh "
              "Windows build or open payment with the button below.");

    for (const char* url : {"http://pay.example/p", "file:///etc/passwd"}) {
        auto view = std::make_unique<FakeWebView>();
        FakeWebView* fake = view.get();
        PaymentWebViewScreenState page(url, std::move(view), host);
        awaitTask(page.initWebView());
        // The address is refused before the view is asked to load anything, and the browser button
        // must not hand it out either.
        EXPECT_TRUE(fake->loads.isEmpty()) << url;
        EXPECT_EQ(page.errorText(),
                  "Could not open payment inside the app. Open it in the browser with the button "
                  "below.");
        awaitTask(page.openInBrowser());
    }
    EXPECT_TRUE(host.links.isEmpty());

    auto view = std::make_unique<FakeWebView>();
    FakeWebView* fake = view.get();
    PaymentWebViewScreenState page("https://pay.example/p", std::move(view), host);
    awaitTask(page.initWebView());
    EXPECT_TRUE(page.ready());
    EXPECT_EQ(page.currentUrl(), "https://pay.example/p/step2");
    fake->failLoads = true;
    // The reload tries the address the view last reported, not the starting one. That load fails
    // here, so the page falls back to the view's own reload, counted once.
    awaitTask(page.loadPaymentPage());
    EXPECT_EQ(fake->loads.last(), "https://pay.example/p/step2");
    EXPECT_EQ(fake->reloads, 1);
}

TEST_F(CheckoutTest, PlansSheetChoicesAndTheBalanceHistory) {
    int closes = 0;
    int links = 0;
    PlansScreenInputs inputs;
    inputs.onClose = [&] { ++closes; };
    inputs.openTelegramLink = [&]() -> QCoro::Task<void> {
        ++links;
        co_return;
    };
    bool released = false;
    // Stays unfinished until the test sets the flag, which keeps the first choice in progress
    // while a second one is made.
    inputs.planChosen = [&](SubscriptionPlan) -> QCoro::Task<void> {
        while (!released) co_await QCoro::sleepFor(5ms);
    };
    PlansScreenState plans(inputs, host);
    awaitTask(plans.claimChannelReward());
    EXPECT_EQ(links, 1);
    // Opening the link doesn't count as claiming the reward.
    EXPECT_FALSE(plans.rewardClaimed());

    auto first = start(plans.choosePlan(SubscriptionPlan{}));
    // Returns at once because the first choice is still running. The single close shows that the
    // second was ignored, and that the sheet closes before the first has finished.
    awaitTask(plans.choosePlan(SubscriptionPlan{}));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(plans.planBusy());
    released = true;
    // The lambda's captures live in its closure and refer to locals here, so the running choice
    // has to end before the test does.
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_FALSE(plans.planBusy());

    BalanceHistoryScreenState history(*billing, host);
    awaitTask(history.reload());
    EXPECT_FALSE(history.loading());
    EXPECT_EQ(backend.calls(rpcDescriptor(Rpc::ListMyAccountTransactions).path)[0]
                  .requestAs<paymentgateway::ListMyAccountTransactionsRequest>()
                  .limit(),
              50);
}

}  // namespace
