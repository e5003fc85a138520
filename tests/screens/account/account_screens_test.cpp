// The account security sheet, the devices section, the profile and the home screen's account
// actions, over a real session against the local backend and a fake screen host.

#include "app/screens/account/account_security_screen_state.h"
#include "app/screens/account/balance_payments.h"
#include "app/screens/account/devices_screen_state.h"
#include "app/screens/account/home_account_actions.h"
#include "app/screens/account/profile_screen_state.h"
#include "tests/screens/account/account_screen_fixture.h"
#include "tests/screens/connection/home_fakes.h"

using namespace zavro;
using namespace zavro::account_test;
using namespace std::chrono_literals;

namespace {

// Expected both when the server demands a fresh session and when the confirmation dialog closes
// without a true answer, so one constant covers the two outcomes.
const QString kConfirmAgain = "Could not confirm sign-in. Authorize again and try once more.";

// The confirmation dialog answers `answer`.
std::function<QCoro::Task<QVariant>(ui::RouteRequest)> answering(QVariant answer) {
    // The closure owns a copy of the answer, so the route can be opened repeatedly and the test's
    // own value may be gone by then. A default QVariant plays a dialog dismissed without
    // confirming.
    return [answer](ui::RouteRequest) -> QCoro::Task<QVariant> { co_return answer; };
}

// Sets up a signed-in session with no sign-in confirmation yet; each test either lets the dialog
// route grant one or marks the controller itself. The sheet's refresh callback only counts, so a
// test sees whether a change asked for a reload.
class SecuritySheetTest : public AccountScreenTest {
protected:
    void SetUp() override {
        // A fatal assertion in the base SetUp returns only from that function. The wrapper makes
        // this one stop too, before the session pointer is dereferenced below.
        ASSERT_NO_FATAL_FAILURE(AccountScreenTest::SetUp());
        authorise();
        controller = std::make_unique<AccountSecurityController>(*session);
        sheet = std::make_unique<AccountSecurityScreenState>(*controller, *session, host,
                                                             [this]() -> QCoro::Task<void> {
                                                                 ++refreshes;
                                                                 co_return;
                                                             });
    }
    // Members are destroyed in reverse order, so the sheet goes before the controller it was built
    // over. Keep this order.
    std::unique_ptr<AccountSecurityController> controller;
    std::unique_ptr<AccountSecurityScreenState> sheet;
    int refreshes = 0;
};

TEST_F(SecuritySheetTest, SavingAskesForAConfirmationOnceThenRefreshes) {
    usermanager::SetAccountLoginPasswordResponse saved;
    saved.set_success(true);
    // A distinct server text: the exact snack list below proves that saving shows the sheet's own
    // wording instead.
    saved.set_message("ignored for saving");
    backend.setHandler(kSetLoginPassword, [saved](const auto&) { return Answer::message(saved); });
    host.routeAnswers[account_routes::kConfirmSignIn] = answering(true);
    sheet->login = " neo ";
    sheet->password = "secret 1";

    awaitTask(sheet->saveLoginPassword());
    EXPECT_EQ(snackTexts(),
              QStringList({"Sign-in confirmed. Account changes are available for 10 minutes.",
                           "Username and password saved."}));
    // Success wipes the password but leaves the login as it was typed, surrounding spaces
    // included.
    EXPECT_TRUE(sheet->password.isEmpty());
    EXPECT_EQ(sheet->login, " neo ");
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(sheet->savingLogin());

    // Within the window the dialog stays shut.
    awaitTask(sheet->saveLoginPassword());
    EXPECT_EQ(host.openedRoutes.count(account_routes::kConfirmSignIn), 1);
    // Two saves reached the backend for one dialog. The second goes out although the first success
    // had already emptied the password field.
    EXPECT_EQ(callCount(kSetLoginPassword), 2u);
}

TEST_F(SecuritySheetTest, AFreshSessionDemandDropsTheConfirmation) {
    host.routeAnswers[account_routes::kConfirmSignIn] = answering(true);
    usermanager::RequestAccountEmailLinkCodeResponse stale;
    // The padded code must still be recognised, so the comparison has to ignore surrounding
    // spaces.
    stale.set_error_code(" fresh_session_required ");
    backend.enqueue(kRequestEmail, Answer::message(stale));
    sheet->email = "a@b.c";
    awaitTask(sheet->sendEmailCode());
    EXPECT_EQ(snackTexts().last(), kConfirmAgain);
    EXPECT_EQ(host.haptics, 1);
    // The dialog had just confirmed the sign-in, but the server's refusal outranks the local
    // confirmation window. If the confirmation stayed, the next attempt would skip the dialog and
    // could be refused again.
    EXPECT_FALSE(controller->isSignInConfirmed());
    EXPECT_FALSE(sheet->codeSent());

    // The next attempt asks again; a refused dialog sends nothing.
    host.routeAnswers[account_routes::kConfirmSignIn] = answering(QVariant());
    awaitTask(sheet->sendEmailCode());
    EXPECT_EQ(host.openedRoutes.count(account_routes::kConfirmSignIn), 2);
    // Still the one call from the first attempt: the second opened the dialog, got no true answer
    // and stopped before the backend.
    EXPECT_EQ(callCount(kRequestEmail), 1u);
    EXPECT_EQ(snackTexts().last(), kConfirmAgain);
}

TEST_F(SecuritySheetTest, TelegramLinkingThroughTheTelegramScreen) {
    controller->markConfirmed();
    // The Telegram screen completes with a confirmed challenge and closes with true.
    TelegramAuthChallenge challenge;
    challenge.challengeId = "c-1";
    challenge.challengeSecret = "s-1";
    // completeTelegramLink reports success as an empty optional. Starting from a filled one
    // separates a successful link from a route handler that never ran.
    std::optional<QString> completion = QString("unset");
    host.routeAnswers[account_routes::kTelegramSignIn] =
        [&](ui::RouteRequest) -> QCoro::Task<QVariant> {
        // The link is completed while the route is still open, as the real screen would do it. A
        // returned text would be the failure to show there, so only an empty result closes the
        // route with true.
        completion = co_await sheet->completeTelegramLink(challenge);
        co_return !completion.has_value();
    };
    usermanager::LinkTelegramAccountResponse linked;
    linked.set_success(true);
    backend.enqueue(kLinkTelegram, Answer::message(linked));
    // The session refresh after linking gets an error answer from every quiet call, and the link
    // must still count as successful.
    quietBackend();
    awaitTask(sheet->linkTelegram());
    EXPECT_FALSE(completion);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(snackTexts().last(), "Telegram is linked to the account.");
    EXPECT_TRUE(controller->state().telegramLinked);
    // The refresh is polled for because linkTelegram may end before its call reaches the backend.
    EXPECT_TRUE(spinUntil([&] { return callCount(kSnapshot) == 1; }));  // refreshSession

    // A fresh-session refusal drops the confirmation and reads the server's text.
    usermanager::LinkTelegramAccountResponse stale;
    stale.set_error_code("fresh_session_required");
    backend.enqueue(kLinkTelegram, Answer::message(stale));
    // Called directly, without the route: the failure comes back as a text for the caller to show,
    // not as an exception.
    EXPECT_EQ(awaitTask(sheet->completeTelegramLink(challenge)),
              "Confirm your sign-in again before changing account security.");
    EXPECT_FALSE(controller->isSignInConfirmed());

    // A confirmation that lapsed while the user was in Telegram sends nothing; the failure
    // reaches the Telegram screen.
    controller->markConfirmed();
    // The confirmation lasts less than 10 minutes by this clock: at exactly 10 minutes it has
    // already lapsed, so the boundary itself is outside the window.
    clock.advance(10min);
    EXPECT_THROW(awaitTask(sheet->completeTelegramLink(challenge)), SignInConfirmationRequired);
    // The two calls are the successful link and the server's refusal. The lapsed confirmation
    // threw before anything was sent.
    EXPECT_EQ(callCount(kLinkTelegram), 2u);
}

// Starts each test with a device list already loaded and a limit of 3, so a state replaced by a
// later answer can be told from the one loaded here. Of the two callbacks only the top-up one is
// set, and it counts its calls.
class DevicesTest : public AccountScreenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AccountScreenTest::SetUp());
        authorise();
        devices = std::make_unique<DevicesScreenState>(
            *session, *billing, host, DevicesScreenState::Callbacks{{}, [this] { ++topUps; }});
        usermanager::ListAccountDevicesResponse listed;
        listed.set_success(true);
        listed.mutable_device_limit_state()->set_effective_limit(3);
        backend.enqueue(kListDevices, Answer::message(listed));
        awaitTask(session->loadAccountDevices());
    }
    std::unique_ptr<DevicesScreenState> devices;
    int topUps = 0;
};

