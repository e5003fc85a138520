/*
 * Drives the app's root through startup, language changes, tray actions, exit, and session and
 * version changes, with recording fakes for the window, tray and VPN and a clock moved by hand.
 * Tests that read the tray menu by index first advance the clock by one second, because the tray
 * is not up before then. Results are read back from the fakes' call lists, the log and the live
 * widgets. Coroutines are either run to their end with QCoro::waitFor or held in a variable while
 * a gate or an open page keeps them suspended. One test works without the fixture and checks how
 * the VPN port follows the home's location choice.
 */
#include <QMenu>
#include <QTest>

#include <stdexcept>

#include "app/core/app_localizations.h"
#include "app/core/ui/navigator.h"
#include "app/screens/connection/client_version_gate.h"
#include "app/shell/windows_vpn_port.h"
#include "app/vpn/home_location_selection.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fake_method_channel.h"

namespace zavro {
namespace {

using testing::ShellFixture;
using namespace std::chrono_literals;

using RootTimeline = ShellFixture;

// The clock stops one millisecond short of each deadline and then crosses it, so a timer that is
// early or late fails: 499 + 1 gives the maintenance at 500 ms, and another 499 + 1 gives the tray
// at 1000 ms.
TEST_F(RootTimeline, TrayStartsAfterOneSecondAndMaintenanceAfterHalfASecond) {
    start();
    EXPECT_TRUE(log.contains("✅ ZavroVpnApp initState completed"));
    EXPECT_TRUE(window.preventClose);  // the desktop window set-up ran at once
    clock.advance(499ms);
    EXPECT_TRUE(vpn.calls().isEmpty());
    clock.advance(1ms);
    // The list comparison also fixes the order: cleanup comes first and prewarm follows it.
    EXPECT_EQ(vpn.calls(), (QStringList{"startupCleanup", "prewarm"}));
    ASSERT_TRUE(vpn.lastPrewarmConfig());
    EXPECT_EQ(*vpn.lastPrewarmConfig(), shell::placeholderXrayConfig());
    clock.advance(499ms);
    EXPECT_EQ(tray.created, 0);
    EXPECT_FALSE(trayController().isInitialized());
    clock.advance(1ms);
    EXPECT_TRUE(log.contains("🔔 Starting system tray initialization..."));
    EXPECT_TRUE(trayController().isInitialized());
    EXPECT_EQ(tray.menu.size(), 11u);
}

// The fake records a call even when it is set to fail, so cleanup is in the list while prewarm is
// not. The exception is not swallowed by the maintenance step; it ends up in the platform error
// log.
TEST_F(RootTimeline, FailedCleanupSkipsPrewarmAndReachesPlatformErrorHook) {
    vpn.failNext("startupCleanup",
                 std::make_exception_ptr(std::runtime_error("netsh exited with 1")));
    start();
    clock.advance(500ms);
    EXPECT_EQ(vpn.calls(), QStringList{"startupCleanup"});
    EXPECT_TRUE(log.contains("🚨 Platform Error: netsh exited with 1"));
}

TEST_F(RootTimeline, RootTornDownDuringTheCleanupStartsNoPrewarm) {
    start();
    ui::Completer<bool> gate;
    // The gate suspends the cleanup inside the VPN fake. The lambda holds a copy of the completer,
    // and completing the local one releases that copy too.
    vpn.setGate([gate]() -> QCoro::Task<void> { co_await gate; });
    clock.advance(500ms);
    // The root is destroyed while its maintenance coroutine is still suspended. Once released, the
    // coroutine has to notice that the root is gone and stop before prewarm.
    app.reset();
    gate.complete(true);
    EXPECT_EQ(vpn.calls(), QStringList{"startupCleanup"});
}

TEST_F(RootTimeline, ActiveSessionAtStartMakesBothMaintenanceStepsSkip) {
    // Published before start(), so the session is already active when the maintenance timer fires
    // at 500 ms. Both steps are still requested and each is recorded as skipped.
    vpn.publish(true);
    start();
    clock.advance(500ms);
    EXPECT_EQ(vpn.calls(), (QStringList{"startupCleanup:skipped", "prewarm:skipped"}));
    EXPECT_TRUE(
        log.contains("🪟 Startup cleanup skipped: Windows VPN session is already active"));
}

TEST_F(RootTimeline, EveryConnectionEventRebuildsTheTrayOnceItExists) {
    start();
    vpn.publish(false);  // before the tray is up: nothing to rebuild
    EXPECT_EQ(trayController().rebuildCount(), 0);
    clock.advance(1s);
    // Bringing the tray up may rebuild the menu itself, so the later checks count from here and
    // not from zero.
    const int afterInit = trayController().rebuildCount();
    vpn.publish(false);
    vpn.publish(false);  // unchanged value still rebuilds
    EXPECT_EQ(trayController().rebuildCount(), afterInit + 2);
    vpn.publish(true);
    EXPECT_EQ(tray.menu[0].text, "Status: Connected");
}

// Hiding on close must not depend on the tray: even with no icon created, a close request hides
// the window and does not destroy it.
TEST_F(RootTimeline, TrayInitFailureStillHidesOnClose) {
    tray.failCreate = true;
    start();
    clock.advance(1s);
    EXPECT_FALSE(trayController().isInitialized());
    window.visible = true;
    window.requestClose();
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.destroyed);
}

// The throw comes early enough that prevent-close is never turned on and no maintenance is
// scheduled, which is why the VPN call list is still empty after a full second. The navigator and
// the sign-in page exist all the same, so the user still gets a window with content.
TEST_F(RootTimeline, InitStateFailureSkipsLaterStepsButTheShellStillBuilds) {
    auto deps = dependencies();
    deps.makeTray = []() -> std::unique_ptr<TrayPlatform> {
        throw std::runtime_error("tray plugin missing");
    };
    app = std::make_unique<ZavroVpnApp>(deps);
    EXPECT_TRUE(log.contains("🚨 Error in initState: tray plugin missing"));
    EXPECT_FALSE(log.contains("✅ ZavroVpnApp initState completed"));
    clock.advance(1s);
    EXPECT_TRUE(vpn.calls().isEmpty());
    EXPECT_FALSE(window.preventClose);
    ASSERT_TRUE(app->navigator());
    EXPECT_TRUE(app->findChild<testing::SignInStandIn*>());
}

using RootLocale = ShellFixture;

TEST_F(RootLocale, TitleFollowsStoredLocale) {
    const std::pair<const char*, const char*> cases[] = {
        {"ru", "Завро VPN"}, {"zh", "Zavro VPN"}, {"en", "Zavro VPN"}, {"ar", "Zavro VPN"}};
    for (const auto& [code, title] : cases) {
        setLocale(code);
        start();
        EXPECT_EQ(state().appTitle(), QString::fromUtf8(title)) << code;
        EXPECT_EQ(app->property("appTitle").toString(), QString::fromUtf8(title)) << code;
        // Each language needs a new root, since this test is about the locale read at start and
        // not about a live change.
        app.reset();
    }
}

TEST_F(RootLocale, UnsupportedSystemLanguagesFallBackToEnglish) {
    setPlatformLocalesForTesting(
        QList<AppLocale>{AppLocale::language("de"), AppLocale::language("fr")});
    start();
    EXPECT_EQ(state().shellLocale().languageCode, "en");
    EXPECT_EQ(state().appTitle(), "Zavro VPN");
    clock.advance(1s);
    // The tray gets its labels from the same fallback, so it is checked along with the title.
    EXPECT_EQ(tray.menu[3].text, "Show window");
}

TEST_F(RootLocale, LanguageChangeRebuildsTrayAndShellAtOnce) {
    start();
    clock.advance(1s);
    auto* signIn = app->findChild<testing::SignInStandIn*>();
    ASSERT_TRUE(signIn);
    // Moves no time; it only lets work that is already due run before the title is read.
    clock.advance(0ms);
    EXPECT_EQ(signIn->signInTitle(), "Sign in");
    const int before = trayController().rebuildCount();
    // No clock step follows, so the tray, the sign-in page and the title must all have changed by
    // the time setLocale returns. The menu is rebuilt exactly once for the change.
    setLocale("ru");
    EXPECT_EQ(trayController().rebuildCount(), before + 1);
    EXPECT_EQ(tray.menu[0].text, "Статус: Отключено");
    EXPECT_EQ(tray.menu[10].text, "Выход");
    EXPECT_EQ(signIn->signInTitle(), "Вход");
    EXPECT_EQ(app->property("appTitle").toString(), "Завро VPN");
    setLocale("ar");
    EXPECT_EQ(app->layoutDirection(), Qt::RightToLeft);
    // Menus and dialogs that are windows of their own follow too.
    EXPECT_EQ(QMenu().layoutDirection(), Qt::RightToLeft);
    setLocale("en");
    // A menu without a parent takes the application-wide direction, so leaving Arabic has to reset
    // that as well as the root's own.
    EXPECT_EQ(QMenu().layoutDirection(), Qt::LeftToRight);
}

using TrayActions = ShellFixture;

// With no location selected, connect falls back to the id "germany". A connect while connected
// adds no VPN call but still rebuilds the menu once.
TEST_F(TrayActions, ConnectUsesSelectedLocationOrGermanyAndSkipsWhenConnected) {
    start();
    clock.advance(1s);
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::connect));
    EXPECT_EQ(vpn.calls().last(), "connectBuiltIn:germany");
    const int calls = vpn.calls().size();
    const int rebuilds = trayController().rebuildCount();
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::connect));
    EXPECT_EQ(vpn.calls().size(), calls);  // already connected: nothing queued
    EXPECT_EQ(trayController().rebuildCount(), rebuilds + 1);

    vpn.setSelectedLocation(shell::VpnLocation{"frankfurt", "Frankfurt", {}});
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::reconnect));
    // mid(calls) drops the entries recorded before the reconnect, leaving the disconnect and then
    // the new connect. The location's id goes to the VPN, while its display name goes to the menu.
    EXPECT_EQ(vpn.calls().mid(calls), (QStringList{"disconnect:user", "connectBuiltIn:frankfurt"}));
    EXPECT_EQ(tray.menu[1].text, "Location: Frankfurt");
}

