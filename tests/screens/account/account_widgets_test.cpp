// The plans sheet, checkout sheet, profile and balance history widgets, offscreen inside a
// navigator, over a real session and billing controller against the local backend.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/core/external_links.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/account_security_sheet.h"
#include "app/screens/account/balance_history_sheet.h"
#include "app/screens/account/checkout_sheet.h"
#include "app/screens/account/confirm_sign_in_dialog.h"
#include "app/screens/account/plans_screen.h"
#include "app/screens/account/profile_screen.h"
#include "app/support/client_version_policy.h"
#include "app/core/ui/sweep_band.h"

#include <QGraphicsOpacityEffect>
#include "tests/account/demo_session_fixture.h"
#include "tests/screens/account/account_screen_fixture.h"
#include "tests/screens/account/navigator_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace zavro;
using namespace zavro::account_test;

namespace {

// The id doubles as the name, and the traffic fields keep their defaults, so a test about traffic
// sets includedTrafficGb and billable on the returned plan itself.
SubscriptionPlan plan(const char* id, int64_t price, int days) {
    SubscriptionPlan entry;
    entry.id = id;
    entry.name = id;
    entry.price = price;
    entry.durationDays = days;
    return entry;
}

// The language is fixed here, so the expected English texts in the plain function tests do not
// depend on the machine's locale.
const AppLocalizations& english() { return lookupAppLocalizations(AppLocale::language("en")); }

// Compared with the snack bar after the confirmation dialog is cancelled, so it must match the
// English text letter for letter.
const QString kConfirmAgain = "Could not confirm sign-in. Authorize again and try once more.";

// Calls the text helpers directly, with no window, session or backend, so a failure here points at
// the formatting and not at a widget.
TEST(AccountWidgetTexts, MoneyLinksAndPlanLines) {
    // Kopecks are cut off, not rounded: 7654321.897 shows ,89 where rounding would give ,90.
    // Thousands are split by a space, the decimal sign is a comma, and a whole number still gets
    // two decimals.
    for (const auto& [value, shown] :
         std::vector<std::pair<QString, QString>>{{"1234.5", "1 234,50"},
                                                  {"299", "299,00"},
                                                  {"0", "0,00"},
                                                  {"7654321.897", "7 654 321,89"},
                                                  {"-1234", "-1 234,00"}})
        EXPECT_EQ(formatRubles(value), shown) << value.toStdString();
    // Below the goal of 5 the text is a fraction; once the goal is reached the count stands alone.
    EXPECT_EQ(referralProgressText(4), "4/5");
    EXPECT_EQ(referralProgressText(5), "5");
    // 38 characters without the scheme are shown whole; 39 shrink to 37.
    const QString whole = "https://t.me/" + QString(38 - 5, 'a');
    // With the scheme dropped, "t.me/" takes 5 characters and the 33 letters bring it to 38, the
    // longest text still shown whole.
    EXPECT_EQ(shortenLinkForDisplay(whole).size(), 38);
    const QString longer = "https://t.me/" + QString(39 - 5, 'a');
    // One character more and the middle goes: the first 24 characters (5 of "t.me/" and 19
    // letters), three dots and the last 10 make 37.
    EXPECT_EQ(shortenLinkForDisplay(longer), "t.me/" + QString(19, 'a') + "..." + QString(10, 'a'));

    const AppLocalizations& l = english();
    // 300 over 30 days is 10 a day, so 70.00 for seven days.
    EXPECT_EQ(planWeeklyPriceText(plan("m", 300, 30), l), "~70.00 ₽/week");
    // A plan of zero days has no daily price to work out; its full price of 300 is shown as the
    // weekly one instead of dividing by zero.
    EXPECT_EQ(planWeeklyPriceText(plan("m", 300, 0), l), "~300.00 ₽/week");
    EXPECT_EQ(
        planFeatureLines(plan("m", 300, 30), l),
        QStringList({"Access for 30 days", "Standard and Gaming modes: traffic is not charged"}));
    // The second feature line depends on the traffic fields: the plain plan above gets the text
    // about uncharged modes, a package of 50 GB names its size, and a billable plan with 0 GB says
    // that nothing is included.
    SubscriptionPlan traffic = plan("t", 300, 30);
    traffic.includedTrafficGb = 50;
    EXPECT_EQ(planFeatureLines(traffic, l)[1], "Built-in traffic package: 50 GB Zavro 5G");
    traffic.includedTrafficGb = 0;
    traffic.billable = true;
    EXPECT_EQ(planFeatureLines(traffic, l)[1], "Zavro 5G: no built-in traffic package included");

    // The debit field serves twice: it is the answer expected from isDebitTransaction and the flag
    // handed to transactionAmountText, so an amount is checked with the right flag even if the
    // first check fails.
    struct Row {
        const char* kind;
        const char* rub;
        bool debit;
        const char* amount;
    };
    // A known kind decides the direction by itself, whatever its case or hyphen: "299" carries no
    // sign but a subscription is a debit. For an unknown kind the amount's own sign decides, so
    // "-12,5" is a debit, and a comma is read as the decimal sign. An empty amount is no debit and
    // shows a dash.
    for (const Row& row :
         {Row{"subscription", "299", true, "-299,00 ₽"},
          Row{"Top-Up", "500.5", false, "+500,50 ₽"}, Row{"mystery", "-12,5", true, "-12,50 ₽"},
          Row{"mystery", "", false, "—"}}) {
        AccountTransaction entry;
        entry.kind = row.kind;
        entry.amountRub = row.rub;
        EXPECT_EQ(isDebitTransaction(entry), row.debit) << row.kind;
        EXPECT_EQ(transactionAmountText(entry, row.debit), row.amount) << row.kind;
    }
    EXPECT_EQ(transactionKindLabel("extra_device_seat", l), "Extra device seat");
    // Underscores and hyphens may be mixed within one reason. A reason of blanks counts as none
    // and gets the general text.
    EXPECT_EQ(transactionReasonLabel("xray_traffic-package", l), "Traffic package");
    EXPECT_EQ(transactionReasonLabel("  ", l), "Account transaction");
}

// The widgets as the home shell shows them: in a navigator under an English scope.
class AccountWidgetsTest : public AccountScreenTest, protected NavigatorWindow {
protected:
    void SetUp() override {
        // A failed fixture SetUp ends this one at once, so no window is built over a session or
        // billing controller that was not made.
        ASSERT_NO_FATAL_FAILURE(AccountScreenTest::SetUp());
        showWindow(900, 900, clock);
    }
    void pump() {
        // The condition never holds, so the event loop runs until the limit of 30 is spent. That
        // gives queued rebuilds, layouts and short coroutines time to finish before the widgets
        // are looked at; without it a test would read the old ones.
        spinUntil([] { return false; }, 30);
    }
};

// The columns where text is drawn inside `area` of a picture on a black background.
std::pair<int, int> inkColumns(const QImage& image, const QRect& area) {
    // The bounds start crossed, left past the area and right at -1, so the first bright pixel sets
    // both. An area without text returns a right of -1, which the caller tests before it trusts
    // the columns.
    int left = area.right() + 1;
    int right = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Grey runs from 0 to 255; pixels at 60 or below count as background, which leaves out
            // the faintest smoothing at the letters' edges. The widget's coordinates are used as
            // pixel positions, so the picture must have one pixel per unit.
            if (qGray(image.pixel(x, y)) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

TEST(AccountInfoRow, LatinLabelsAndValuesKeepToTheRowsEdgesOnAnArabicPage) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        // The direction belongs to the whole application and is inherited by the widgets made
        // after it, so it is set before the page is built.
        QGuiApplication::setLayoutDirection(direction);
        // Runs at the end of each pass, also when an ASSERT leaves the test early; otherwise later
        // tests would lay out their widgets from right to left.
        auto restore =
            qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        QWidget page;
        page.setAttribute(Qt::WA_StyledBackground);
        // inkColumns tells text from background by brightness alone, so what lies behind the
        // labels has to be black.
        page.setStyleSheet(QStringLiteral("background:black;"));
        auto* column = new QVBoxLayout(&page);
        column->addWidget(account_ui::infoRow(QStringLiteral("Telegram"), QStringLiteral("12")));
        page.resize(460, 60);
        page.show();
        // Lets the layout place the labels before the picture is taken and their rectangles are
        // read.
        QCoreApplication::processEvents();
        const QImage image = page.grab().toImage();
        const QList<QLabel*> labels = page.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        // The labels come in the order they were added, name first and value second, in both
        // directions. mapTo turns their positions into page coordinates, the ones the picture
        // uses.
        const QRect name(labels[0]->mapTo(&page, QPoint(0, 0)), labels[0]->size());
        const QRect value(labels[1]->mapTo(&page, QPoint(0, 0)), labels[1]->size());
        const auto [nameLeft, nameRight] = inkColumns(image, name);
        const auto [valueLeft, valueRight] = inkColumns(image, value);
        // A right column of -1 means nothing was drawn, and the edge checks below would then
        // compare meaningless numbers.
        ASSERT_GE(nameRight, 0);
        ASSERT_GE(valueRight, 0);
        // The label starts where the page's lines start, the value stops at the row's other end.
        if (direction == Qt::RightToLeft) {
            // On a mirrored page the name hugs the right edge of its label and the value the left
            // edge of its own. Three pixels are allowed for the blank margin that a font leaves
            // beside a letter.
            EXPECT_GE(nameRight, name.right() - 3);
            EXPECT_LE(valueLeft, value.left() + 3);
        } else {
            EXPECT_LE(nameLeft, name.left() + 3);
            EXPECT_GE(valueRight, value.right() - 3);
        }
    }
}

TEST_F(AccountWidgetsTest, PlansSheetShowsItsPlansAndHandsTheChoiceBack) {
    auto sheet = std::make_shared<PlansSheetContext>();
    // With the reward already claimed the sheet must leave out the reward card, which is checked
    // below.
    sheet->rewardClaimed = true;
    sheet->loadingPlans = true;
    PlansSheetContent content;
    content.sheet = sheet;
    QStringList calls;
    // Both callbacks write to one list so that their order can be checked. Closing is only noted
    // here and the navigator is not told, so the sheet stays up after the purchase click and can
    // be used again for the empty list.
    content.inputs.onClose = [&] { calls << "close"; };
    content.inputs.planChosen = [&](SubscriptionPlan chosen) -> QCoro::Task<void> {
        calls << "chosen " + chosen.id;
        co_return;
    };
    int reloads = 0;
    // Counts how often the sheet asks for its plans: opening it must ask exactly once.
    content.startReloads = [&] { ++reloads; };
    auto* screen = new PlansScreen(std::move(content));
    auto shown = start(navigator->showBottomSheet(screen));
    pump();
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(find<QWidget>("plans_loading"));
    EXPECT_FALSE(find<QWidget>("channel_reward_card"));
    EXPECT_EQ(text("plans_subtitle"), "Choose a plan to continue access");

    // A reload lands: the cards show; a loaded empty list shows the notice instead.
    sheet->plans = {plan("sub-month", 299, 30)};
    sheet->loadingPlans = false;
    // The context's fields are plain data, so the sheet learns of new values through this call. It
    // comes after both the plans and the loading flag are set, so that no half-updated state is
    // drawn.
    sheet->changed();
    pump();
    // The button is named after the period shown to the user, 30 days as "1 month", and not after
    // the plan's id.
    auto* buy = find<QPushButton>("upgrade_buy_1 month");
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->text(), "Choose plan");
    // The card's glow lies over the whole card, above its content, and sweeps every 2.5 s.
    auto* card = find<QWidget>("plan_card_0");
    auto* glow = find<ui::GlowPulse>("plan_card_glow_0");
    ASSERT_TRUE(card && glow);
    EXPECT_EQ(glow->parentWidget(), card);
    EXPECT_EQ(glow->geometry(), card->rect());
    // Qt draws later children above earlier ones, so being the last child is what puts the glow
    // over the card's content.
    EXPECT_EQ(card->children().last(), glow);
    EXPECT_EQ(glow->period(), Millis(2500));
    EXPECT_DOUBLE_EQ(glow->peakOpacity(), 0.2);
    buy->click();
    pump();
    // The sheet asks to be closed before it hands the plan over, so whatever the choice opens next
    // does not land under this sheet.
    EXPECT_EQ(calls, QStringList({"close", "chosen sub-month"}));