// A refusal can still carry a newer limit state. Here the limit goes from the loaded 3 to 4
// although the cancel failed, so the state must be taken from the answer before or regardless of
// the error handling.
TEST_F(DevicesTest, RefusedCancelReplacesTheStateAndSaysWhy) {
    usermanager::CancelExtraDeviceSeatResponse refusedCancel;
    refusedCancel.set_error_code("insufficient_funds");
    refusedCancel.mutable_device_limit_state()->set_effective_limit(4);
    backend.enqueue(kCancelSeat, Answer::message(refusedCancel));
    awaitTask(devices->cancelExtraSeat("seat-1"));
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 4);
    EXPECT_EQ(snackTexts(), QStringList({"Not enough balance on the account."}));
    EXPECT_EQ(host.snacks[0].duration, 4s);
    EXPECT_FALSE(devices->seatBusy());

    // Blank ids do nothing; a transport failure has its fixed text.
    awaitTask(devices->cancelExtraSeat("  "));
    awaitTask(devices->removeDevice(" "));
    backend.enqueue(kRemoveDevice, Answer::error(14, "down"));
    awaitTask(devices->removeDevice("laptop"));
    EXPECT_EQ(snackTexts().last(), "Could not remove the device. Try again.");
    // Only "seat-1" was sent; the id of two spaces was dropped before the call.
    EXPECT_EQ(callCount(kCancelSeat), 1u);
}