TEST_F(TrayActions, LocationLineNamesTheLocationInTheShellsLanguage) {
    start();
    clock.advance(1s);
    vpn.setSelectedLocation(shell::VpnLocation{"germany", "Germany", "DE"});
    for (const char* code : {"zh", "ar", "en"}) {
        setLocale(code);
        const AppLocalizations& l10n = lookupAppLocalizations(AppLocale::language(code));
        // The expected text comes from the same label builder with the translated country name, so
        // the test holds no translations of its own.
        EXPECT_EQ(tray.menu[1].text,
                  buildTrayLabels(l10n, false, l10n.homeCountryGermany()).location)
            << code;
    }
    // A location without a translated country keeps its own name.
    vpn.setSelectedLocation(shell::VpnLocation{"7", "Atlantis Gaming", "XA"});
    // Publishing the unchanged state forces a rebuild, so the line is read from a freshly built
    // menu.
    vpn.publish(false);
    EXPECT_EQ(tray.menu[1].text, "Location: Atlantis Gaming");
}

TEST(WindowsVpnPortTest, TheTrayNamesTheHomesChoiceAndFollowsIt) {
    testing::FakeMethodChannel channel;
    WindowsVpnController controller(channel);
    shell::WindowsVpnPort port(controller);
    int changes = 0;
    QObject::connect(&port, &shell::VpnControllerPort::displayedLocationChanged,
                     [&] { ++changes; });
    EXPECT_FALSE(port.displayedLocation());  // nothing chosen, nothing connected

    ServerEntry gaming;
    gaming.id = 41;
    gaming.code = "DE";
    gaming.name = "Frankfurt Gaming";
    // The selection is a process-wide instance that the port watches; neither the port nor the
    // controller is told directly. The entry's code becomes the country code and its name the
    // display name.
    HomeLocationSelection::instance().setSelected(gaming);
    ASSERT_TRUE(port.displayedLocation());
    EXPECT_EQ(port.displayedLocation()->countryCode, "DE");
    EXPECT_EQ(port.displayedLocation()->displayName, "Frankfurt Gaming");
    EXPECT_EQ(changes, 1);
    HomeLocationSelection::instance().setSelected(gaming);  // a rebuild with the same choice
    EXPECT_EQ(changes, 1);

    // Also empties the shared instance, which outlives this test.
    HomeLocationSelection::instance().setSelected(std::nullopt);  // the home closed
    EXPECT_FALSE(port.displayedLocation());
    EXPECT_EQ(changes, 2);
}

