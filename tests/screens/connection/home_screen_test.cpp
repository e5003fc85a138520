/*
 * Drives the home shell with synthesized mouse and key events and checks the widgets' texts,
 * geometry and visibility, the shared state behind them and what reached the settings store. The
 * fixture puts the shell into a navigator over the base class's fakes; a test finds a widget by
 * object name, clicks it, calls pump() so that events and coroutines can run, and then asserts.
 * Dialogs and sheets appear as navigator routes on top of the home, so route counts tell whether
 * one is open. Other tests render widgets to images and compare them with a freshly made widget,
 * or measure where pixels were drawn.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCheckBox>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/connection/app_picker_sheet.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/bypass_editor_sheet.h"
#include "app/screens/connection/connect_panel.h"
#include "app/screens/connection/home_screen.h"
#include "app/screens/connection/locations_panel.h"
#include "tests/screens/connection/home_fakes.h"

namespace zavro::screens_test {
namespace {

// The home shell as the root shows it: inside a navigator, under a language scope, with a snack
// bar host, offscreen.
class HomeScreenTest : public HomeStateTest {
protected:
    // The base class is set up first, since dependencies() and the clock are used right after. The
    // language scope is set before the shell exists because the tests compare English texts, and
    // the window is shown before the first pump(), since isVisible() is false for any widget in a
    // window that is not shown.
    void SetUp() override {
        HomeStateTest::SetUp();
        window.resize(530, 900);
        AppLocalizations::setScope(&window, lookupAppLocalizations(AppLocale::language("en")));
        navigator = new ui::Navigator(&window);
        navigator->setGeometry(window.rect());
        snacks = new ui::SnackBarHost(&window, clock);
        HomeShellDependencies deps;
        deps.screen = dependencies();
        // Counts the attempt and then fails. The co_return after the throw never runs, but it
        // makes the lambda a coroutine: the exception is kept in the returned task and surfaces
        // where that is awaited. Without it the lambda would be an ordinary function and throw
        // straight into its caller.
        deps.refreshBilling = [this]() -> QCoro::Task<void> {
            ++billingRefreshes;
            throw std::runtime_error("offline");
            co_return;
        };
        shell = new HomeShell(std::move(deps));
        navigator->setHome(shell);
        // Borrowed from the shell's home screen, so it is the same object as home()->state() and
        // is valid only as long as the shell is.
        subject = &shell->homeScreen()->state();
        window.show();
        pump();
        // The start's reads of the stored panel values land before a test changes them.
        testing::awaitTask(SettingsStore::instance().loadAppBypassMode());
        pump();
    }

    // The navigator's geometry is set by hand here as in SetUp(), so a bare window.resize() would
    // leave the home at its old width. The height stays 900; pump() lets the new layout settle
    // before geometry is read.
    void resize(int width) {
        window.resize(width, 900);
        navigator->setGeometry(window.rect());
        pump();
    }
    HomeScreen* home() const { return shell->homeScreen(); }
    // A button of the dialog on top.
    QPushButton* dialogButton(const char* name) const {
        // Needs at least one open route: with none, the index would be -1. A name that the top
        // route does not hold gives nullptr.
        return navigator->routeContent(navigator->routeCount() - 1)
            ->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Searches the whole window at any depth, open sheets included, and gives nullptr when no
    // object has both the name and the type T. Hidden widgets are found too, so finding one says
    // nothing about its visibility.
    template <class T>
    T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    // Held by value and parent of the navigator and the snack bar host, which is why nothing here
    // deletes them. As a member of the derived class it is destroyed before whatever the base
    // class holds, so the widgets go before the fakes they use.
    QWidget window;
    ui::Navigator* navigator = nullptr;
    ui::SnackBarHost* snacks = nullptr;
    HomeShell* shell = nullptr;
    int billingRefreshes = 0;
};

TEST_F(HomeScreenTest, PanelsSitSideBySideFrom760AndStackBelow) {
    EXPECT_EQ(billingRefreshes, 1);  // its failure stays quiet
    struct Case {
        int window;
        int screenWidth;
        bool wide;
    };
    // The narrow layout is capped at 530 and the wide one at 960, and the screen is centred in
    // what is left. At 759 the margin is (759 - 530) / 2 = 114 in whole pixels; at 1200 it is 120;
    // at 760 and 400 the screen fills the window. The cases alternate between wide and narrow, so
    // each one also switches the layout of the same live screen.
    for (const Case& c : {Case{760, 760, true}, Case{759, 530, false}, Case{1200, 960, true},
                          Case{400, 400, false}}) {
        resize(c.window);
        EXPECT_EQ(home()->width(), c.screenWidth) << c.window;
        EXPECT_EQ(home()->x(), (c.window - c.screenWidth) / 2) << c.window;
        EXPECT_EQ(home()->isWide(), c.wide) << c.window;
        const QRect connect = home()->connectPanel()->geometry();
        const QRect locations = home()->locationsPanel()->geometry();
        if (c.wide) {
            EXPECT_EQ(connect.top(), locations.top());
            EXPECT_NE(connect.left(), locations.left());
        } else {
            EXPECT_GT(locations.top(), connect.top());
        }
    }
}

TEST_F(HomeScreenTest, ConnectButtonShrinksWhileBusyAndPingShowsOnlyConnected) {
    auto* button = home()->connectPanel()->connectButton();
    auto* ping = find<PingPill>("home_ping_pill");
    // Both the server and its latency are dereferenced for the pill's text near the end, so the
    // test stops here if the fakes did not provide them.
    ASSERT_TRUE(f().selectedServer && f().selectedServer->latencyMs);
    EXPECT_FALSE(ping->isVisible());  // a measured latency alone shows no pill here
    EXPECT_TRUE(button->isEnabled());
    // A press let go outside the button, or another mouse button, starts nothing.
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-5, -5));
    QTest::mouseClick(button, Qt::RightButton);
    pump();
    EXPECT_EQ(vpn.calls.count("connect"), 0);

    QTest::mouseClick(button, Qt::LeftButton);
    pump();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->pulsing());
    EXPECT_EQ(find<QLabel>("home_headline")->text(), "Connecting...");
    // The shrink is a 180 ms animation on real time, not on the fake clock, so the test really
    // waits; 260 ms leaves 80 ms to spare before the final scale of 0.97 is compared.
    QTest::qWait(260);
    EXPECT_DOUBLE_EQ(button->drawScale(), 0.97);
    QTest::mouseClick(button, Qt::LeftButton);  // ignored while busy
    pump();
    EXPECT_EQ(vpn.calls.count("connect"), 1);

    // The connect is stepped to its end first, then the service's stream reports the connection,
    // and the look is checked only after pump() has let the screen react to both.
    ASSERT_TRUE(stepUntilConnected());
    emit vpn.connectedStream(true);
    pump();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(ping->isVisible());
    EXPECT_EQ(ping->text(), QString("%1 ms").arg(*f().selectedServer->latencyMs));
    EXPECT_TRUE(find<QPushButton>("home_disconnect_button")->isVisible());
    EXPECT_TRUE(find<QWidget>("home_speed_row")->isVisible());
}

// The panel's own painting, without its children.
QImage backgroundOf(QWidget* panel) {
    QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags drop the default DrawChildren and DrawWindowBackground, so only the
    // panel's own paint event draws. Over the transparent fill, the pixels outside rounded corners
    // stay transparent and a difference in the corners shows up in the comparison.
    panel->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The connect panel paints its background once for a state and a size, and again when either
// changes, as a panel made in the new state paints it.
TEST_F(HomeScreenTest, ConnectPanelBackgroundFollowsItsStateAndSize) {
    // Paints the reference picture: a new panel over the same state has nothing left from an
    // earlier look. It copies the live panel's size at the moment of the call, so call it after
    // resizing. The wide flag is passed by hand because this panel sits in no screen that would
    // set it.
    const auto freshOf = [&](bool wide) {
        ConnectPanel fresh(*subject, &window);
        fresh.resize(home()->connectPanel()->size());
        fresh.refresh(wide);
        return backgroundOf(&fresh);
    };
    ConnectPanel* panel = home()->connectPanel();
    const QImage idle = backgroundOf(panel);
    // The field is written directly and no refresh() or pump() follows, so the panel has to notice
    // the new state by the time it paints. The check against the idle picture makes sure that the
    // state really changes the background; otherwise a stale picture could pass.
    subject->fields().busy = true;  // connecting: another gradient
    const QImage connecting = backgroundOf(panel);
    EXPECT_NE(connecting, idle);
    EXPECT_EQ(connecting, freshOf(false));
    resize(760);  // side by side: another size and rounded corners
    ASSERT_TRUE(home()->isWide());
    EXPECT_EQ(backgroundOf(panel), freshOf(true));
    // The size is the same as in the previous picture, so here the state alone has to bring about
    // the new background.
    subject->fields().busy = false;
    EXPECT_EQ(backgroundOf(panel), freshOf(true));
}

// A connect's click draws the connecting look's background while the checks wait; the look then
// shows what a panel made connecting paints.
TEST_F(HomeScreenTest, ConnectPanelBackgroundDrawnAheadOfTheConnectingLook) {
    ConnectPanel* panel = home()->connectPanel();
    const QImage idle = backgroundOf(panel);
    QTest::mouseClick(panel->connectButton(), Qt::LeftButton);
    pump();
    ASSERT_TRUE(subject->flags().connectingShown());
    // Made only once the connecting look is on, so this panel has never painted the idle one and
    // serves as the reference.
    ConnectPanel fresh(*subject, &window);
    fresh.resize(panel->size());
    fresh.refresh(false);
    const QImage connecting = backgroundOf(panel);
    EXPECT_NE(connecting, idle);
    EXPECT_EQ(connecting, backgroundOf(&fresh));
}

// The button's glow and circle come from layers drawn once per look and scale. Its animations
// are held so that two renders see the same frame; the mark at the centre follows the clock, so
// only the pixels around it are compared.
class ConnectButtonLayers : public ::testing::Test {
protected:
    // Picks an animation out of the button's children by its properties and returns the first
    // match, or nullptr. The helpers below rely on these being distinct: the pulse is the one that
    // loops forever (-1), the scale lasts 180 ms and the mark's fade 220 ms. Changing a duration
    // in the button means changing it here too.
    static QVariantAnimation* animation(ConnectButton& button, bool (*which)(QVariantAnimation*)) {
        for (auto* candidate : button.findChildren<QVariantAnimation*>())
            if (which(candidate)) return candidate;
        return nullptr;
    }
    static QVariantAnimation* pulse(ConnectButton& b) {
        return animation(b, [](QVariantAnimation* a) { return a->loopCount() == -1; });
    }
    static QVariantAnimation* scale(ConnectButton& b) {
        return animation(b, [](QVariantAnimation* a) { return a->duration() == 180; });
    }
    static QVariantAnimation* markFade(ConnectButton& b) {
        return animation(b, [](QVariantAnimation* a) { return a->duration() == 220; });
    }
    // Ends the scale and fade animations and holds the pulse at `pulseMs`.
    static void settle(ConnectButton& button, int pulseMs) {
        // Setting the current time to the full duration puts a finite animation on its end value,
        // and stops it if it was running. The pulse has no end, so it is moved to a chosen time
        // and paused instead; two buttons settled at the same pulseMs then show their rings in the
        // same phase.
        for (QVariantAnimation* finite : {scale(button), markFade(button)}) {
            ASSERT_NE(finite, nullptr);
            finite->setCurrentTime(finite->duration());
        }
        QVariantAnimation* rings = pulse(button);
        ASSERT_NE(rings, nullptr);
        rings->setCurrentTime(pulseMs);
        rings->pause();
    }
    static QImage outsideTheMark(ConnectButton& button) {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        // An opaque backdrop, so that translucent parts of the button blend with a known colour
        // and a change in their opacity changes the pixels.
        image.fill(QColor(0x1E3A8A));
        button.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Blacks out a 110 by 110 square around the centre, starting 55 pixels up and left of it,
        // so the clock-driven mark gives the same pixels in every picture.
        painter.fillRect(QRect(QPoint(), QSize(110, 110)).translated(button.rect().center() -
                                                                      QPoint(55, 55)),
                         Qt::black);
        return image;
    }
};

// While the scale animates the glow and circle are drawn in place; held at the same scale, the
// same frame comes from the layers, at each scale it is held at. The idle look (translucent,
// no glow) and the connecting one (opaque, glowing).
TEST_F(ConnectButtonLayers, GiveTheSamePixelsAsDrawingInPlace) {
    for (const bool connecting : {true, false}) {
        SCOPED_TRACE(connecting ? "connecting" : "idle");
        ConnectButton button;
        // As the calls in the next test show, the first flag is connected, the second connecting
        // and the last enabled. With the last one false even the idle look shrinks, which gives
        // both looks a scale animation to stop halfway.
        button.setFlags(false, connecting, false, false);  // busy: shrinks
        settle(button, 700);
        QVariantAnimation* shrinking = scale(button);
        // Restarted after settle() had run it to its end, so it passes through the scales between
        // 1.0 and 0.97 again.
        shrinking->start();
        for (const int ms : {90, 150}) {
            // 90 and 150 ms both lie inside the 180 ms run, and the strict bounds confirm that the
            // scale is really between its ends. The picture is taken while the animation counts as
            // running, then again after pause(). No event loop runs in between, so the frame is
            // the same and only the way it is drawn differs. resume() makes the next time a
            // running one again.
            shrinking->setCurrentTime(ms);
            ASSERT_LT(button.drawScale(), 1.0);
            ASSERT_GT(button.drawScale(), 0.97);
            const QImage inPlace = outsideTheMark(button);
            shrinking->pause();
            EXPECT_EQ(outsideTheMark(button), inPlace) << ms;
            shrinking->resume();
        }
    }
}

// A button that drew its layers while connecting draws each later look as a new one does: the
// connected look while still busy (the same scale), then at full size.
TEST_F(ConnectButtonLayers, FollowTheLookAndTheScale) {
    ConnectButton button;
    button.setFlags(false, true, false, false);
    settle(button, 700);
    // This first picture makes the button draw its connecting layers, the ones that must not
    // reappear in the looks below.
    QImage previous = outsideTheMark(button);
    // With enabled false the button is connected but still shrunk, so only the look differs from
    // the layers it holds. With enabled true the look stays connected and the scale returns to
    // full size. Each step therefore changes one thing that the layers depend on.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "connected" : "connected, still busy");
        button.setFlags(true, false, false, enabled);
        settle(button, 700);
        ConnectButton fresh;
        fresh.setFlags(true, false, false, enabled);
        settle(fresh, 700);
        // Pictures at different scales could not match, so a wrong scale ends the test here
        // instead of showing up as a confusing pixel difference.
        ASSERT_EQ(button.drawScale(), fresh.drawScale());
        const QImage now = outsideTheMark(button);
        // Guards the comparison below: if the new look equalled the old one, a button still
        // showing old layers would also match the fresh one.
        EXPECT_NE(now, previous);
        EXPECT_EQ(now, outsideTheMark(fresh));
        previous = now;
    }
}

TEST_F(HomeScreenTest, TheCardOpensThePickerOnlyWhileDisconnected) {
    auto* card = find<QWidget>("home_location_card");
    EXPECT_EQ(home()->locationsPanel()->cardMode(), "card");
    EXPECT_EQ(find<QLabel>("home_locations_count")->text(), "Locations: 2");

    QTest::mouseClick(card, Qt::LeftButton);
    pump();
    ASSERT_EQ(navigator->routeCount(), 1);
    EXPECT_TRUE(f().locationPickerOpen);
    auto* sheet = qobject_cast<LocationPickerSheet*>(navigator->routeContent(0));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rowCount(), 2);
    // The current server's row comes up selected. A click on the other row is enough to choose: it
    // closes the sheet, clears the open flag and makes the server with id 2 the selected one, with
    // no separate confirmation.
    EXPECT_TRUE(sheet->row(0)->selected());
    QTest::mouseClick(sheet->row(1), Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_FALSE(f().locationPickerOpen);
    EXPECT_EQ(f().selectedServer->id, 2);

    // The same click on the same card opened the picker above, so a route count of 0 now comes
    // from the connection and not from a click that missed.
    emit vpn.connectedStream(true);
    pump();
    QTest::mouseClick(card, Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
}

// A location without chips keeps its mode label right under its name, on the card and in the
// picker's rows: the flag tile is taller than the two lines, and they must not share the rest.
TEST_F(HomeScreenTest, ALocationsModeLabelStaysUnderItsName) {
    // From the name's last line to the mode label's top edge (the name draws from its top).
    const auto gap = [](const QWidget* name, const QWidget* mode) {
        // Uses the height that the name's text needs at its width, not the widget's own height, so
        // spare room given to the name by a layout counts as gap. Global coordinates are used
        // because the two labels may have different parents. For example, a name at y 100 whose
        // text needs 20 pixels and a mode label at y 122 give a gap of 2, which passes the limit
        // of 4.
        const int nameBottom = name->heightForWidth(name->width());
        return mode->mapToGlobal(QPoint(0, 0)).y() - name->mapToGlobal(QPoint(0, nameBottom)).y();
    };
    auto* card = find<QWidget>("home_location_card");
    QWidget* cardMode = nullptr;
    // The card's mode label is recognised by its text, so this depends on the fake server's mode
    // reading "Standard" in English.
    for (auto* label : card->findChildren<QLabel*>())
        if (label->text() == "Standard") cardMode = label;
    ASSERT_NE(cardMode, nullptr);
    EXPECT_LE(gap(find<QWidget>("home_location_card_name"), cardMode), 4);

    QTest::mouseClick(card, Qt::LeftButton);
    pump();
    auto* sheet = qobject_cast<LocationPickerSheet*>(navigator->routeContent(0));
    ASSERT_NE(sheet, nullptr);
    for (int i = 0; i < sheet->rowCount(); ++i) {
        const auto lines = sheet->row(i)->findChildren<ui::LineLimitedLabel*>();
        // The size is checked first because the labels are then told apart by position: the name
        // comes first, the mode second.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1]->text(), "Standard");
        EXPECT_LE(gap(lines[0], lines[1]), 4) << "row " << i;
    }
}

TEST_F(HomeScreenTest, ConsentDialogAnswersThroughTheNavigator) {
    auto& state = home()->state();
    // The dialog's coroutine is started and not awaited, since it finishes only when the dialog is
    // answered and the test itself has to do that. done is checked before the value is read.
    // Popping the route without an answer counts as a refusal: the result is false, the same as a
    // "no", and not an empty value.
    auto dismissed = testing::start(state.showHelperConsentDialog());
    pump();
    ASSERT_EQ(navigator->routeCount(), 1);
    navigator->pop();  // an outside tap closes with nothing
    pump();
    ASSERT_TRUE(dismissed->done);
    EXPECT_FALSE(dismissed->value.value());

    auto accepted = testing::start(state.showHelperConsentDialog());
    pump();
    QTest::mouseClick(dialogButton("home_helper_consent_continue"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(accepted->done);
    EXPECT_TRUE(accepted->value.value());

    // Unlike the consent dialog's continue button, this dialog's OK answers false: it closes the
    // message without agreeing to anything.
    auto restore = testing::start(state.showVpnConflictDialog("route via utun3"));
    pump();
    QTest::mouseClick(dialogButton("home_vpn_conflict_ok"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(restore->done);
    EXPECT_FALSE(restore->value.value());
}

TEST_F(HomeScreenTest, TrafficBadgeFollowsTheQuotaAndTheSelectedServer) {
    auto* badge = find<TrafficBadge>("home_traffic_badge");
    EXPECT_FALSE(badge->isVisible());  // no traffic data, no badge
    const qint64 gib = 1073741824LL;
    struct Case {
        qint64 balance;
        bool selectedOverQuota;
        const char* text;
    };
    // The balance is shown in binary gigabytes, so 15 * 1073741824 bytes read "15 GB", while a
    // single one already reads "Low GB". In the last case the selected server is over its quota,
    // and that wins over a balance of 100.
    for (const Case& c : {Case{gib, false, "Low GB"}, Case{15 * gib, false, "15 GB"},
                          Case{100 * gib, true, "Traffic ended"}}) {
        session.quota.balanceBytes = static_cast<uint64_t>(c.balance);
        // A reference into the state, so the flag is changed on the server that the badge looks
        // at. Both inputs are set before trafficChanged() is emitted, because the signal carries
        // no values and the badge is expected to read them when it arrives.
        auto& selected = home()->state().fields().selectedServer;
        selected->quotaLimitExceeded = c.selectedOverQuota;
        emit session.trafficChanged();
        pump();
        EXPECT_TRUE(badge->isVisible());
        EXPECT_EQ(badge->text(), c.text);
    }
}

TEST_F(HomeScreenTest, MessagesReachTheSnackBarAndTheBanner) {
    auto& state = home()->state();
    // No pump() stands between the calls and the checks, so both messages have to be in place as
    // soon as the call returns. The snack bar text is held by the window's host, the banner text
    // by the home screen.
    state.showSnackMessage("Could not load locations. Try again later.");
    EXPECT_EQ(snacks->currentText(), "Could not load locations. Try again later.");
    state.showWarningBanner("Connection dropped. Zavro is restoring protection.");
    EXPECT_EQ(home()->bannerText(), "Connection dropped. Zavro is restoring protection.");
    QTest::mouseClick(find<QPushButton>("home_warning_banner_ok"), Qt::LeftButton);
    EXPECT_EQ(home()->bannerText(), "");
}

// Runs in two halves: while disconnected it picks a country and an app mode, then it connects and
// repeats the taps. The values chosen in the first half are what the last checks expect to find
// untouched.
TEST_F(HomeScreenTest, AppsPanelLocksWhileConnectedButItsCardsStillOpen) {
    auto* section = find<AppsWebsitesSection>("apps_panel");
    ASSERT_NE(section, nullptr);
    auto* direct = section->directCard();
    EXPECT_EQ(direct->summary(), "Local services are protected");
    QTest::mouseClick(direct->header(), Qt::LeftButton);
    QTest::mouseClick(section->appsCard()->header(), Qt::LeftButton);
    pump();
    EXPECT_TRUE(direct->isExpanded());
    EXPECT_TRUE(subject->panelFields().vpnByAppExpanded);

    auto* ru = find<BypassCountryChip>("bypass_country_ru");
    // One tap has to reach four places: the stored field, the chip, the card's summary and the
    // countries' subtitle.
    QTest::mouseClick(ru, Qt::LeftButton);
    pump();
    EXPECT_EQ(subject->panelFields().bypassCountries, QStringList{"ru"});
    EXPECT_TRUE(ru->selected());
    EXPECT_EQ(direct->summary(), "Direct: RU");
    EXPECT_EQ(find<ui::LineLimitedLabel>("apps_panel_countries_subtitle")->text(), "Direct: RU");

    // Off: no mode choice, the picker refused; a tap on the tile turns it on.
    auto* choose = find<QPushButton>("apps_panel_choose_apps");
    EXPECT_FALSE(choose->isEnabled());
    auto* tile = find<AppRoutingSwitchTile>("apps_panel_app_switch_tile");
    // Clicks near the tile's corner instead of the default centre, so it is the tile that is
    // tapped and not the switch on it. Turning routing on starts in the bypass mode; the "only
    // these apps" mode has to be chosen afterwards.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, 8));
    pump();
    EXPECT_EQ(subject->panelFields().appBypassMode, AppBypassMode::bypassSelected);
    QTest::qWait(260);
    EXPECT_TRUE(find<QWidget>("apps_panel_mode_bypass")->isVisible());
    EXPECT_TRUE(choose->isEnabled());
    EXPECT_EQ(section->appsCard()->summary(), "Mode: everything except selected");
    QTest::mouseClick(find<QWidget>("apps_panel_mode_vpn_only"), Qt::LeftButton);
    pump();
    EXPECT_EQ(subject->panelFields().appBypassMode, AppBypassMode::vpnOnlySelected);
    EXPECT_EQ(find<QLabel>("apps_panel_hint")->text(), "Add apps that should work through VPN.");

    emit vpn.connectedStream(true);
    pump();
    auto* configure = find<QPushButton>("apps_panel_configure");
    EXPECT_FALSE(configure->isEnabled());
    EXPECT_EQ(configure->text(), "Changes are available after disconnecting");
    EXPECT_FALSE(choose->isEnabled());
    EXPECT_FALSE(find<QWidget>("apps_panel_mode_bypass")->isEnabled());
    QTest::mouseClick(ru, Qt::LeftButton);
    // The locked switch reads as disabled and says why a tap changes nothing.
    auto* toggle = find<RoutingSwitch>("apps_panel_app_switch");
    EXPECT_TRUE(toggle->locked());
    // Emptied first, so that the text read below can only come from this tap.
    snacks->clear();
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, 8));
    pump();
    EXPECT_EQ(snacks->currentText(), "Disconnect to change app rules.");
    // The snack bar already shows the message from the tile's tap, so its text could not tell
    // whether this second tap did anything; the signal count can.
    QSignalSpy switchTaps(toggle, &RoutingSwitch::lockedTap);  // the switch itself says the same
    QTest::mouseClick(toggle, Qt::LeftButton);
    pump();
    EXPECT_EQ(switchTaps.count(), 1);
    EXPECT_EQ(subject->panelFields().bypassCountries, QStringList{"ru"});
    EXPECT_EQ(subject->panelFields().appBypassMode, AppBypassMode::vpnOnlySelected);
    // Only the settings are locked: a header still folds its card while connected.
    QTest::mouseClick(direct->header(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(direct->isExpanded());
}

TEST_F(HomeScreenTest, PickedAppsBecomeTilesAndTheRemoveButtonDropsThem) {
    // Routing is switched on through the panel's state and not by a tap, since the picker's button
    // is disabled while it is off. It starts in the bypass mode, hence the sheet's title about the
    // regular connection.
    testing::awaitTask(subject->appsPanel().setAppRoutingEnabled(true));
    pump();
    auto* section = find<AppsWebsitesSection>("apps_panel");
    QTest::mouseClick(find<QPushButton>("apps_panel_choose_apps"), Qt::LeftButton);
    pump();
    ASSERT_EQ(navigator->routeCount(), 1);
    auto* sheet = qobject_cast<AppPickerSheet*>(navigator->routeContent(0));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), "Apps on regular connection");
    ASSERT_EQ(sheet->rowCount(), 2);
    QTest::mouseClick(sheet->row(1), Qt::LeftButton);
    // The box and the rest of the row toggle the same tick, so one click on each cancels out. Only
    // row 1 stays ticked, and the count reads "1 selected".
    QTest::mouseClick(sheet->row(0)->checkBox(), Qt::LeftButton);
    QTest::mouseClick(sheet->row(0), Qt::LeftButton);  // ticked, then unticked
    pump();
    EXPECT_TRUE(sheet->row(1)->ticked());
    EXPECT_FALSE(sheet->row(0)->ticked());
    EXPECT_EQ(sheet->countText(), "1 selected");
    // A ticked box shows a white tick on its red fill; an unticked one shows none.
    const auto whitePixels = [](QWidget* box) {
        // Counts nearly white pixels, with a lightness above 250 out of 255. The ticked box needs
        // only more than 6, which leaves room for smoothed edges, while the unticked one must have
        // none, so its frame and fill may not be white either.
        const QImage image = box->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).lightness() > 250) ++count;
        return count;
    };
    EXPECT_GT(whitePixels(sheet->row(1)->checkBox()), 6);
    EXPECT_EQ(whitePixels(sheet->row(0)->checkBox()), 0);
    QTest::mouseClick(sheet->findChild<QPushButton*>("app_picker_apply"), Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_EQ(subject->panelFields().excludedApps, QStringList{kBetaApp});
    // Read back from the store as well, because the panel's field alone would not show that the
    // choice outlives the session.
    EXPECT_EQ(testing::awaitTask(SettingsStore::instance().loadExcludedApps()),
              QStringList{kBetaApp});
    ASSERT_EQ(section->selectedTileCount(), 1);
    EXPECT_EQ(section->selectedTile(0)->name(), "Beta");
    // isVisibleTo() asks whether the hint itself is hidden within the section, whatever is hidden
    // further up; isVisible() would also be false for a hidden parent.
    EXPECT_FALSE(find<QLabel>("apps_panel_hint")->isVisibleTo(section));

    // Closing the picker another way changes nothing.
    QTest::mouseClick(find<QPushButton>("apps_panel_choose_apps"), Qt::LeftButton);
    pump();
    ASSERT_EQ(navigator->routeCount(), 1);
    auto* again = qobject_cast<AppPickerSheet*>(navigator->routeContent(0));
    // Reset clears only the sheet's own draft. Closing without Apply drops that draft, so the list
    // still holds the one app picked before.
    QTest::mouseClick(again->findChild<QPushButton*>("app_picker_reset"), Qt::LeftButton);
    QTest::mouseClick(again->findChild<QToolButton*>("app_picker_close"), Qt::LeftButton);
    pump();
    EXPECT_EQ(subject->panelFields().excludedApps, QStringList{kBetaApp});

    // Removing a tile takes effect at once, without a sheet or an Apply step.
    QTest::mouseClick(section->selectedTile(0)->removeButton(), Qt::LeftButton);
    pump();
    EXPECT_TRUE(subject->panelFields().excludedApps.isEmpty());
    EXPECT_EQ(section->selectedTileCount(), 0);
}

TEST_F(HomeScreenTest, PickerSearchesOnceTypingPausesAndCountsWhatIsListed) {
    std::vector<InstalledApp> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(installedApp(QStringLiteral("C:\\Apps\\app%1.exe").arg(i),
                                    QStringLiteral("App %1").arg(i)));
    QStringList queries;
    AppPickerSources sources;
    // Records each request as "page:query" and answers at once with a single app. The list is
    // captured by reference, so the sheet may not fetch after this test's locals are gone.
    sources.fetchPage = [&](int page, QString query) -> QCoro::Task<InstalledAppsPage> {
        queries << QStringLiteral("%1:%2").arg(page).arg(query);
        co_return InstalledAppsPage{{installedApp("C:\\tel.exe", "Tel")}, 1, 100, 1};
    };
    sources.loadIcon = [](InstalledApp) -> QCoro::Task<std::optional<QByteArray>> {
        co_return std::nullopt;
    };
    // Puts the search delay on the fake clock, which lets the test move to the exact millisecond
    // without waiting.
    sources.timers = &clock;
    // The page lists 100 apps of 250, which gives the "100/250" and the button for loading more.
    // The one preselected path is not among the listed apps and still counts as selected, before
    // the search and after it.
    auto* sheet = new AppPickerSheet(InstalledAppsPage{many, 1, 100, 250}, {"C:\\Old\\x.exe"},
                                     AppBypassMode::vpnOnlySelected, std::move(sources));
    auto result = testing::start(navigator->showBottomSheet(sheet, {}));
    pump();
    EXPECT_EQ(sheet->titleText(), "Apps through VPN");
    EXPECT_EQ(sheet->countText(), "1 selected - 100/250");
    EXPECT_TRUE(sheet->findChild<QPushButton*>("app_picker_load_more")->isVisibleTo(sheet));

    // Three keys must end in one request, sent 320 ms after the last of them: nothing at 319 ms,
    // then "1:tel" one millisecond later, starting again from page 1. The answer lists its whole
    // total, so the count drops the "listed/total" part.
    QTest::keyClicks(sheet->searchField(), "tel");
    step(319ms);
    EXPECT_TRUE(queries.isEmpty());
    step(1ms);
    EXPECT_EQ(queries, QStringList{"1:tel"});
    EXPECT_EQ(sheet->rowCount(), 1);
    EXPECT_EQ(sheet->countText(), "1 selected");
    // Closing without Apply hands back a null result, although the sheet had a selection.
    navigator->pop();
    pump();
    ASSERT_TRUE(result->done);
    EXPECT_TRUE(result->value->isNull());
}

TEST_F(HomeScreenTest, TheExceptionsSheetStoresOnlyWhatSaveReturns) {
    auto* section = find<AppsWebsitesSection>("apps_panel");
    QTest::mouseClick(section->directCard()->header(), Qt::LeftButton);
    pump();
    // Gives nullptr when the tap opened nothing, left more than one route or opened another kind
    // of sheet, so callers assert on it before use.
    auto open = [&]() -> BypassEditorSheet* {
        QTest::mouseClick(find<QPushButton>("apps_panel_configure"), Qt::LeftButton);
        pump();
        return navigator->routeCount() == 1
                   ? qobject_cast<BypassEditorSheet*>(navigator->routeContent(0))
                   : nullptr;
    };
    // Leaves a draft with one service, one country and two domains. The two clicks on "ai" cancel
    // out. Commas and semicolons both separate domains, and "A.com" repeats "a.com" when case is
    // ignored, so "a.com, A.com;b.org" becomes a.com and b.org.
    auto edit = [&](BypassEditorSheet* sheet) {
        QTest::mouseClick(sheet->serviceTile("telegram"), Qt::LeftButton);
        QTest::mouseClick(sheet->serviceTile("ai"), Qt::LeftButton);
        QTest::mouseClick(sheet->serviceTile("ai"), Qt::LeftButton);
        QTest::mouseClick(sheet->countries()->chip("cn"), Qt::LeftButton);
        sheet->domainsField()->setPlainText("a.com, A.com;b.org");
    };
    BypassEditorSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    // At the window's width the tiles fill rows of three, each tall enough for its subtitle.
    const QStringList services{"telegram", "instagram", "ai", "banking", "yandex"};
    QuickServiceTile* first = sheet->serviceTile("telegram");
    QuickServiceTile* third = sheet->serviceTile("ai");
    EXPECT_EQ(third->y(), first->y());
    // QRect::right() is left + width - 1, so a tile that reaches its parent's right edge ends at
    // the parent's width minus 1. Together with the equal y this shows that the third tile closes
    // the first row.
    EXPECT_EQ(third->geometry().right(), third->parentWidget()->width() - 1);
    for (const QString& id : services) {
        QuickServiceTile* tile = sheet->serviceTile(id);
        EXPECT_GE(tile->height(), tile->heightForWidth(tile->width())) << id.toStdString();
    }
    edit(sheet);
    EXPECT_TRUE(sheet->serviceTile("telegram")->selected());
    EXPECT_FALSE(sheet->serviceTile("ai")->selected());
    // The same edits as in the saving round below are thrown away here, so the card's summary must
    // not move.
    QTest::mouseClick(sheet->findChild<QPushButton*>("bypass_editor_cancel"), Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_EQ(section->directCard()->summary(), "Local services are protected");

    sheet = open();
    ASSERT_NE(sheet, nullptr);
    edit(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>("bypass_editor_save"), Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
    // A reference and not a copy: the wait below polls it until the save has reached the live
    // fields.
    const AppsPanelFields& p = subject->panelFields();
    // The panel shows the draft once its four preferences are stored.
    testing::spinUntil([&] { return !p.bypassCountries.isEmpty(); });
    EXPECT_EQ(p.bypassServiceIds, QStringList{"telegram"});
    EXPECT_EQ(p.bypassCountries, QStringList{"cn"});
    EXPECT_EQ(p.bypassDomains, (QStringList{"a.com", "b.org"}));
    EXPECT_EQ(testing::awaitTask(SettingsStore::instance().loadBypassDomains()),
              (QStringList{"a.com", "b.org"}));
    EXPECT_EQ(section->directCard()->summary(), "Direct: Telegram · CN · 2 domains");

    // Opened again, it starts from what was saved.
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->draft().domains, (QStringList{"a.com", "b.org"}));
    EXPECT_TRUE(sheet->countries()->chip("cn")->selected());
    navigator->pop();
    pump();
}

// Where text is drawn in a picture of a rule field (away from its rounded edges).
QRect inkIn(const QImage& image) {
    // Takes one pixel near the bottom centre as the background, so the text must not reach down
    // there. Ink is whatever differs from it by more than 40 in lightness, which skips faint
    // smoothing. The result is the smallest rectangle around the ink, and it stays empty when
    // nothing is drawn.
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 4);
    QRect ink;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 12; x < image.width() - 12; ++x) {
            if (std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 40)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// The field as the window last showed it (a grab would repaint it whole).
QImage shownOnScreen(QWidget* field) {
    // grabWindow() takes an area relative to the window, so the field's corner is mapped to the
    // window and not to the screen.
    const QPoint origin = field->mapTo(field->window(), QPoint(0, 0));
    return field->screen()
        ->grabWindow(field->window()->winId(), origin.x(), origin.y(), field->width(),
                     field->height())
        .toImage();
}

TEST_F(HomeScreenTest, RuleHintsStartWhereTypedRulesDoInARightToLeftLayout) {
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    window.setLayoutDirection(Qt::RightToLeft);
    // The layout direction belongs to the whole application. The guard puts it back even when an
    // ASSERT leaves the test early; otherwise later tests would run mirrored.
    auto restore = qScopeGuard([&] {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        window.setLayoutDirection(Qt::LeftToRight);
    });
    auto* section = find<AppsWebsitesSection>("apps_panel");
    QTest::mouseClick(section->directCard()->header(), Qt::LeftButton);
    pump();
    QTest::mouseClick(find<QPushButton>("apps_panel_configure"), Qt::LeftButton);
    pump();
    auto* sheet = qobject_cast<BypassEditorSheet*>(navigator->routeContent(0));
    ASSERT_NE(sheet, nullptr);
    for (QPlainTextEdit* field : {sheet->domainsField(), sheet->ipField()}) {
        SCOPED_TRACE(field->objectName().toStdString());
        ASSERT_TRUE(field->document()->isEmpty());
        // Measures the hint while the field is empty, then real text in the same field, and clears
        // it again. The left edges may differ by 2 pixels, as different first letters do, and the
        // hint must end in the left half: rules read left to right even on a mirrored page.
        const QRect hint = inkIn(field->grab().toImage());
        ASSERT_FALSE(hint.isEmpty()) << "no hint drawn";
        field->setPlainText(QStringLiteral("example.com"));
        const QRect typed = inkIn(field->grab().toImage());
        field->clear();
        EXPECT_LE(std::abs(hint.left() - typed.left()), 2);
        EXPECT_LT(hint.right(), field->width() / 2);
    }
    // Typing one line takes the whole three-line hint away, not only the edited line.
    QPlainTextEdit* field = sheet->domainsField();
    field->setFocus();
    // The sheet's slide-in repaints it whole until it ends.
    testing::spinUntil([] { return false; }, 800);
    // What remains may be at most one and a half lines high. With a line spacing of 16 the limit
    // is 24: one typed line fits, but a leftover second line of the hint would stretch the ink
    // beyond it.
    QTest::keyClicks(field, QStringLiteral("a.io"));
    pump();
    EXPECT_LT(inkIn(shownOnScreen(field)).height(), field->fontMetrics().lineSpacing() * 3 / 2);
    navigator->pop();
    pump();
}

// The knob sits at the trailing end when on, so a right-to-left page mirrors it.
TEST(RoutingSwitchLook, TheKnobFollowsTheReadingDirection) {
    const struct {
        Qt::LayoutDirection direction;
        bool value;
        bool knobAtRight;
    } cases[] = {
        {Qt::LeftToRight, true, true},
        {Qt::LeftToRight, false, false},
        {Qt::RightToLeft, true, false},
        {Qt::RightToLeft, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.direction << " " << c.value);
        RoutingSwitch toggle;
        toggle.setLayoutDirection(c.direction);
        // The picture is taken straight after this, with no wait, so the knob has to be at its
        // final place already.
        toggle.setValue(c.value, false);
        toggle.resize(toggle.sizeHint());
        const QImage image = toggle.grab().toImage();
        const int middle = image.height() / 2;
        // Both samples lie 11 pixels in from their edge, since the last column is width - 1: in a
        // switch 44 wide they are columns 32 and 11. Checking both sides shows that the knob is on
        // one and that the track on the other is not white.
        const bool whiteRight = QColor(image.pixel(image.width() - 12, middle)) == Qt::white;
        const bool whiteLeft = QColor(image.pixel(11, middle)) == Qt::white;
        EXPECT_EQ(whiteRight, c.knobAtRight);
        EXPECT_EQ(whiteLeft, !c.knobAtRight);
    }
}

}  // namespace
}  // namespace zavro::screens_test