// The purchase does two things on missing funds: it asks for the top-up through the callback and
// it throws to its caller. The test catches the error by hand because it checks the message as
// well as the type.
TEST_F(DevicesTest, AnUnpaidSeatOpensTheTopUpAndFailsWithThePaymentText) {
    usermanager::PurchaseExtraDeviceSeatResponse poor;
    poor.set_insufficient_funds(true);
    poor.set_error_code("insufficient_funds");
    backend.enqueue(kBuySeat, Answer::message(poor));
    try {
        awaitTask(devices->purchaseExtraSeatWithBalance());
        FAIL() << "an unpaid seat must fail";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Not enough balance on the account.");
    }
    EXPECT_EQ(topUps, 1);
}

TEST_F(DevicesTest, AClosedSectionShowsNothing) {
    // The gate holds the answer back, which gives the test a moment when the request is in flight
    // and the section can be closed. Without it the failure could be shown before isMounted
    // changes.
    auto gate = backend.newGate();
    backend.enqueue(kRemoveDevice, Answer::error(14, "down").heldBy(gate));
    auto removal = start(devices->removeDevice("laptop"));
    // Waits until the request has really reached the backend. Closing the section earlier would
    // test a removal that had not been sent.
    ASSERT_TRUE(spinUntil([&] { return callCount(kRemoveDevice) == 1; }));
    host.isMounted = false;
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return removal->done; }));
    EXPECT_TRUE(host.snacks.isEmpty());
    // The same failure shows a text in an open section; here it must leave neither a snack nor a
    // haptic.
    EXPECT_EQ(host.haptics, 0);
}

class ProfileTest : public AccountScreenTest {
protected:
    // The profile gets the test's clock, so its timed pauses pass only when a test advances that
    // clock. It keeps working on the fixture's session, billing and host, which tests change after
    // it is made.
    std::unique_ptr<ProfileScreenState> makeProfile(ProfileScreenOptions options = {}) {
        return std::make_unique<ProfileScreenState>(*session, *billing, host, gate(), options,
                                                    ProfileScreenTimings{}, clock);
    }
    static SubscriptionPlan plan(const char* id, int64_t price) {
        SubscriptionPlan entry;
        entry.id = id;
        entry.name = id;
        entry.price = price;
        return entry;
    }
};

