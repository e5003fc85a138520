#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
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
    void SetUp() override {
        HomeStateTest::SetUp();
        window.resize(530, 900);
        AppLocalizations::setScope(&window, lookupAppLocalizations(AppLocale::language("en")));
        navigator = new ui::Navigator(&window);
        navigator->setGeometry(window.rect());
        snacks = new ui::SnackBarHost(&window, clock);
        HomeShellDependencies deps;
        deps.screen = dependencies();
        deps.refreshBilling = [this]() -> QCoro::Task<void> {
            ++billingRefreshes;
            throw std::runtime_error("offline");
            co_return;
        };
        shell = new HomeShell(std::move(deps));
        navigator->setHome(shell);
        subject = &shell->homeScreen()->state();
        window.show();
        pump();
    }

    void resize(int width) {
        window.resize(width, 900);
        navigator->setGeometry(window.rect());
        pump();
    }
    HomeScreen* home() const { return shell->homeScreen(); }
    // A button of the dialog on top.
    QPushButton* dialogButton(const char* name) const {
        return navigator->routeContent(navigator->routeCount() - 1)
            ->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    template <class T>
    T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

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
    ASSERT_TRUE(f().selectedServer && f().selectedServer->latencyMs);
    EXPECT_FALSE(ping->isVisible());  // a measured latency alone shows no pill here
    EXPECT_TRUE(button->isEnabled());

    QTest::mouseClick(button, Qt::LeftButton);
    pump();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->pulsing());
    EXPECT_EQ(find<QLabel>("home_headline")->text(), "Connecting...");
    QTest::qWait(260);
    EXPECT_DOUBLE_EQ(button->drawScale(), 0.97);
    QTest::mouseClick(button, Qt::LeftButton);  // ignored while busy
    pump();
    EXPECT_EQ(vpn.calls.count("connect"), 1);

    for (int i = 0; i < 10 && !f().connected; ++i) step(100ms);
    emit vpn.connectedStream(true);
    pump();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(ping->isVisible());
    EXPECT_EQ(ping->text(), QString("%1 ms").arg(*f().selectedServer->latencyMs));
    EXPECT_TRUE(find<QPushButton>("home_disconnect_button")->isVisible());
    EXPECT_TRUE(find<QWidget>("home_speed_row")->isVisible());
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
    EXPECT_TRUE(sheet->row(0)->selected());
    QTest::mouseClick(sheet->row(1), Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_FALSE(f().locationPickerOpen);
    EXPECT_EQ(f().selectedServer->id, 2);

    emit vpn.connectedStream(true);
    pump();
    QTest::mouseClick(card, Qt::LeftButton);
    pump();
    EXPECT_EQ(navigator->routeCount(), 0);
}

TEST_F(HomeScreenTest, ConsentDialogAnswersThroughTheNavigator) {
    auto& state = home()->state();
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
    for (const Case& c : {Case{gib, false, "Low GB"}, Case{15 * gib, false, "15 GB"},
                          Case{100 * gib, true, "Traffic ended"}}) {
        session.quota.balanceBytes = static_cast<uint64_t>(c.balance);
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
    state.showSnackMessage("Could not load locations. Try again later.");
    EXPECT_EQ(snacks->currentText(), "Could not load locations. Try again later.");
    state.showWarningBanner("Connection dropped. Zavro is restoring protection.");
    EXPECT_EQ(home()->bannerText(), "Connection dropped. Zavro is restoring protection.");
    QTest::mouseClick(find<QPushButton>("home_warning_banner_ok"), Qt::LeftButton);
    EXPECT_EQ(home()->bannerText(), "");
}

}  // namespace
}  // namespace zavro::screens_test
