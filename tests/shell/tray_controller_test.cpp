/*
 * Checks the tray menu in two stages: first the pure functions that turn a language, a connection
 * state and a location into labels and entries, then the controller that hands such a menu to the
 * platform. The controller tests share one fixture, whose record shows what reached the tray and
 * whose call list shows which callbacks ran. A test calls init before it sends events or actions,
 * and changes the connected flag before asking for a rebuild. Failures of the platform are
 * expected to end up in the log and not in the caller.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QUuid>

#include "app/core/app_localizations.h"
#include "app/core/console_log.h"
#include "app/shell/desktop_tray_controller.h"
#include "tests/shell/shell_fakes.h"

namespace zavro {
namespace {

using A = DesktopTrayMenuAction;

// The status text is the connected wording only, and the location text already contains the name
// Frankfurt that the test passes in.
struct LanguageCase {
    const char* locale;
    const char* status;
    const char* location;
    const char* show;
    const char* connect;
    const char* disconnect;
    const char* reconnect;
    const char* settings;
    const char* exit;
};

const LanguageCase kLanguages[] = {
    {"zh", "状态：已连接", "服务器：Frankfurt", "显示窗口", "连接", "断开连接", "重新连接", "设置",
     "退出"},
    {"ru", "Статус: Подключено", "Локация: Frankfurt", "Показать окно", "Подключить", "Отключить",
     "Переподключить", "Настройки", "Выход"},
    {"en", "Status: Connected", "Location: Frankfurt", "Show window", "Connect", "Disconnect",
     "Reconnect", "Settings", "Exit"},
    {"ar", "الحالة: متصل", "الخادم: Frankfurt", "إظهار النافذة", "اتصال", "قطع الاتصال",
     "إعادة الاتصال", "الإعدادات", "خروج"},
};

// Runs four languages in two connection states, so eight menus are compared entry by entry.
TEST(TrayMenuTable, ElevenEntriesPerLanguageAndConnectionState) {
    for (const auto& lang : kLanguages) {
        const auto& l10n = lookupAppLocalizations(AppLocale::language(lang.locale));
        for (bool connected : {true, false}) {
            // Names the language and state in a failure message, which would otherwise give only
            // the entry number.
            SCOPED_TRACE(std::string(lang.locale) + (connected ? " connected" : " disconnected"));
            const auto labels = buildTrayLabels(l10n, connected, QStringLiteral("Frankfurt"));
            const auto entries = buildTrayMenuEntries(labels, {connected});
            // Fatal on purpose: the loop below indexes all 11 entries and must not run on a
            // shorter list.
            ASSERT_EQ(entries.size(), 11u);
            const auto sep = DesktopTrayMenuEntry::separator();
            // The order is part of what is checked: separators sit at 2, 7 and 9, Connect at 4,
            // Disconnect at 5 and Reconnect at 6. Connect is enabled only when disconnected,
            // Disconnect and Reconnect only when connected. The two text lines at the top carry no
            // action and are disabled.
            const DesktopTrayMenuEntry expected[] = {
                {labels.status, DesktopTrayMenuEntryType::label, std::nullopt, false},
                {QString::fromUtf8(lang.location), DesktopTrayMenuEntryType::label, std::nullopt,
                 false},
                sep,
                {QString::fromUtf8(lang.show), DesktopTrayMenuEntryType::label, A::showWindow,
                 true},
                {QString::fromUtf8(lang.connect), DesktopTrayMenuEntryType::label, A::connect,
                 !connected},
                {QString::fromUtf8(lang.disconnect), DesktopTrayMenuEntryType::label, A::disconnect,
                 connected},
                {QString::fromUtf8(lang.reconnect), DesktopTrayMenuEntryType::label, A::reconnect,
                 connected},
                sep,
                {QString::fromUtf8(lang.settings), DesktopTrayMenuEntryType::label, A::settings,
                 true},
                sep,
                {QString::fromUtf8(lang.exit), DesktopTrayMenuEntryType::label, A::quit, true},
            };
            for (size_t i = 0; i < 11; ++i) EXPECT_EQ(entries[i], expected[i]) << "entry " << i;
            // The table above takes its status from labels, so that entry proves only that the
            // label is passed on. The wording itself is checked here, and just for the connected
            // state, because the language table has no disconnected text.
            if (connected) {
                EXPECT_EQ(labels.status, QString::fromUtf8(lang.status));
            }
        }
    }
}

TEST(TrayMenuTable, StatusAndMissingLocationTexts) {
    const auto& en = lookupAppLocalizations(AppLocale::language("en"));
    // No location gives a "not selected" text in place of a name, so the line is still present in
    // the menu.
    const auto labels = buildTrayLabels(en, false, std::nullopt);
    EXPECT_EQ(labels.status, "Status: Disconnected");
    EXPECT_EQ(labels.location, "Location: not selected");
    const auto& ru = lookupAppLocalizations(AppLocale::language("ru"));
    EXPECT_EQ(buildTrayLabels(ru, false, std::nullopt).location, "Локация: не выбран");
    const auto& zh = lookupAppLocalizations(AppLocale::language("zh"));
    EXPECT_EQ(buildTrayLabels(zh, false, std::nullopt).status, "状态：未连接");
}

TEST(TrayIconId, IsAFreshTimeBasedUuid) {
    // Text that QUuid cannot parse becomes a null id with an unknown version, so the version check
    // below also covers the format.
    const QUuid first(timeBasedUuid());
    const QUuid second(timeBasedUuid());
    EXPECT_EQ(first.version(), QUuid::Time);
    EXPECT_EQ(first.variant(), QUuid::DCE);
    EXPECT_NE(first, second);
}

class TrayControllerTest : public ::testing::Test {
protected:
    // The controller takes ownership of the tray object but only refers to the window, so both the
    // window and the record live in the fixture and outlast it.
    std::unique_ptr<DesktopTrayController> make() {
        return std::make_unique<DesktopTrayController>(
            std::make_unique<testing::RecordingTray>(&tray), window);
    }
    // Each callback only notes its name and finishes without suspending. The state callback reads
    // the fixture's flag when it is called, so a test can flip connected and then rebuild. Labels
    // are in English with no location, which gives "Location: not selected".
    void init(DesktopTrayController& controller) {
        DesktopTrayCallbacks callbacks{
            [this]() -> QCoro::Task<void> {
                calls << "connect";
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                calls << "disconnect";
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                calls << "reconnect";
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                calls << "settings";
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                calls << "quit";
                co_return;
            },
        };
        // Waits for the whole start, so the tests can look at the icon, menu and log directly
        // afterwards.
        QCoro::waitFor(controller.init(
            callbacks,
            [](bool c) -> QCoro::Task<DesktopTrayLabels> {
                co_return buildTrayLabels(lookupAppLocalizations(AppLocale::language("en")), c,
                                          std::nullopt);
            },
            [this] { return connected; }));
    }
    testing::RecordingWindow window;
    testing::TrayRecord tray;
    QStringList calls;
    bool connected = false;
    LogCapture log;
};

TEST_F(TrayControllerTest, InitCreatesIconAndBuildsMenu) {
    auto controller = make();
    init(*controller);
    EXPECT_TRUE(controller->isInitialized());
    EXPECT_EQ(tray.created, 1);
    EXPECT_EQ(tray.title, "Zavro VPN");
    EXPECT_EQ(tray.toolTip, "Zavro VPN");
    // The platform receives a path that includes data/assets, while the log line checked below
    // shows the shorter path without it.
    EXPECT_TRUE(tray.iconPath.endsWith("data/assets/windows/runner/resources/app_icon.ico"));
    ASSERT_EQ(tray.menu.size(), 11u);
    EXPECT_TRUE(tray.menu[2].separator);
    EXPECT_FALSE(tray.menu[0].onClick);  // status lines have no handler
    EXPECT_TRUE(log.contains("Tray icon path: windows/runner/resources/app_icon.ico"));
    EXPECT_TRUE(log.contains("✅ System tray initialized successfully"));
}

TEST_F(TrayControllerTest, FailedIconLeavesControllerUninitialisedAndIgnoresRebuilds) {
    tray.failCreate = true;
    auto controller = make();
    // init is expected to return normally although createIcon throws; the error is visible only in
    // the log and in isInitialized.
    init(*controller);
    EXPECT_FALSE(controller->isInitialized());
    EXPECT_TRUE(log.contains("❌ Error initializing system tray: no system tray is available"));
    EXPECT_TRUE(log.contains("📍 Stack trace: "));
    // After a failed start a rebuild must do nothing: the count stays 0 and no menu reaches the
    // tray.
    QCoro::waitFor(controller->rebuildMenu());
    EXPECT_EQ(controller->rebuildCount(), 0);
    EXPECT_TRUE(tray.menu.empty());
}

TEST_F(TrayControllerTest, TooltipFailureOnlyWarns) {
    // Only setToolTip is made to fail here. The icon is still created, so the controller counts as
    // initialised.
    tray.failToolTip = true;
    auto controller = make();
    init(*controller);
    EXPECT_TRUE(controller->isInitialized());
    EXPECT_TRUE(log.contains("⚠️ Warning: Could not set tray tooltip: tooltip refused"));
}

TEST_F(TrayControllerTest, BothMouseButtonsOpenTheMenuAndOthersAreIgnored) {
    auto controller = make();
    init(*controller);
    ASSERT_TRUE(tray.handler);
    // The handler takes the event by name. The first two open the menu, giving two pop-ups, and
    // the third is merely logged.
    tray.handler("click");
    tray.handler("right-click");
    tray.handler("double-click");
    EXPECT_EQ(tray.popUps, 2);
    // A left click opens the menu and does not bring up the window.
    EXPECT_EQ(tray.shownWindow, 0);
    EXPECT_TRUE(log.contains("Left click on tray - showing menu"));
    EXPECT_TRUE(log.contains("Right click on tray - showing menu"));
    EXPECT_TRUE(log.contains("Tray event: double-click"));
}

TEST_F(TrayControllerTest, ActionsRunTheirCallbackThenRebuildExceptQuit) {
    auto controller = make();
    init(*controller);
    // Starting already builds a menu, so the counts are compared with this value and not with
    // zero.
    const int before = controller->rebuildCount();
    QCoro::waitFor(controller->handleAction(A::connect));
    QCoro::waitFor(controller->handleAction(A::showWindow));
    // One rebuild for connect and one for showWindow.
    EXPECT_EQ(controller->rebuildCount(), before + 2);
    EXPECT_EQ(tray.shownWindow, 1);
    EXPECT_TRUE(window.ops.contains("focus"));
    QCoro::waitFor(controller->handleAction(A::quit));
    // Quit runs its callback but adds no rebuild, so the count stays at two more than before.
    EXPECT_EQ(controller->rebuildCount(), before + 2);
    // showWindow is missing from the list because it has no callback: it goes to the tray platform
    // and focuses the window.
    EXPECT_EQ(calls, (QStringList{"connect", "quit"}));
}

TEST_F(TrayControllerTest, MenuFollowsConnectionAndClickRunsAction) {
    auto controller = make();
    init(*controller);
    // Index 4 is Connect and 5 is Disconnect, as in the menu table; the fixture starts
    // disconnected.
    EXPECT_TRUE(tray.menu[4].enabled);
    EXPECT_FALSE(tray.menu[5].enabled);
    connected = true;
    // Changing the flag does not touch the menu by itself; the rebuild asks for the state again
    // and replaces the items.
    QCoro::waitFor(controller->rebuildMenu());
    EXPECT_FALSE(tray.menu[4].enabled);
    EXPECT_TRUE(tray.menu[5].enabled);
    EXPECT_TRUE(tray.menu[6].enabled);
    EXPECT_EQ(tray.menu[0].text, "Status: Connected");
    tray.menu[5].onClick();  // Disconnect, started without a waiting caller
    // The callback does not suspend, so its name is already recorded when onClick returns.
    EXPECT_EQ(calls, QStringList{"disconnect"});
}

TEST_F(TrayControllerTest, DisposeStopsRebuildsAndRemovesIcon) {
    auto controller = make();
    init(*controller);
    const int before = controller->rebuildCount();
    controller->dispose();
    // Still allowed after dispose, but it must neither count nor build a menu.
    QCoro::waitFor(controller->rebuildMenu());
    EXPECT_EQ(controller->rebuildCount(), before);
    EXPECT_TRUE(tray.destroyed);
}

}  // namespace
}  // namespace zavro
