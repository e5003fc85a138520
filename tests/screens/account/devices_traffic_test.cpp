// The settings' devices card and the profile's traffic panel, offscreen inside a navigator, over
// a real session and billing controller against the local backend.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/error_texts.h"
#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/checkout_sheet.h"
#include "app/screens/account/devices_screen.h"
#include "app/screens/account/profile_screen.h"
#include "app/screens/account/traffic_panel.h"
#include "tests/screens/account/account_screen_fixture.h"
#include "tests/screens/account/navigator_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>

using namespace zavro;
using namespace zavro::account_test;

namespace {

// Checks how seat, device and traffic data turn into texts, first through plain functions and then
// through widgets in a shown window. A widget test queues the backend's answers, opens a screen,
// waits until the session holds the new state, and pumps the event loop so the card is rebuilt
// before it is read. Widgets are looked up by object name and visibility. An answer has to be
// queued before the click or opening that asks for it, and each screen is popped again before its
// test ends.
const AppLocalizations& english() { return lookupAppLocalizations(AppLocale::language("en")); }

// 05.03.2027 at noon, local time.
const int64_t kMarch5 = QDateTime(QDate(2027, 3, 5), QTime(12, 0)).toSecsSinceEpoch();
// A second date, so a text shows which of two time fields it was made from.
const int64_t kApril9 = QDateTime(QDate(2027, 4, 9), QTime(12, 0)).toSecsSinceEpoch();

// Sets the two flags independently, so a canceled seat can still have its renewal on. The grace
// fields stay unset; a test that needs them adds them afterwards.
usermanager::ExtraDeviceSeatInfo seat(const char* id, int64_t expires, bool renewal,
                                      bool canceled = false) {
    usermanager::ExtraDeviceSeatInfo entry;
    entry.set_seat_id(id);
    entry.set_expires_at_unix(expires);
    entry.set_renewal_enabled(renewal);
    entry.set_canceled(canceled);
    return entry;
}

// This computer, a device without a name, and three seats: one renewing, one canceled while
// its renewal flag stayed on, one whose renewal is off.
usermanager::DeviceLimitState deviceState(const char* price, bool withOther = true) {
    usermanager::DeviceLimitState state;
    state.set_effective_limit(3);
    // Kept in step with the devices added below: the card shows 2/3 with the other device and 1/3
    // without it.
    state.set_active_device_count(withOther ? 2 : 1);
    state.set_extra_seat_price_rub(price);
    auto* current = state.add_devices();
    current->set_device_id("d-1");
    // The padding must be trimmed on the card. The other device's blank name must read as unknown,
    // and as it has no platform it gets no platform label.
    current->set_device_name("  Desk PC ");
    current->set_platform("Windows 11");
    current->set_current(true);
    if (withOther) {
        auto* other = state.add_devices();
        other->set_device_id("d-2");
        other->set_device_name("   ");
    }
    *state.add_extra_seats() = seat("s-1", kMarch5, true);
    *state.add_extra_seats() = seat("s-2", kApril9, true, true);
    *state.add_extra_seats() = seat("s-3", kMarch5, false);
    return state;
}

// Wraps a state as a successful answer to the device list call, ready to be queued.
Answer listed(const usermanager::DeviceLimitState& state) {
    usermanager::ListAccountDevicesResponse answer;
    answer.set_success(true);
    *answer.mutable_device_limit_state() = state;
    return Answer::message(answer);
}

TEST(DevicesTexts, SeatPriceAndSeatDates) {
    // No state at all gives the usual price of 99. A state whose price can't be used gives no
    // price instead, which the card shows as the trial, so the two cases must stay apart.
    EXPECT_EQ(extraSeatPrice(std::nullopt), 99);
    // A price counts when it is a positive whole number in ASCII digits, with spaces around it
    // ignored. Zero, empty, fractional, negative and Arabic-Indic values all give none.
    for (const auto& [price, expected] :
         std::vector<std::pair<const char*, std::optional<qint64>>>{{"149", 149},
                                                                    {" 149 ", 149},
                                                                    {"0", std::nullopt},
                                                                    {"", std::nullopt},
                                                                    {"99.50", std::nullopt},
                                                                    {"-5", std::nullopt},
                                                                    {"١٤٩", std::nullopt}}) {
        usermanager::DeviceLimitState state;
        state.set_extra_seat_price_rub(price);
        EXPECT_EQ(extraSeatPrice(state), expected) << price;
    }

    const AppLocalizations& l = english();
    // With no grace end set, the text falls back to the seat's own end in March; once the grace
    // end is set, its April date is shown instead.
    auto grace = seat("s", kMarch5, true);
    grace.set_in_grace(true);
    EXPECT_EQ(DevicesScreenState::seatDescription(grace, l),
              "Payment needed, grace until 05.03.2027");
    grace.set_grace_expires_at_unix(kApril9);
    EXPECT_EQ(DevicesScreenState::seatDescription(grace, l),
              "Payment needed, grace until 09.04.2027");
    // A time of zero gives an empty date rather than one in 1970, which leaves the text ending in
    // a space.
    EXPECT_EQ(DevicesScreenState::seatDescription(seat("s", 0, true), l), "Extra seat renews on ");
    // Canceled wins over the renewal flag, which is still on for this seat.
    EXPECT_EQ(DevicesScreenState::seatDescription(seat("s", kApril9, true, true), l),
              "Seat canceled, active until 09.04.2027");
    EXPECT_EQ(DevicesScreenState::seatDescription(
                  seat("s", kMarch5, true), lookupAppLocalizations(AppLocale::language("zh"))),
              "额外名额将在 05.03.2027 续费");
}

constexpr uint64_t kGiB = 1073741824ULL;

// Credited and gift gigabytes are separate amounts: 50 with a gift of 5 is shown as 50 GB plus a 5
// GB gift, not as 55.
TrafficPackageOffer offer(const char* id, const char* name, const char* nameEn, uint64_t gb,
                          uint64_t gift, int64_t price, bool enabled) {
    TrafficPackageOffer entry;
    entry.packageId = id;
    entry.displayName = name;
    entry.displayNameEn = nameEn;
    entry.creditedGb = gb;
    entry.giftGb = gift;
    entry.priceRub = price;
    entry.purchaseEnabled = enabled;
    return entry;
}

TEST(TrafficTexts, BarShareAndPackageNames) {
    // The share is the balance divided by the larger of the total and used plus balance. With 3
    // used and 1 left and no total it is 1/4; with 1 and 1 and a total of 8 it is 1/8. When all
    // are zero the result is 0, not a division by zero.
    struct Row {
        uint64_t used, balance, total;
        double fraction;
    };
    for (const Row& row :
         {Row{0, 0, 0, 0.0}, Row{3 * kGiB, kGiB, 0, 0.25}, Row{kGiB, kGiB, 8 * kGiB, 0.125},
          Row{0, 5 * kGiB, 0, 1.0}, Row{0, 0, 4 * kGiB, 0.0}}) {
        TrafficQuotaState traffic;
        traffic.usedBytes = row.used;
        traffic.balanceBytes = row.balance;
        traffic.totalBytes = row.total;
        EXPECT_DOUBLE_EQ(trafficAvailableFraction(traffic), row.fraction)
            << row.used << " " << row.balance << " " << row.total;
    }
    // An English locale takes the English name and a Russian one the other. A blank name gives way
    // to the one that is filled, and the package id is the last resort. Names are trimmed, and the
    // locale may use a dash or an underscore.
    struct Name {
        const char* name;
        const char* nameEn;
        const char* locale;
        const char* shown;
    };
    for (const Name& row :
         {Name{"Пакет", " Pack ", "en_US", "Pack"}, Name{" Пакет ", "   ", "en", "Пакет"},
          Name{"Пакет", "Pack", "ru-RU", "Пакет"}, Name{"  ", " Pack", "ar", "Pack"},
          Name{"", "", "en", "pkg-10"}})
        EXPECT_EQ(trafficPackageDisplayName(offer("pkg-10", row.name, row.nameEn, 10, 0, 30, true),
                                            row.locale),
                  row.shown)
            << row.locale << " " << row.name;
}

// The widgets as the program shows them: in a navigator under an English scope.
class DevicesTrafficTest : public AccountScreenTest, protected NavigatorWindow {
protected:
    void SetUp() override {
        // Ends here when the base setup fails, so no window is shown over a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(AccountScreenTest::SetUp());
        showWindow(700, 1000, clock);
    }
    // Pushes the screen and keeps the running push in the fixture. Answers the screen should load
    // must be queued before this call. The top-up callback just counts, so no further screen
    // opens.
    DevicesScreen* openDevices() {
        DevicesScreenDependencies deps;
        deps.session = session.get();
        deps.billing = billing.get();
        deps.openTopUp = [this] { ++topUps; };
        auto* devices = new DevicesScreen(deps);
        shown.push_back(start(navigator->push(devices)));
        pump();
        return devices;
    }
    // Gives the first visible match or null, so callers assert on it before use when it may be
    // missing. A null name, as in the search for the checkout sheet, matches widgets of the type
    // under any name.
    template <class T>
    T* find(const QString& name) const {
        for (T* widget : window.findChildren<T*>(name))
            if (widget->isVisible()) return widget;
        return nullptr;
    }
    // The shown label: a rebuilt card's old content lingers hidden until it is deleted.
    QString text(const QString& name) const {
        for (auto* label : window.findChildren<QLabel*>(name))
            if (label->isVisible()) return label->text();
        // Names the missing label, so a failed comparison says what was not found, and an absent
        // label can't pass for an empty one.
        return QString("<missing %1>").arg(name);
    }
    // Collects the two label types in separate passes, so the order follows the widgets within one
    // type but not across both.
    QStringList texts(const QString& name) const {
        QStringList all;
        for (auto* label : window.findChildren<QLabel*>(name))
            if (label->isVisible()) all << label->text();
        for (auto* label : window.findChildren<ui::LineLimitedLabel*>(name))
            if (label->isVisible()) all << label->text();
        return all;
    }
    QList<QPushButton*> visibleButtons(const QString& name) const {
        QList<QPushButton*> all;
        for (auto* button : window.findChildren<QPushButton*>(name))
            if (button->isVisible()) all << button;
        return all;
    }
    void pump() {
        // Never satisfied, so it runs the event loop for the whole 30 ms. That gives rebuilds,
        // layouts and deferred deletions time to happen before widgets are read.
        spinUntil([] { return false; }, 30);
    }