    // An empty list with loadingPlans still false means that a load has ended with nothing, which
    // is told apart from the loading state at the start.
    sheet->plans.clear();
    sheet->changed();
    pump();
    EXPECT_EQ(text("plans_load_failed"), "Could not load plans. Try again.");
    navigator->pop();
}

TEST_F(AccountWidgetsTest, CheckoutFormFollowsTheAmountAndPaysFromTheBalance) {
    authorise();
    quietBackend();
    CheckoutSheetInputs inputs;
    inputs.billing = billing.get();
    inputs.plan = plan("sub-month", 299, 30);
    int balancePayments = 0;
    // Takes the place of the real balance payment: it counts its calls and reports success, which
    // is what moves the sheet to its success step.
    inputs.payPlanFromBalance = [&](SubscriptionPlan) -> QCoro::Task<bool> {
        ++balancePayments;
        co_return true;
    };
    auto* sheet = new CheckoutSheet(std::move(inputs));
    auto shown = start(navigator->showBottomSheet(sheet));
    pump();
    // The sheet spans the window; its content column keeps to 460 in the middle.
    EXPECT_EQ(sheet->width(), navigator->width());
    auto* method = find<QPushButton>("payment_method_card");
    ASSERT_TRUE(method);
    const int left = method->mapTo(sheet, QPoint()).x();
    // The space left of the card must equal the space right of it: with a width of 900 and a card
    // of 460, both would be 220.
    EXPECT_EQ(left, sheet->width() - method->width() - left);
    EXPECT_LE(method->width(), 460);
    EXPECT_EQ(text("checkout_title"), "Pay for 1 month");
    ASSERT_TRUE(find<QPushButton>("payment_method_card"));
    EXPECT_TRUE(find<QWidget>("stars_notice"));

    find<QPushButton>("payment_method_card")->click();
    pump();
    auto* field = find<QLineEdit>("checkout_amount_field");
    ASSERT_TRUE(field);
    // The form opens with the plan's price already filled in, and the button repeats the amount it
    // will charge.
    EXPECT_EQ(field->text(), "299.00");
    auto* submit = find<QPushButton>("checkout_submit");
    EXPECT_EQ(submit->text(), "Pay 299.00 ₽");
    // A blank is not an amount: the button is switched off and drops the sum from its text, so no
    // stale 299.00 is offered.
    field->setText(" ");
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(submit->text(), "Pay");
    // A preset writes its value to the field, which brings the button back to life and marks the
    // preset as the chosen one.
    find<QPushButton>("amount_preset_500")->click();
    EXPECT_EQ(submit->text(), "Pay 500.00 ₽");
    EXPECT_TRUE(find<QPushButton>("amount_preset_500")->isChecked());

    // Back to the methods; the balance tile pays and the success step follows.
    find<QPushButton>("checkout_back")->click();
    pump();
    find<QPushButton>("subscription_pay_balance")->click();
    // The payment is a coroutine, so the step is awaited; the pump after it lets the widgets of
    // the new step be built.
    ASSERT_TRUE(spinUntil([&] { return sheet->state().step() == PaymentStep::success; }));
    pump();
    EXPECT_EQ(balancePayments, 1);
    EXPECT_EQ(text("checkout_success_title"), "Subscription activated!");
    find<QPushButton>("checkout_done")->click();
    // The task from showBottomSheet ends when the sheet is gone, which shows that the done button
    // really closes the route and does not just hide the content.
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
    EXPECT_EQ(navigator->routeCount(), 0);
}