// Covers who may load the balance: signed out, not even a forced refresh calls the backend; signed
// in, an unforced one loads it only while there is none, and a forced one loads it again.
TEST_F(ProfileTest, SignedOutRefreshCallsNothingAndForceDecidesTheBalance) {
    auto profile = makeProfile();
    // The arrow matters: this resets the billing controller's state. Resetting the pointer would
    // destroy the object the profile was built over.
    billing->reset();
    awaitTask(profile->refresh(true));
    EXPECT_TRUE(backend.calls().empty());

    authorise();
    quietBackend();
    paymentgateway::GetMyAccountResponse account;
    account.set_success(true);
    account.set_balance("5.00");
    // Set after quietBackend so that it replaces the error answer for this one path. With the
    // error left in place no balance would arrive, and the second unforced refresh could not show
    // that it skips the load.
    backend.setHandler(kGetMyAccount, [account](const auto&) { return Answer::message(account); });
    awaitTask(profile->refresh(false));
    EXPECT_EQ(callCount(kGetMyAccount), 1u);  // no balance yet
    awaitTask(profile->refresh(false));
    EXPECT_EQ(callCount(kGetMyAccount), 1u);
    awaitTask(profile->refresh(true));
    EXPECT_EQ(callCount(kGetMyAccount), 2u);
}

// The full list is read before the offered one. "month" at 299 therefore beats the later "month"
// at 1, "free" is dropped for its zero price, and "year" is appended, which leaves month and year
// in that order.
TEST_F(ProfileTest, OfferedPlansKeepTheFirstOfEachIdAndOnlyPricedOnes) {
    auto profile = makeProfile();
    session->setAllPlans({plan("month", 299), plan("free", 0)});
    session->setOfferedPlans({plan("year", 2490), plan("month", 1)});
    const QList<SubscriptionPlan> plans = profile->offeredPlans();
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(plans[0].price, 299);
    EXPECT_EQ(plans[1].id, "year");
}

TEST_F(ProfileTest, TheSecuritySheetOpensOnceAfterTheFirstLoad) {
    authorise();
    quietBackend();
    auto profile = makeProfile({false, true});
    awaitTask(profile->initialRefresh());
    // The load has ended, but the sheet waits for the next frame, so the request must be kept
    // until the host runs one.
    EXPECT_TRUE(host.openedRoutes.isEmpty());
    host.runNextFrame();
    ASSERT_TRUE(spinUntil([&] { return host.openedRoutes.size() == 1; }));
    EXPECT_EQ(host.openedRoutes, QStringList({account_routes::kAccountSecurity}));
    awaitTask(profile->initialRefresh());
    awaitTask(profile->refresh(true));
    host.runNextFrame();
    // Later loads, the initial one included, must not ask again: the option is used up by the
    // first opening.
    EXPECT_EQ(host.openedRoutes.size(), 1);
}

TEST_F(ProfileTest, ASheetClosedBeforeItsReloadKeepsWhatItHad) {
    authorise();
    quietBackend();
    auto profile = makeProfile();
    // Both plan lists start empty, so plans appearing in the sheet could come only from the held
    // answer.
    session->setAllPlans({});
    session->setOfferedPlans({});
    auto gate = backend.newGate();
    backend.enqueue(kListSubscriptions, Answer::message(plans()).heldBy(gate));
    std::shared_ptr<PlansSheetContext> sheet;
    host.routeAnswers[account_routes::kPlansSheet] =
        [&](ui::RouteRequest) -> QCoro::Task<QVariant> {
        // The context is fetched from inside the route, while the sheet is open. The shared
        // pointer lets the test inspect it after the route has closed.
        sheet = profile->plansSheet();
        profile->startSheetReloads(sheet);
        profile->startSheetReloads(sheet);
        co_return QVariant();  // closed at once
    };
    auto shown = start(profile->showPlansSheet());
    ASSERT_TRUE(spinUntil([&] { return sheet != nullptr; }));
    EXPECT_TRUE(sheet->loadingPlans);
    // The route has returned, so the context is marked closed while its reload is still held. This
    // is the flag a late answer has to respect.
    EXPECT_FALSE(sheet->open);
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
    ASSERT_TRUE(spinUntil([&] { return callCount(kListSubscriptions) >= 1; }));
    // A thing that must not happen can't be polled for, so the released answer gets a fixed time
    // in which it could wrongly arrive in the sheet.
    QTest::qWait(50);
    EXPECT_TRUE(sheet->plans.isEmpty());
    // Still true after the answer: a closed sheet is left untouched, loading flag included.
    EXPECT_TRUE(sheet->loadingPlans);
    EXPECT_EQ(callCount(kRewardStatus) >= 1, true);
}