TEST_F(TrayActions, FailedConnectIsLoggedAndMenuStillRebuilt) {
    start();
    clock.advance(1s);
    vpn.failNext("connectBuiltIn", std::make_exception_ptr(std::runtime_error("helper down")));
    const int rebuilds = trayController().rebuildCount();
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::connect));
    EXPECT_TRUE(log.contains("⚠️ Tray connect failed: helper down"));
    EXPECT_TRUE(log.contains("📍 Stack trace: "));
    EXPECT_FALSE(vpn.connected());
    // Only a lower bound is checked, so extra rebuilds during the attempt do not fail the test.
    EXPECT_GE(trayController().rebuildCount(), rebuilds + 1);
}

// The same failure path has two outlets: a snack bar while the window is visible, a tray message
// while it is hidden. The error text picks the wording: "core refused" gives the general message,
// "network timeout" the one about the connection.
TEST_F(TrayActions, FailedConnectIsShownInTheWindowOrFromTheIcon) {
    start();
    clock.advance(1s);
    ASSERT_TRUE(window.visible);
    vpn.failNext("connectBuiltIn", std::make_exception_ptr(std::runtime_error("core refused")));
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::connect));
    EXPECT_EQ(app->snackBars()->currentText(), "Could not connect. Try again.");
    EXPECT_TRUE(tray.messages.isEmpty());

    window.hide();  // closed to the tray
    vpn.failNext("connectBuiltIn", std::make_exception_ptr(std::runtime_error("network timeout")));
    QCoro::waitFor(trayController().handleAction(DesktopTrayMenuAction::connect));
    EXPECT_EQ(tray.messages,
              QStringList{"Zavro VPN: Network is unavailable. Check your connection and try again."});
}