// In the program's window every step of a crypto top-up shows whole: a sheet is placed as tall
// as its content's least height, so its content does not run past the window's bottom. Without
// a link, the success step points to the payment request.
TEST_F(AccountWidgetsTest, ACryptoTopUpFitsTheWindowAndPointsToItsRequest) {
    authorise();
    quietBackend();
    answerPaymentMethods();
    backend.setHandler(kInitCrypto, [](const auto&) {
        // The answer carries a payment request for the QR code but no payment link, which is the
        // case where the success step has to point to the request.
        paymentgateway::InitDepositResponse answer;
        answer.set_success(true);
        answer.set_deposit_id("dep-1");
        answer.set_qr_code("monero:4AdUndXHHZ6cfufTMvppY6JwXNouMBzSkbLYfpAV5Usx?amount=0.0021");
        return Answer::message(answer);
    });
    // The methods are loaded before the sheet is made, so the crypto button is there as soon as
    // the sheet is built.
    awaitTask(billing->loadPaymentMethods());
    window.resize(530, 810);
    // The navigator is sized by hand to the new window, because the sheet's place and the checks
    // below are measured against it.
    navigator->setGeometry(window.rect());
    CheckoutSheetInputs inputs;
    inputs.billing = billing.get();
    auto* sheet = new CheckoutSheet(std::move(inputs));
    auto shown = start(navigator->showBottomSheet(sheet));
    auto shownWhole = [&](const char* name) {
        // The step change runs 220 ms.
        spinUntil([] { return false; }, 400);
        // Looked up by name at each call, since a step change replaces the widgets and an earlier
        // pointer could be stale.
        auto* widget = find<QWidget>(name);
        if (!widget || !widget->isVisible()) return false;
        // visibleRegion leaves out what parents clip, so it equals the full rectangle when no part
        // is cut off. The second condition keeps the sheet's lower edge inside the navigator.
        return widget->visibleRegion().boundingRect() == widget->rect() &&
               sheet->mapTo(navigator, QPoint(0, sheet->height())).y() <= navigator->height();
    };
    ASSERT_TRUE(find<QPushButton>("payment_method_crypto"));
    find<QPushButton>("payment_method_crypto")->click();
    EXPECT_TRUE(shownWhole("checkout_submit"));
    find<QPushButton>("checkout_submit")->click();
    ASSERT_TRUE(spinUntil([&] { return sheet->state().step() == PaymentStep::success; }));
    EXPECT_TRUE(shownWhole("payment_request_copy"));
    EXPECT_EQ(text("checkout_success_text"), "Finish the payment with the payment request below.");
    EXPECT_TRUE(shownWhole("checkout_done"));
    sheet->state().close();
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
}