TEST_F(ProfileTest, PromoCodeMessages) {
    authorise();
    quietBackend();
    auto profile = makeProfile();
    profile->promoInput = "   ";
    awaitTask(profile->applyPromoCode());
    EXPECT_EQ(profile->promoMessage(), "Enter a promo code.");
    EXPECT_TRUE(profile->promoIsError());

    paymentgateway::ApplyPromoCodeResponse redeemed;
    redeemed.set_success(true);
    // Success with this flag is worded differently but is not an error.
    redeemed.set_already_redeemed(true);
    backend.enqueue(kPromo, Answer::message(redeemed));
    profile->promoInput = " SPRING ";
    awaitTask(profile->applyPromoCode());
    EXPECT_EQ(profile->promoMessage(), "This promo code has already been applied.");
    EXPECT_FALSE(profile->promoIsError());

    paymentgateway::ApplyPromoCodeResponse credited;
    credited.set_success(true);
    // The amount arrives as text without decimals and is shown with two: "150" becomes "+150.00
    // ₽".
    credited.set_amount_rub("150");
    backend.enqueue(kPromo, Answer::message(credited));
    awaitTask(profile->applyPromoCode());
    EXPECT_EQ(profile->promoMessage(), "+150.00 ₽ added to your balance.");

    paymentgateway::ApplyPromoCodeResponse unknown;
    unknown.set_error_code("something_else");
    unknown.set_message("Code expired");
    backend.enqueue(kPromo, Answer::message(unknown));
    awaitTask(profile->applyPromoCode());
    EXPECT_TRUE(profile->promoIsError());
    // Only the presence of a text is checked for an unknown error code, not its wording.
    EXPECT_FALSE(profile->promoMessage().isEmpty());
    EXPECT_FALSE(profile->promoBusy());

    // The policy takes promo codes away: its message, nothing sent.
    refused.insert(kPromoCodeFeature);
    policyMessage = "Promo codes are paused.";
    awaitTask(profile->applyPromoCode());
    EXPECT_EQ(snackTexts(), QStringList({"Promo codes are paused."}));
    // The three calls are the redeemed, credited and unknown answers; the blank input and the
    // paused policy sent nothing. The input was typed once for all three, so an answer does not
    // clear it.
    EXPECT_EQ(callCount(kPromo), 3u);

    // Blank copies do nothing.
    awaitTask(profile->copyReferralLink("   "));
    EXPECT_FALSE(host.clipboard);
    awaitTask(profile->copyPromoCode(" CODE "));
    // The code is trimmed before it is copied.
    EXPECT_EQ(host.clipboard, "CODE");
    EXPECT_EQ(snackTexts().last(), "Promo code copied");
}

TEST_F(ProfileTest, RewardNeedsTelegramAndReadsTheRefusal) {
    authorise();
    quietBackend();
    auto profile = makeProfile();
    EXPECT_FALSE(awaitTask(profile->claimChannelReward()));
    EXPECT_EQ(snackTexts(), QStringList({"Link or sign in with Telegram first."}));
    EXPECT_EQ(host.openedRoutes, QStringList({account_routes::kAccountSecurity}));
    EXPECT_EQ(callCount(kClaim), 0u);

    // The sign-in method alone lets the claim through to the backend; no Telegram link is made in
    // this test.
    session->setAuthMethod(QString("telegram"));
    usermanager::ClaimChannelSubscriptionRewardResponse refusal;
    refusal.set_error_code(" telegram_channel_subscription_required ");
    backend.enqueue(kClaim, Answer::message(refusal));
    EXPECT_FALSE(awaitTask(profile->claimChannelReward()));
    EXPECT_EQ(snackTexts().last(), "Subscribe to Zavro News, then return and try again.");
    // One haptic over both attempts, though both showed a text.
    EXPECT_EQ(host.haptics, 1);
}