    // Holds the results of the pushes still running, since a push ends when its screen is popped.
    std::vector<std::shared_ptr<zavro::testing::Captured<QVariant>>> shown;
    int topUps = 0;
};

TEST_F(DevicesTrafficTest, DevicesCardListsTheAccountAndRemovesAnotherDevice) {
    authorise();
    backend.enqueue(kListDevices, listed(deviceState("149")));
    openDevices();
    // The state reaches the session first and the card is rebuilt after it, which is why a pump
    // follows before any text is read.
    ASSERT_TRUE(spinUntil([&] { return session->deviceLimitState().has_value(); }));
    pump();
    EXPECT_EQ(text("devices_count"), "2/3");
    EXPECT_EQ(text("devices_used_seats"), "2/3");
    EXPECT_EQ(text("devices_description"),
              "2 devices are included. One extra seat for 31 days costs 149 ₽.");
    EXPECT_EQ(texts("device_name"), QStringList({"Desk PC", "Unknown device"}));
    EXPECT_EQ(texts("device_platform"), QStringList({"Windows 11"}));
    EXPECT_EQ(text("device_current"), "This device");
    EXPECT_EQ(texts("extra_seat_text"), QStringList({"Extra seat renews on 05.03.2027",
                                                     "Seat canceled, active until 09.04.2027",
                                                     "Extra seat renews on 05.03.2027"}));
    // Only the renewing seat can be cancelled, only the other device removed.
    EXPECT_EQ(visibleButtons("seat_cancel").size(), 1);
    ASSERT_EQ(visibleButtons("device_remove").size(), 1);
    // The price of 149 is usable, so the card offers the add button and not the locked note.
    ASSERT_TRUE(find<QPushButton>("devices_add_seat"));
    EXPECT_TRUE(find<QPushButton>("devices_add_seat")->isEnabled());
    EXPECT_FALSE(find<QWidget>("profile_devices_extra_seat_locked"));
    EXPECT_FALSE(find<QWidget>("SeatBalanceWarning"));

    // A refusal keeps the list and says why.
    usermanager::RemoveAccountDeviceResponse refused;
    // The success flag is left at its default of false, which makes this a refusal with its own
    // code and message.
    refused.set_error_code("device_not_found");
    refused.set_message("No such device");
    backend.enqueue(kRemoveDevice, Answer::message(refused));
    visibleButtons("device_remove")[0]->click();
    ASSERT_TRUE(spinUntil([&] { return snacks->isShowing(); }));
    // Goes through the same mapping as the program, so the check holds when the wording changes
    // but fails if the code or message is lost on the way.
    EXPECT_EQ(snacks->currentText(), signInResponseErrorText("device_not_found", "No such device"));
    EXPECT_EQ(texts("device_name").size(), 2);

    // A removal that goes through shows its answer, then the reload.
    usermanager::RemoveAccountDeviceResponse removed;
    removed.set_success(true);
    *removed.mutable_device_limit_state() = deviceState("149", false);
    backend.enqueue(kRemoveDevice, Answer::message(removed));
    // Both answers are queued before the click because the reload follows the removal without
    // another step from the test.
    backend.enqueue(kListDevices, listed(deviceState("149", false)));
    pump();
    // Looked up again instead of kept from the first click, as a rebuilt card replaces its
    // buttons.
    visibleButtons("device_remove")[0]->click();
    // One list call came from opening the screen; the second is the reload after the removal. The
    // refused attempt added none.
    ASSERT_TRUE(spinUntil([&] { return callCount(kListDevices) == 2; }));
    pump();
    EXPECT_EQ(texts("device_name"), QStringList({"Desk PC"}));
    EXPECT_EQ(text("devices_count"), "1/3");
    ASSERT_EQ(backend.calls(kRemoveDevice).size(), 2u);
    navigator->pop();
}

TEST_F(DevicesTrafficTest, DevicesCardBeforeAnyStateAndOnTheTrial) {
    // Tokens but no signed-in status yet: nothing loads, and the card offers the usual seat.
    signedIn();
    // The rest relies on this status: an authorized session would load the list and replace the
    // defaults checked here.
    ASSERT_NE(session->status(), AuthGateStatus::authorized);
    openDevices();
    // With no state the card shows no devices and a limit of 2, and the add button carries the
    // usual price of 99.
    EXPECT_EQ(text("devices_count"), "0/2");
    EXPECT_EQ(text("devices_description"),
              "2 devices are included. One extra seat for 31 days costs 99 ₽.");
    ASSERT_TRUE(find<QPushButton>("devices_add_seat"));
    EXPECT_TRUE(find<QPushButton>("devices_add_seat")->isEnabled());

    // Each of these gives no usable price, which the card takes as the trial plan. The state goes
    // straight into the session, so no backend answer is needed.
    for (const char* price : {"0", "", "99.50"}) {
        usermanager::DeviceLimitState state = deviceState(price);
        // The balance warning is independent of the trial note; both must show together.
        state.set_extra_seat_balance_attention_required(true);
        session->setDeviceLimitState(state);
        pump();
        EXPECT_EQ(text("devices_description"), "Extra devices are unavailable on the trial plan.")
            << price;
        // The lock is drawn, not a glyph; the note wraps instead of being cut off.
        EXPECT_EQ(text("profile_devices_extra_seat_locked_text"),
                  "Buy a full subscription to add a seat");
        const QLabel* note = find<QLabel>("profile_devices_extra_seat_locked_text");
        // A wrapped label asks for more height at a smaller width. If its real height were below
        // that, the last lines would be cut off.
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << price;
        EXPECT_TRUE(visibleButtons("devices_add_seat").isEmpty()) << price;
        EXPECT_TRUE(find<QWidget>("SeatBalanceWarning"));
    }
    // Neither opening the screen nor setting the state by hand asked the backend for the list.
    EXPECT_EQ(callCount(kListDevices), 0u);
    navigator->pop();
}

TEST_F(DevicesTrafficTest, AnUnpaidSeatOpensTheTopUpAndTheCheckoutSaysWhy) {
    authorise();
    quietBackend();
    // The checkout sheet opened below asks for the payment methods, so their answers must be ready
    // before the click.
    answerPaymentMethods();
    backend.enqueue(kListDevices, listed(deviceState("149")));
    DevicesScreen* devices = openDevices();
    ASSERT_TRUE(spinUntil([&] { return session->deviceLimitState().has_value(); }));
    pump();
    find<QPushButton>("devices_add_seat")->click();
    CheckoutSheet* sheet = nullptr;
    // The predicate also stores the sheet it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(spinUntil([&] { return (sheet = find<CheckoutSheet>({})) != nullptr; }));
    pump();
    // The add button's busy state must not last while the sheet is open.
    EXPECT_FALSE(devices->state().seatBusy());
    // The sheet gets the price from the loaded state, 149, not the usual 99.
    EXPECT_EQ(sheet->state().inputs().presetAmount, "149");
    // Seats are never paid by card.
    EXPECT_FALSE(find<QPushButton>("payment_method_card"));

    usermanager::PurchaseExtraDeviceSeatResponse unpaid;
    // The purchase is refused for lack of funds. The sheet must then do two things: call the
    // top-up callback once and stay open with the reason.
    unpaid.set_insufficient_funds(true);
    unpaid.set_error_code("insufficient_funds");
    backend.enqueue(kBuySeat, Answer::message(unpaid));
    find<QPushButton>("subscription_pay_balance")->click();
    ASSERT_TRUE(spinUntil([&] { return find<QLabel>("checkout_error_text") != nullptr; }));
    EXPECT_EQ(topUps, 1);
    EXPECT_EQ(text("checkout_error_text"), "Not enough balance on the account.");

    // Closing the sheet reloads the list.
    const size_t before = callCount(kListDevices);
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return callCount(kListDevices) == before + 1; }));
    // The first pop closed the sheet; this one closes the devices screen beneath it.
    navigator->pop();
}