// The success step's link button: when neither the app form nor the web form of the link
// opens, the sheet says so with the payment failure text; a link that opens says nothing.
TEST_F(AccountWidgetsTest, APaymentLinkThatNothingOpensShowsThePaymentFailure) {
    authorise();
    quietBackend();
    paymentgateway::InitDepositResponse created;
    created.set_success(true);
    created.set_deposit_id("dep-1");
    created.set_payment_url("https://t.me/$starsInvoice");
    backend.setHandler(kInitDeposit, [created](const auto&) { return Answer::message(created); });
    QList<QUrl> launched;
    // The launcher reads this by reference, so changing it later switches the same launcher from
    // failing to opening.
    bool opens = false;
    setUrlLauncherForTesting([&](const QUrl& url) {
        launched.append(url);
        return opens;
    });
    // The launcher outlasts the test unless it is reset, and it refers to the two locals above.
    // The guard is declared after them, so it runs while they still exist, also when an ASSERT
    // returns early.
    const auto restore = qScopeGuard([] { setUrlLauncherForTesting(nullptr); });
    CheckoutSheetInputs inputs;
    inputs.billing = billing.get();
    auto* sheet = new CheckoutSheet(std::move(inputs));
    auto shown = start(navigator->showBottomSheet(sheet));
    pump();
    // Sets the method on the state directly; this test is about what happens after the deposit is
    // made, not about the tiles.
    sheet->state().method = "telegram_stars";
    awaitTask(sheet->state().submitDeposit());
    // The automatic opening after the frame fails quietly: it is only logged.
    ASSERT_TRUE(spinUntil([&] { return launched.size() == 2; }));
    pump();
    EXPECT_FALSE(snacks->isShowing());

    auto* link = find<QPushButton>("secure_payment_link");
    ASSERT_TRUE(link);
    link->click();
    ASSERT_TRUE(spinUntil([&] { return snacks->isShowing(); }, 2000));
    // Each opening tries the app form first and the web form second: two attempts came from the
    // automatic opening and two more from the button.
    EXPECT_EQ(launched.size(), 4);
    EXPECT_EQ(launched[2].toString(), "tg://invoice?slug=starsInvoice");
    EXPECT_EQ(launched[3].toString(), "https://t.me/$starsInvoice");
    EXPECT_EQ(snacks->currentText(), "Could not process the payment. Try again.");
    EXPECT_EQ(sheet->state().step(), PaymentStep::success);

    // Removes the failure text, so that the check at the end can only see a message caused by the
    // next click.
    snacks->clear();
    opens = true;
    find<QPushButton>("secure_payment_link")->click();
    // The app form opens this time, so the web form is not tried and the count grows by one, from
    // 4 to 5. The pump after it gives an unwanted message time to appear.
    ASSERT_TRUE(spinUntil([&] { return launched.size() == 5; }, 2000));
    pump();
    EXPECT_FALSE(snacks->isShowing());
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
}