TEST_F(TrayActions, SettingsPushesAPageAndRebuildsOnlyWhenItCloses) {
    start();
    clock.advance(1s);
    const int rebuilds = trayController().rebuildCount();
    // The task stays suspended until its page closes, so it is kept in a variable. Waiting for it
    // here would not return, because the pop comes later in this same function.
    auto first = trayController().handleAction(DesktopTrayMenuAction::settings);
    auto* navigator = app->navigator();
    ASSERT_EQ(navigator->routeCount(), 1);
    EXPECT_EQ(navigator->topContent()->objectName(), "settings_stand_in");
    EXPECT_EQ(tray.shownWindow, 1);
    EXPECT_EQ(trayController().rebuildCount(), rebuilds);
    vpn.publish(false);  // connection events still rebuild meanwhile
    EXPECT_EQ(trayController().rebuildCount(), rebuilds + 1);
    auto second = trayController().handleAction(DesktopTrayMenuAction::settings);
    EXPECT_EQ(navigator->routeCount(), 2);  // a second one on top
    navigator->pop();
    navigator->pop();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    // One rebuild from the published event and one for each of the two closed pages make three;
    // opening a page adds none.
    EXPECT_EQ(trayController().rebuildCount(), rebuilds + 3);
}

TEST_F(TrayActions, NavigationBeforeNavigatorIsReadyIsLogged) {
    // A state built without the app widget has no navigator. The navigation must log that and
    // finish, or waitFor would hang.
    ZavroVpnAppState bare(dependencies());
    QCoro::waitFor(bare.navigateFromTray([] { return new QWidget; }));
    EXPECT_TRUE(log.contains("⚠️ Tray navigation requested before navigator is ready"));
}

using ExitSequence = ShellFixture;

TEST_F(ExitSequence, RunsOnceInOrderWithPauseAfterShutdown) {
    start();
    clock.advance(1s);
    ui::Completer<bool> gate;
    vpn.setGate([gate]() -> QCoro::Task<void> { co_await gate; });
    auto first = state().quitFromTray();
    // The second request arrives while the gate still holds the first one inside the VPN shutdown.
    // The single "shutdownForExit" counted below shows that it did not start another.
    auto second = state().quitFromTray();  // chosen again while the first runs
    EXPECT_TRUE(state().exitInProgress());
    gate.complete(true);
    EXPECT_FALSE(window.destroyed);
    clock.advance(249ms);
    EXPECT_FALSE(window.destroyed);
    clock.advance(1ms);
    EXPECT_TRUE(window.destroyed);
    EXPECT_EQ(vpn.calls().count("shutdownForExit"), 1);
    EXPECT_TRUE(tray.destroyed);
    EXPECT_FALSE(trayController().isInitialized());
    // Cutting from the last "preventClose:off" leaves out the start-up operations and shows that
    // destroy comes right after it, with nothing following.
    const auto tail = window.ops.mid(window.ops.lastIndexOf("preventClose:off"));
    EXPECT_EQ(tail, (QStringList{"preventClose:off", "destroy"}));
    EXPECT_TRUE(log.contains("🚪 Tray exit selected; stopping VPN before app shutdown..."));
    const int rebuilds = trayController().rebuildCount();
    vpn.publish(false);
    EXPECT_EQ(trayController().rebuildCount(), rebuilds);  // no rebuild after exit
}