TEST_F(ProfileTest, PaymentGateAndUnpurchasableOffersOpenNothing) {
    authorise();
    quietBackend();
    auto profile = makeProfile();
    refused.insert(kPaymentFeature);
    awaitTask(profile->openCheckout(std::nullopt));
    awaitTask(profile->openBalanceHistory());
    EXPECT_TRUE(host.openedRoutes.isEmpty());
    EXPECT_EQ(snackTexts(),
              QStringList({"This version is no longer supported. Update Zavro VPN to continue.",
                           "This version is no longer supported. Update Zavro VPN to continue."}));
    EXPECT_EQ(host.snacks[0].duration, 4s);

    // With the gate open again, the offer's own purchaseEnabled flag is the only thing left to
    // stop the checkout, and it does so without a message.
    refused.clear();
    host.snacks.clear();
    TrafficPackageOffer offer;
    offer.packageId = "p";
    offer.purchaseEnabled = false;
    awaitTask(profile->openTrafficPackageCheckout(offer));
    EXPECT_TRUE(host.openedRoutes.isEmpty());
    EXPECT_TRUE(host.snacks.isEmpty());
}

// The order of preference is credited bytes, then credited gigabytes, then purchased plus gift.
// With only 5 and 1 set the result is 6 × 2^30 = 6442450944; 7 bytes win over 3 GB; 2 credited GB
// win over 5 + 1. The cast in the third case comes before the shift because 2 << 30 does not fit a
// 32-bit int.
TEST(BalancePaymentsTest, FallbackBytes) {
    const struct {
        uint64_t bytes, creditedGb, purchasedGb, giftGb;
        int64_t expected;
    } cases[] = {
        {0, 0, 5, 1, 6442450944}, {7, 3, 5, 1, 7}, {0, 2, 5, 1, int64_t(2) << 30}, {0, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        TrafficPackageOffer offer;
        offer.creditedBytes = c.bytes;
        offer.creditedGb = c.creditedGb;
        offer.purchasedGb = c.purchasedGb;
        offer.giftGb = c.giftGb;
        EXPECT_EQ(fallbackCreditedBytes(offer), c.expected);
    }
}

TEST_F(ProfileTest, PlanPaymentTextsAndTheSwitches) {
    authorise();
    quietBackend();
    auto profile = makeProfile();
    usermanager::PurchaseSubscriptionWithBalanceResponse poor;
    poor.set_insufficient_funds(true);
    backend.enqueue(kBuyPlan, Answer::message(poor));
    EXPECT_FALSE(awaitTask(profile->purchasePlanWithBalance(plan("month", 299))));
    EXPECT_EQ(snackTexts(), QStringList({"Not enough funds in the account."}));
    EXPECT_EQ(host.snacks[0].duration, 2s);

    // A transport failure: the payment text here, the fixed text on the home screen.
    backend.enqueue(kBuyPlan, Answer::error(14, "down"));
    EXPECT_FALSE(awaitTask(profile->purchasePlanWithBalance(plan("month", 299))));
    const QString profileText = snackTexts().last();
    // The home screen's wording for the same failure, checked in the home test below. The two
    // screens must keep separate texts.
    EXPECT_NE(profileText, "Could not pay for the subscription from the balance.");

    // A second switch tap while one runs does nothing; a closed profile shows nothing.
    auto gate = backend.newGate();
    usermanager::SetAutoRenewResponse renewed;
    renewed.set_success(true);
    renewed.set_auto_renew(false);
    backend.enqueue(kSetAutoRenew, Answer::message(renewed).heldBy(gate));
    host.snacks.clear();
    auto first = start(profile->setAutoRenew(false));
    // Awaited while the first switch is still held by the gate: it can finish only because it
    // gives up at once on the busy flag instead of queueing behind the first.
    awaitTask(profile->setAutoRenew(true));
    EXPECT_TRUE(profile->autoRenewBusy());
    ASSERT_TRUE(spinUntil([&] { return callCount(kSetAutoRenew) == 1; }));
    // Closed before the release, so the successful answer arrives at a profile that may no longer
    // show anything.
    host.isMounted = false;
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_EQ(callCount(kSetAutoRenew), 1u);
    EXPECT_TRUE(host.snacks.isEmpty());
}

TEST_F(ProfileTest, AChosenPlanOpensItsCheckoutAfterTheSheetCloses) {
    authorise();
    quietBackend();
    // The checkout loads the payment methods on its own, and settleBillingPreloads waits for a
    // non-empty list. Without these answers the last check would time out.
    answerPaymentMethods();
    auto profile = makeProfile();
    auto chosen = start(profile->choosePlanFromProfileSheet(plan("month", 299)));
    // The pause before the checkout is 160 ms: nothing is open at 159, and one more millisecond
    // releases it.
    clock.advance(159ms);
    EXPECT_TRUE(host.openedRoutes.isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_EQ(host.openedRoutes, QStringList({account_routes::kCheckoutSheet}));
    EXPECT_TRUE(settleBillingPreloads());
}

// The home screen's side of the same actions.
class FakeHomeHost : public HomeAccountHost {
public:
    bool mounted() const override { return isMounted; }
    void hapticTap() override { ++haptics; }
    void showSnackBar(const QString& text, Millis duration) override {
        snacks.append({text, duration});
    }
    // A refusal shows the caller's fallback text for 4 s; the feature key and the last flag are
    // ignored, so `allowed` decides for every feature alike.
    QCoro::Task<bool> ensureFeatureAllowed(QString, QString fallbackText, bool) override {
        if (!allowed) snacks.append({fallbackText, 4s});
        co_return allowed;
    }
    QCoro::Task<void> openPlansSheet(std::shared_ptr<PlansSheetContext> sheet) override {
        opened << "plans";
        // The sheet counts as open for as long as this handler runs; with none set it closes at
        // once.
        if (onPlans) co_await onPlans(sheet);
    }
    QCoro::Task<void> openCheckoutSheet(CheckoutSheetInputs inputs) override {
        opened << "checkout";
        checkout = std::move(inputs);
        co_return;
    }
    QCoro::Task<void> openProfile(bool topUp, bool security) override {
        opened << QString("profile %1 %2").arg(topUp).arg(security);
        co_return;
    }
    void closeTopSheet() override { opened << "close"; }
    void clearPlansSheetFlag() override { ++flagClears; }

    bool isMounted = true;
    bool allowed = true;
    int haptics = 0;
    int flagClears = 0;
    QList<std::pair<QString, Millis>> snacks;
    QStringList opened;
    std::optional<CheckoutSheetInputs> checkout;
    std::function<QCoro::Task<void>(std::shared_ptr<PlansSheetContext>)> onPlans;
};

TEST_F(ProfileTest, HomeActionsOverTheHomeHost) {
    authorise();
    quietBackend();
    FakeHomeHost home;
    HomeAccountActions actions(*session, *billing, home);

    // Without Telegram the reward says so for 3 s.
    EXPECT_FALSE(awaitTask(actions.claimChannelReward()));
    ASSERT_EQ(home.snacks.size(), 1);
    EXPECT_EQ(home.snacks[0].first, "Link or sign in with Telegram first.");
    EXPECT_EQ(home.snacks[0].second, 3s);
    awaitTask(actions.promptTelegramLink());
    // The order is part of the check: the open sheet is closed first, then the profile opens with
    // its security flag and without the top-up.
    EXPECT_EQ(home.opened, QStringList({"close", "profile 0 1"}));

    // A sheet closed before its reload: the answer touches neither the sheet nor the flags.
    home.opened.clear();
    session->setOfferedPlans({});
    session->setAllPlans({});
    auto gate = backend.newGate();
    backend.enqueue(kListSubscriptions, Answer::message(plans()).heldBy(gate));
    std::shared_ptr<PlansSheetContext> sheet;
    home.onPlans = [&](std::shared_ptr<PlansSheetContext> opened) -> QCoro::Task<void> {
        sheet = opened;
        // The reload starts while the sheet is open, and the handler then returns, which closes
        // the sheet with the answer still behind the gate.
        actions.startSheetReloads(opened);
        co_return;
    };
    awaitTask(actions.showPlansSheet());
    // This one clear comes from the sheet closing. The count must still be 1 after the late
    // answer, which could otherwise clear the flag of a sheet opened since.
    EXPECT_EQ(home.flagClears, 1);
    EXPECT_TRUE(sheet->loadingPlans);
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return callCount(kListSubscriptions) >= 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(sheet->plans.isEmpty());
    EXPECT_EQ(home.flagClears, 1);

    // The payment gate refused: no sheet.
    home.allowed = false;
    awaitTask(actions.openPlanCheckout(plan("month", 299)));
    EXPECT_FALSE(home.opened.contains("checkout"));

    // A failed plan payment reads the home's own text.
    home.snacks.clear();
    backend.enqueue(kBuyPlan, Answer::error(14, "down"));
    EXPECT_FALSE(awaitTask(actions.purchasePlanWithBalance(plan("month", 299))));
    ASSERT_EQ(home.snacks.size(), 1);
    // The same transport failure as in the profile test, but with the home screen's own wording.
    EXPECT_EQ(home.snacks[0].first, "Could not pay for the subscription from the balance.");
    EXPECT_EQ(home.snacks[0].second, 2s);
}

TEST_F(ProfileTest, HomeStateOpensItsPlansAndCheckoutThroughTheAccountActions) {
    authorise();
    quietBackend();
    // The zero-priced plan is there to be filtered out: the sheet below must hold "month" alone.
    session->setOfferedPlans({plan("trial", 0), plan("month", 299)});
    screens_test::FakeView view;
    screens_test::FakeVpn vpn{clock};
    screens_test::FakeSession homeSession;
    ConnectionSpeedMonitor monitor{{}, {}, clock, clock};
    BackendReachabilityMonitor reachability{"127.0.0.1", 9, {}, clock, clock};
    InAppLinks links;
    HomeScreenDependencies deps;
    deps.controller = &vpn;
    deps.session = &homeSession;
    deps.speedMonitor = &monitor;
    deps.reachability = &reachability;
    deps.links = &links;
    deps.timers = &clock;
    deps.clock = &clock;
    deps.account = session.get();
    deps.billing = billing.get();
    // The dependencies are raw pointers to the locals above. The home is declared after them, so
    // it is destroyed first.
    HomeScreenState home(deps);
    home.attach(&view);

    ui::Completer<bool> closed;
    // The fake view keeps the plans sheet open until this completer is completed, which lets the
    // test act while showPlansSheet is still waiting.
    view.holdPlans = &closed;
    // Set by hand because the test calls showPlansSheet directly. The flag must survive while the
    // sheet is held and be cleared once it closes.
    home.fields().plansSheetOpen = true;
    auto shown = start(home.showPlansSheet());
    // Checked without polling: the sheet has to reach the view before showPlansSheet first waits.
    ASSERT_TRUE(view.plansSheet);
    ASSERT_EQ(view.plansSheet->plans.size(), 1);
    EXPECT_EQ(view.plansSheet->plans[0].id, "month");
    EXPECT_TRUE(home.state().plansSheetOpen);

    // A plan chosen in the sheet opens its checkout over the home.
    answerPaymentMethods();
    PlansSheetContent content = home.accountActions()->plansSheetContent(view.plansSheet);
    // Runs the callback a tap on a plan would run, with the plans sheet still held open, so the
    // checkout opens without waiting for that sheet to end.
    awaitTask(content.inputs.planChosen(plan("month", 299)));
    ASSERT_TRUE(view.checkout);
    EXPECT_EQ(view.checkout->plan->id, "month");
    EXPECT_EQ(view.checkout->billing, billing.get());
    EXPECT_TRUE(settleBillingPreloads());

    closed.complete(true);
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
    EXPECT_FALSE(home.state().plansSheetOpen);
    home.dispose();
}

}  // namespace