TEST_F(AccountWidgetsTest, ProfileShowsTheAccountAndAppliesAPromoCode) {
    authorise();
    quietBackend();
    auto* profile = new ProfileScreen(profileDeps());
    auto shown = start(navigator->push(profile));
    pump();
    EXPECT_EQ(text("profile_balance_amount"), "—");
    EXPECT_EQ(text("profile_subscription_line"), "Subscription active");
    // Without Telegram the referral asks for it and its tiles wait.
    EXPECT_TRUE(find<QWidget>("profile_referral_telegram_card"));
    EXPECT_EQ(text("profile_referral_link_copy_row"), "Not ready yet");
    // The placeholders line up with the values of the rows under them.
    const auto trailingEdge = [&](const char* name) {
        // Takes the x of the label's right edge in the profile's coordinates, so that rows with
        // different parents can be compared.
        const QLabel* shown = find<QLabel>(name);
        return shown->mapTo(profile, QPoint(shown->width(), 0)).x();
    };
    EXPECT_EQ(trailingEdge("profile_referral_code_copy_row"),
              trailingEdge("profile_referral_count_value"));
    EXPECT_EQ(trailingEdge("profile_referral_link_copy_row"),
              trailingEdge("profile_referral_count_value"));

    paymentgateway::ApplyPromoCodeResponse credited;
    credited.set_success(true);
    credited.set_amount_rub("150");
    backend.enqueue(kPromo, Answer::message(credited));
    auto* field = find<QLineEdit>("profile_referral_promo_code_field");
    ASSERT_TRUE(field);
    // Typed as key presses, so the field's own handling of input runs and turns the letters into
    // capitals.
    QTest::keyClicks(field, "demo");
    EXPECT_EQ(field->text(), "DEMO");
    // The field sits below the fold; the page is scrolled to it as a user would.
    auto* area = profile->findChild<QScrollArea*>();
    // Keeps margins of 50 sideways and 150 up and down around the field, which leaves room for the
    // message that appears near it.
    area->ensureWidgetVisible(field, 50, 150);
    QScrollBar* scroll = area->verticalScrollBar();
    const int scrolled = scroll->value();
    // If the page had not scrolled, the later comparison with this position would hold even for a
    // page thrown back to its top.
    ASSERT_GT(scrolled, 0);
    find<QPushButton>("profile_referral_promo_apply_button")->click();
    // The state gets its message first and the widgets follow on a rebuild, hence the wait on the
    // state and then the pump.
    ASSERT_TRUE(spinUntil([&] { return !profile->state().promoMessage().isEmpty(); }));
    pump();
    EXPECT_EQ(text("profile_referral_promo_message"), "+150.00 ₽ added to your balance.");
    // The result line is in view: the rebuilds kept the page where it was.
    EXPECT_GE(scroll->value(), scrolled);
    EXPECT_FALSE(find<QLabel>("profile_referral_promo_message")->visibleRegion().isEmpty());
    EXPECT_EQ(callCount(kPromo), 1u);
    // Waits for a balance load that may still be running, so that it does not go on while the page
    // and the fixture are taken down.
    EXPECT_TRUE(spinUntil([&] { return !billing->balanceLoading(); }));
    navigator->pop();
}