TEST_F(ExitSequence, FinishesWhenTheRootIsTornDownDuringTheShutdown) {
    start();
    clock.advance(1s);
    ui::Completer<bool> gate;
    vpn.setGate([gate]() -> QCoro::Task<void> { co_await gate; });
    auto quit = state().quitFromTray();
    app.reset();  // the root goes while the VPN stops; the sequence must not read it again
    gate.complete(true);
    clock.advance(250ms);
    // The window fake belongs to the fixture, so it can still be checked after the root is gone.
    EXPECT_TRUE(window.destroyed);
    QCoro::waitFor(std::move(quit));
}

TEST_F(ExitSequence, ShutdownFailureIsLoggedAndExitGoesOn) {
    start();
    clock.advance(1s);
    vpn.failNext("shutdownForExit", std::make_exception_ptr(std::runtime_error("pipe broken")));
    // Both steps before the destroy fail in the same run, and neither may keep the window from
    // being destroyed.
    window.failing.insert("preventClose:off");
    QCoro::waitFor(state().quitFromTray());
    // A request after the finished exit must return without a second shutdown, as the count below
    // confirms.
    QCoro::waitFor(state().quitFromTray());
    EXPECT_TRUE(log.contains("⚠️ VPN shutdown before quit failed: pipe broken"));
    EXPECT_TRUE(
        log.contains("⚠️ Could not disable prevent-close behavior: cannot preventClose:off"));
    EXPECT_TRUE(window.destroyed);  // without the 250 ms pause
    EXPECT_EQ(vpn.calls().count("shutdownForExit"), 1);
}

TEST_F(ExitSequence, CloseHidesWhileRunning) {
    start();
    window.visible = true;
    window.requestClose();
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.destroyed);
    // An exception from hide has to be caught in the close handler and logged.
    window.failing.insert("hide");
    window.requestClose();
    EXPECT_TRUE(log.contains("⚠️ Window close handling failed: cannot hide"));
}

using RootHome = ShellFixture;

// The navigator's home is the version gate, and the sign-in page sits inside it. The session
// status changes the page within sign-in, while the policy changes the gate's mode: "child", then
// "banner" for a soft update, then "gate" when blocked.
TEST_F(RootHome, HomeIsVersionGateOverSignInFollowingSessionStatus) {
    start();
    auto* gate = app->findChild<ClientVersionGate*>();
    ASSERT_TRUE(gate);
    EXPECT_EQ(app->navigator()->home(), gate);
    EXPECT_EQ(policyFetches, 1);  // the gate's forced refresh
    EXPECT_EQ(&app->versionPolicy(), &policy);
    auto* signIn = app->findChild<testing::SignInStandIn*>();
    EXPECT_EQ(signIn->currentPageName(), "signIn");  // the stand-in restore ends signed out
    session.setStatus(shell::AuthGateStatus::authorized);
    EXPECT_EQ(signIn->currentPageName(), "home");
    EXPECT_EQ(gate->currentMode(), "child");
    ClientVersionPolicyState soft;
    soft.mode = ClientVersionPolicyMode::softUpdate;
    policy.setState(soft);
    EXPECT_EQ(gate->currentMode(), "banner");
    ClientVersionPolicyState blocked;
    blocked.mode = ClientVersionPolicyMode::blocked;
    policy.setState(blocked);
    EXPECT_EQ(gate->currentMode(), "gate");
    // Blocking takes the sign-in page out of the widget tree, so the signIn pointer must not be
    // used from here on.
    EXPECT_EQ(app->findChild<testing::SignInStandIn*>(), nullptr);
}

}  // namespace
}  // namespace zavro