TEST_F(DevicesTrafficTest, TrafficPanelReadsTheQuotaAndOffersPackages) {
    // Exactly 1 GB still counts as less than 1 GB left, and one byte more turns the status to
    // available although the figure reads 1.0 GB both times. The exceeded flag wins over any
    // balance: 200 GB still reads as ended. Large figures drop the decimal.
    struct Row {
        uint64_t balance;
        bool exceeded;
        const char* status;
        const char* available;
    };
    for (const Row& row :
         {Row{0, false, "Traffic ended", "0 GB"}, Row{kGiB, false, "Less than 1 GB left", "1.0 GB"},
          Row{kGiB + 1, false, "1.0 GB available", "1.0 GB"},
          Row{200 * kGiB, true, "Traffic ended", "200 GB"}}) {
        TrafficPanelInputs inputs;
        inputs.traffic.balanceBytes = row.balance;
        inputs.traffic.quotaLimitExceeded = row.exceeded;
        inputs.traffic.usedBytes = 3 * kGiB;
        TrafficPanel panel(inputs);
        // This panel stands alone, outside the window, so it is given the English texts itself,
        // before it is shown.
        AppLocalizations::setScope(&panel, english());
        panel.show();
        EXPECT_EQ(panel.findChild<QLabel*>("traffic_status")->text(), row.status) << row.balance;
        // Figures carry a left-to-right mark for right-to-left pages.
        EXPECT_EQ(panel.findChild<ui::LineLimitedLabel*>("traffic_available")->text(),
                  QChar(0x200E) + QString(row.available) + QChar(0x200E));
        EXPECT_FALSE(panel.findChild<QWidget*>("TrafficPackageRow"));
    }

    // Used over the larger total; the switch and the packages call back.
    QList<bool> toggles;
    QStringList bought;
    TrafficPanelInputs inputs;
    // With no total set, the figure is used out of used plus balance: 3 of 3 + 1, shown as 3.0 /
    // 4.0 GB.
    inputs.traffic.usedBytes = 3 * kGiB;
    inputs.traffic.balanceBytes = kGiB;
    inputs.traffic.autoTopUpEnabled = true;
    inputs.traffic.packages = {offer("p-1", "Десять", "Ten", 10, 0, 30, true),
                               offer("p-2", "Пятьдесят", "Fifty", 50, 5, 120, false)};
    inputs.onToggleAutoTopUp = [&](bool on) { toggles << on; };
    inputs.onBuyPackage = [&](TrafficPackageOffer chosen) { bought << chosen.packageId; };
    // A child of the window, because the lookup by name searches only there.
    auto* panel = new TrafficPanel(inputs, &window);
    panel->show();
    EXPECT_EQ(panel->findChild<ui::LineLimitedLabel*>("traffic_used")->text(),
              QChar(0x200E) + QString("3.0 / 4.0 GB") + QChar(0x200E));
    EXPECT_EQ(text("traffic_auto_top_up_text"), "When GB ends, Zavro buys 1 GB for 3 ₽.");
    QStringList details;
    for (auto* label : panel->findChildren<ui::LineLimitedLabel*>("traffic_package_detail"))
        details << label->text();
    // Names and amounts with a Latin unit carry marks that keep their order on Arabic pages.
    const QChar lrm(0x200E);
    // The marks enclose just the amount with its Latin unit; the gift part follows outside them.
    EXPECT_EQ(details, QStringList({lrm + QString("10 GB") + lrm,
                                    lrm + QString("50 GB") + lrm + " · +5 GB gift"}));
    QStringList names;
    for (auto* label : panel->findChildren<ui::LineLimitedLabel*>("traffic_package_name"))
        names << label->text();
    EXPECT_EQ(names, QStringList({lrm + QString("Ten") + lrm, lrm + QString("Fifty") + lrm}));
    const auto buttons = panel->findChildren<QPushButton*>("traffic_package_buy");
    // Fatal, since the checks below index both buttons. The package that can't be bought keeps its
    // row with a disabled button.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons[0]->isEnabled());
    EXPECT_FALSE(buttons[1]->isEnabled());
    buttons[0]->click();
    EXPECT_EQ(bought, QStringList({"p-1"}));
    panel->findChild<QCheckBox*>("traffic_auto_top_up_switch")->click();
    // The switch started on, so the click reports false.
    EXPECT_EQ(toggles, QList<bool>({false}));
    // The window outlives this test's locals, while the panel's callbacks refer to them, so the
    // panel is removed by hand.
    delete panel;

    // While a change is in progress the switch is replaced by a busy mark, so it can't be toggled
    // a second time.
    inputs.autoTopUpBusy = true;
    inputs.traffic.autoTopUpEnabled = false;
    TrafficPanel busy(inputs);
    busy.show();
    EXPECT_FALSE(busy.findChild<QCheckBox*>());
    EXPECT_TRUE(busy.findChild<QWidget*>("traffic_auto_top_up_busy"));
    EXPECT_EQ(busy.findChild<QLabel*>("traffic_auto_top_up_text")->text(),
              "Zavro 5G pauses when GB ends.");
}