// Each step comes in over 220 ms: faded in, its box growing from the last step's height, and
// then stands as itself (no effect, no height cap).
TEST_F(AccountWidgetsTest, CheckoutStepsChangeOverTheirAnimation) {
    authorise();
    quietBackend();
    CheckoutSheetInputs inputs;
    inputs.billing = billing.get();
    // Time and timers both come from the fixture's clock, so the animation moves when the test
    // advances it and not while pump spends real time.
    auto* sheet = new CheckoutSheet(std::move(inputs), {.clock = &clock, .timers = &clock});
    auto shown = start(navigator->showBottomSheet(sheet));
    pump();
    auto* methods = find<QWidget>("method");
    ASSERT_TRUE(methods);
    EXPECT_FALSE(methods->graphicsEffect()) << "the first step appears without a change";
    // Read from the box around the step before the click, as this is the height from which the
    // next step starts to grow.
    const int methodsHeight = methods->parentWidget()->height();

    find<QPushButton>("payment_method_card")->click();
    pump();
    auto* form = find<QWidget>("form");
    ASSERT_TRUE(form);
    auto* box = form->parentWidget();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(form->graphicsEffect());
    ASSERT_TRUE(fade);
    // The pump took real time, but the animation's clock has not moved, so the form is still at
    // its starting opacity.
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.0);
    clock.advance(Millis(110));
    pump();
    // 110 of the 220 ms is half way, so both the opacity and the height should be near their
    // middle values.
    EXPECT_NEAR(fade->opacity(), 0.5, 0.1);
    const int formHeight = form->height();
    EXPECT_NE(formHeight, methodsHeight);
    EXPECT_EQ(form->y(), 0) << "anchored at the top";
    // Going from 400 to 600, for example, the box should be near 500, give or take 0.15 of the
    // difference plus 2, here 32. The margin grows with the distance, since one late tick then
    // means more pixels.
    EXPECT_NEAR(box->height(), (methodsHeight + formHeight) / 2.0, std::abs(formHeight - methodsHeight) * 0.15 + 2);
    // Brings the total to 230 ms, just past the end, so the final state must have been set.
    clock.advance(Millis(120));
    pump();
    // The effect is removed along with the animation, so the fade pointer taken above must not be
    // used from here on.
    EXPECT_FALSE(form->graphicsEffect());
    EXPECT_EQ(box->height(), formHeight);
    navigator->pop();
}

// The promo entry follows the version policy: gone while "promo_code_v1" is switched off.
// The refresh control runs one forced refresh at a time.
TEST_F(AccountWidgetsTest, ProfilePromoEntryFollowsThePolicyAndRefreshRunsOnce) {
    authorise();
    quietBackend();
    ClientVersionPolicyController policy;
    // Builds a policy state in which the client is supported and just the given features are
    // switched off.
    auto policyDisabling = [](QStringList keys) {
        ClientVersionPolicyState state;
        state.mode = ClientVersionPolicyMode::supported;
        ClientVersionPolicyResponse response;
        for (const QString& key : keys) response.add_features_disabled(key.toStdString());
        state.response = response;
        return state;
    };
    // Blanks around the key and its capitals must not matter: this spelling still hides the promo
    // entry.
    policy.setState(policyDisabling({" Promo_Code_V1 "}));
    ProfileScreenDependencies deps = profileDeps();
    // Handed over as a plain pointer, so the policy has to live as long as the profile uses it.
    deps.versionPolicy = &policy;
    auto* profile = new ProfileScreen(deps);
    const size_t snapshotsBeforeOpening = callCount(kSnapshot);
    auto shown = start(navigator->push(profile));
    pump();
    EXPECT_FALSE(find<QWidget>("profile_referral_promo_code_field"));
    EXPECT_FALSE(find<QWidget>("profile_referral_promo_apply_button"));
    // A new state replaces the old one, so the promo key is no longer disabled and the entry
    // returns on the open page, without opening the profile again.
    policy.setState(policyDisabling({"payment_v1"}));
    pump();
    EXPECT_TRUE(find<QWidget>("profile_referral_promo_code_field"));
    policy.setState(policyDisabling({"promo_code_v1"}));
    pump();
    EXPECT_FALSE(find<QWidget>("profile_referral_promo_code_field"));

    // The opening's own check asks for the snapshot once; a loaded machine may send it late.
    ASSERT_TRUE(spinUntil([&] {
        return callCount(kGetMyAccount) >= 1 && callCount(kSnapshot) > snapshotsBeforeOpening;
    }));
    // Taken after the opening's own snapshot has been seen; a late one would otherwise be counted
    // as the refresh and break the final count.
    const size_t before = callCount(kSnapshot);
    auto* refresh = find<QPushButton>("profile_refresh");
    ASSERT_TRUE(refresh);
    refresh->click();
    pump();
    EXPECT_TRUE(profile->state().refreshing());
    EXPECT_FALSE(find<QPushButton>("profile_refresh")->isEnabled());
    auto second = start(profile->state().pullToRefresh());  // a second pull meanwhile
    // The second pull finishes at once instead of waiting for the first or starting a call of its
    // own; the snapshot count at the end confirms it.
    EXPECT_TRUE(second->done);
    ASSERT_TRUE(spinUntil([&] { return !profile->state().refreshing(); }));
    pump();
    EXPECT_TRUE(find<QPushButton>("profile_refresh")->isEnabled());
    // One forced refresh: the full session check asked for the snapshot once more.
    EXPECT_EQ(callCount(kSnapshot), before + 1);
    navigator->pop();
}

TEST_F(AccountWidgetsTest, HistoryListsTheMovementsOrSaysThereAreNone) {
    authorise();
    quietBackend();
    paymentgateway::ListMyAccountTransactionsResponse listed;
    listed.set_success(true);
    auto* entry = listed.add_transactions();
    entry->set_kind("subscription");
    entry->set_amount_rub("299");
    // Answers are served in the order they were queued: this one to the load on opening, the empty
    // one below to the refresh button.
    backend.enqueue(rpcDescriptor(Rpc::ListMyAccountTransactions).path, Answer::message(listed));
    paymentgateway::ListMyAccountTransactionsResponse none;
    none.set_success(true);
    backend.enqueue(rpcDescriptor(Rpc::ListMyAccountTransactions).path, Answer::message(none));
    auto* history = new BalanceHistorySheet(*billing);
    auto shown = start(navigator->showBottomSheet(history));
    ASSERT_TRUE(spinUntil([&] { return !history->state().loading(); }));
    pump();
    // The backend sent "299" without a sign; the minus comes from the kind, as a subscription
    // takes money from the balance.
    EXPECT_EQ(text("transaction_amount"), "-299,00 ₽");

    find<QPushButton>("history_refresh")->click();
    // Waits for the emptied list first. Waiting for loading to end alone could succeed at once,
    // before the refresh had begun.
    ASSERT_TRUE(spinUntil([&] { return billing->transactions().isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return !history->state().loading(); }));
    pump();
    EXPECT_EQ(text("history_notice"), "No transactions yet.");
    navigator->pop();
}