TEST_F(DevicesTrafficTest, ProfileShowsTheTrafficPanelAndItsActionsReachTheBackend) {
    authorise();
    quietBackend();
    answerPaymentMethods();
    auto* profile = new ProfileScreen(profileDeps());
    shown.push_back(start(navigator->push(profile)));
    pump();
    // No traffic data: no panel.
    EXPECT_FALSE(find<QWidget>("TrafficPanel"));

    TrafficQuotaState traffic;
    traffic.routeMode = "ZAVRO_5G";
    traffic.balanceBytes = 2 * kGiB;
    traffic.packages = {offer("p-1", "Десять", "Ten", 10, 0, 30, true)};
    // The profile is already open, so the panel has to appear from the session's change alone.
    session->setTraffic(traffic);
    pump();
    ASSERT_TRUE(find<QWidget>("TrafficPanel"));
    EXPECT_EQ(text("traffic_status"), "2.0 GB available");

    const std::string setTopUp = rpcDescriptor(Rpc::SetTrafficAutoTopUp).path;
    usermanager::SetTrafficAutoTopUpResponse switched;
    switched.set_success(true);
    // Auto top-up is off in the traffic set above, so the click asks to turn it on and this answer
    // confirms it. The panel's text changes with the answer.
    switched.set_traffic_auto_topup_enabled(true);
    backend.enqueue(setTopUp, Answer::message(switched));
    find<QCheckBox>("traffic_auto_top_up_switch")->click();
    ASSERT_TRUE(spinUntil([&] { return snacks->isShowing(); }));
    EXPECT_EQ(snacks->currentText(), "Traffic auto top-up enabled.");
    ASSERT_EQ(backend.calls(setTopUp).size(), 1u);
    pump();
    EXPECT_EQ(text("traffic_auto_top_up_text"), "When GB ends, Zavro buys 1 GB for 3 ₽.");

    find<QPushButton>("traffic_package_buy")->click();
    CheckoutSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = find<CheckoutSheet>({})) != nullptr; }));
    // Fatal, as the next line reads through the optional package.
    ASSERT_TRUE(sheet->state().inputs().trafficPackage);
    EXPECT_EQ(sheet->state().inputs().trafficPackage->packageId, "p-1");
    // Lets the billing loads started for the checkout finish before its sheet is closed.
    ASSERT_TRUE(settleBillingPreloads());
    // Closes the checkout; the second pop closes the profile beneath it.
    navigator->pop();
    pump();
    navigator->pop();
}

}  // namespace