TEST_F(AccountWidgetsTest, SecuritySheetAsksForAConfirmationThenSavesAndSendsTheCode) {
    authorise();
    quietBackend();
    AccountSecurityController controller(*session);
    int refreshes = 0;
    // Counts how often the sheet asks its owner to refresh, which should happen once, after the
    // saved change.
    auto* sheet = new AccountSecurityScreen(controller, *session, [&]() -> QCoro::Task<void> {
        ++refreshes;
        co_return;
    });
    auto shown = start(navigator->showBottomSheet(sheet));
    pump();
    EXPECT_TRUE(text("security_banner")
                    .endsWith("we ask you to confirm sign-in again. This "
                              "protects your account."));
    EXPECT_EQ(find<QPushButton>("security_telegram_button")->text(), "Link");
    QTest::keyClicks(find<QLineEdit>("security_login_field"), "neo");
    QTest::keyClicks(find<QLineEdit>("security_password_field"), "secret 1");

    // The change asks for a confirmation first; cancelling it stops before any call.
    find<QPushButton>("security_password_save_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<ConfirmSignInDialog>("confirm_sign_in_dialog"); }));
    pump();
    // This account confirms by a code sent to its email, and the dialog names the address.
    EXPECT_EQ(text("security_reauth_body"),
              "Sending a code to user@example.org. Enter it to continue.");
    find<QPushButton>("security_reauth_cancel_button")->click();
    // Cancelling is reported as a sign-in that was not confirmed. The counts below show that no
    // password call was sent and that the dialog's route is gone while the sheet stays.
    ASSERT_TRUE(spinUntil([&] { return snacks->currentText() == kConfirmAgain; }));
    EXPECT_EQ(callCount(kSetLoginPassword), 0u);
    EXPECT_EQ(navigator->routeCount(), 1);
    snacks->clear();

    // Marks the sign-in as confirmed without going through the dialog, so the next save can go
    // straight to the backend.
    controller.markConfirmed();
    pump();
    EXPECT_TRUE(text("security_banner").endsWith("You can change account details for 10 minutes."));
    // What was typed before the cancelled confirmation is still there, so the user need not enter
    // it again.
    EXPECT_EQ(find<QLineEdit>("security_password_field")->text(), "secret 1");
    usermanager::SetAccountLoginPasswordResponse saved;
    saved.set_success(true);
    backend.enqueue(kSetLoginPassword, Answer::message(saved));
    find<QPushButton>("security_password_save_button")->click();
    ASSERT_TRUE(spinUntil([&] { return snacks->currentText() == "Username and password saved."; }));
    pump();
    EXPECT_EQ(refreshes, 1);
    // After a save the password is wiped from the field, while the login stays as the account's
    // current one.
    EXPECT_EQ(find<QLineEdit>("security_password_field")->text(), "");
    EXPECT_EQ(find<QLineEdit>("security_login_field")->text(), "neo");
    EXPECT_EQ(find<QPushButton>("security_password_save_button")->text(),
              "Update login and password");
    snacks->clear();

    // A sent code shows its field and the confirmation; the button offers another code.
    EXPECT_FALSE(find<QLineEdit>("security_email_code_field"));
    // An answer whose success flag was never set counts as a refusal, although the call itself
    // went through. The second answer in the queue is the one that succeeds.
    backend.enqueue(kRequestEmail,
                    Answer::message(usermanager::RequestAccountEmailLinkCodeResponse()));
    usermanager::RequestAccountEmailLinkCodeResponse sent;
    sent.set_success(true);
    backend.enqueue(kRequestEmail, Answer::message(sent));
    QTest::keyClicks(find<QLineEdit>("security_email_field"), "me@example.org");
    find<QPushButton>("security_email_code_button")->click();
    ASSERT_TRUE(spinUntil([&] { return snacks->isShowing(); }));
    EXPECT_EQ(snacks->currentText(), "Could not complete the account action. Try again.");
    pump();
    // After the refusal the button still offers a first code; its text changes when a code has
    // really been sent.
    EXPECT_EQ(find<QPushButton>("security_email_code_button")->text(), "Get code");
    snacks->clear();
    find<QPushButton>("security_email_code_button")->click();
    ASSERT_TRUE(
        spinUntil([&] { return snacks->currentText() == "Confirmation code was sent to email."; }));
    pump();
    EXPECT_EQ(find<QPushButton>("security_email_code_button")->text(), "Send code again");
    EXPECT_TRUE(find<QLineEdit>("security_email_code_field"));
    EXPECT_TRUE(find<QPushButton>("security_email_confirm_button"));
    // Showing the code field rebuilds the section, and the typed address must survive that.
    EXPECT_EQ(find<QLineEdit>("security_email_field")->text(), "me@example.org");

    find<QPushButton>("security_close")->click();
    ASSERT_TRUE(spinUntil([&] { return shown->done; }));
}

TEST_F(AccountWidgetsTest, ProfileOpensItsSecuritySheet) {
    authorise();
    quietBackend();
    auto shown = start(navigator->push(new ProfileScreen(profileDeps())));
    pump();
    find<QPushButton>("profile_open_security_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<AccountSecurityScreen>("account_security_screen"); }));
    find<QPushButton>("security_close")->click();
    // Two routes were open, the profile and the sheet over it; a count of 1 shows that closing the
    // sheet leaves the profile in place.
    ASSERT_TRUE(spinUntil([&] { return navigator->routeCount() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return !billing->balanceLoading(); }));
    navigator->pop();
}

// The widgets over the demo backend, where sign-ins and account changes really happen.
class AccountDemoWidgetsTest : public DemoSessionTest, protected NavigatorWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DemoSessionTest::SetUp());
        showWindow(900, 900);
    }
    // Replaces a field's text as typing does.
    static void retype(QLineEdit* field, const QString& text) {
        // With the whole text selected the first key press replaces it; otherwise the new text
        // would be added to the old, as with the wrong password below.
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

TEST_F(AccountDemoWidgetsTest, SecuritySheetConfirmsWithThePasswordThenChangesIt) {
    // Makes a real account with a password in the demo backend, so the later sign-ins can prove
    // whether the password was changed.
    ASSERT_TRUE(awaitTask(session->registerWithLoginPassword("", "", "alice", "secret-1")));
    AccountSecurityController controller(*session);
    ASSERT_TRUE(controller.state().passwordConfigured);
    int refreshes = 0;
    auto* sheet = new AccountSecurityScreen(controller, *session, [&]() -> QCoro::Task<void> {
        ++refreshes;
        co_return;
    });
    auto shown = start(navigator->showBottomSheet(sheet));
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(find<QLineEdit>("security_login_field")->text(), "alice");
    // The new password is typed before the sign-in is confirmed; the sheet has to hold on to it
    // while the dialog is open.
    retype(find<QLineEdit>("security_password_field"), "secret-22");
    find<QPushButton>("security_password_save_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<ConfirmSignInDialog>("confirm_sign_in_dialog"); }));
    spinUntil([] { return false; }, 30);
    // This account has a password, so the dialog asks for it instead of sending a code, and fills
    // in the login it already knows.
    EXPECT_EQ(text("security_reauth_body"), "Enter the username and password for this account.");
    EXPECT_EQ(find<QLineEdit>("security_reauth_login_field")->text(), "alice");

    // A wrong password keeps the dialog open with the session's own text.
    retype(find<QLineEdit>("security_reauth_password_field"), "wrong-1");
    find<QPushButton>("security_reauth_submit_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<QLabel>("security_reauth_error"); }));
    EXPECT_EQ(text("security_reauth_error"), "⚠  Login, password, or code is incorrect.");
    retype(find<QLineEdit>("security_reauth_password_field"), "secret-1");
    find<QPushButton>("security_reauth_submit_button")->click();
    ASSERT_TRUE(spinUntil([&] {
        return snacks->currentText() ==
               "Sign-in confirmed. Account changes are available for 10 minutes.";
    }));
    // The confirmation and the saved change each bring a message. Hiding the first lets the second
    // be seen without waiting for the first to run out.
    snacks->hideCurrent();
    ASSERT_TRUE(spinUntil([&] { return snacks->currentText() == "Username and password saved."; }));
    EXPECT_EQ(refreshes, 1);
    // The one confirmation was enough to carry out the waiting save: the dialog is gone and the
    // user did not press the save button again.
    EXPECT_TRUE(controller.isSignInConfirmed());
    EXPECT_FALSE(find<ConfirmSignInDialog>("confirm_sign_in_dialog"));

    // The new password is the account's now.
    EXPECT_FALSE(awaitTask(session->signInWithLoginPassword("alice", "secret-1")));
    EXPECT_TRUE(awaitTask(session->signInWithLoginPassword("alice", "secret-22")));
    navigator->pop();
}

}  // namespace
