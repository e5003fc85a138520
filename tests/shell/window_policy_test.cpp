/*
 * Checks how the main window is started and closed, first against a recording window and then
 * against the real Qt one. The start applies a fixed sequence of calls and ends with a short
 * stay-on-top pulse timed by a manual clock, so a test has to advance that clock before it waits
 * for the task. A close request goes to the listener, which hides the window while prevention is
 * on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/shell/qt_window_platform.h"
#include "app/shell/window_policy.h"
#include "tests/shell/shell_fakes.h"

namespace zavro {
namespace {

using namespace std::chrono_literals;

struct CountingListener : WindowListener {
    // Must be set before a close request can arrive; the tests that leave it null send none.
    WindowPlatform* window = nullptr;
    int closes = 0;
    void onWindowClose() override {
        ++closes;
        if (window->isPreventClose()) window->hide();
    }
};

TEST(WindowPolicy, StartDesktopWindowForcesViewWithTwoHundredMillisecondPulse) {
    testing::RecordingWindow window;
    // Makes restoring necessary, so "restore" is expected in the sequence just before "show".
    window.minimized = true;
    ManualClock clock;
    CountingListener listener;
    auto task = startDesktopWindow(window, &listener, clock);
    // The task runs up to its first wait before startDesktopWindow returns, so the whole sequence
    // can be compared without moving the clock. Full screen and maximised are undone even though
    // neither is set here.
    EXPECT_EQ(window.ops, (QStringList{"addListener", "preventClose:on", "fullScreen:off",
                                       "unmaximize", "size:530x810", "min:530x810", "max:530x810",
                                       "resizable:off", "maximizable:off", "skipTaskbar:off",
                                       "restore", "show", "focus", "onTop:on"}));
    // One millisecond short of the pulse the window is still on top; at exactly 200 ms it is
    // released.
    clock.advance(199ms);
    EXPECT_EQ(window.ops.last(), "onTop:on");
    clock.advance(1ms);
    EXPECT_EQ(window.ops.last(), "onTop:off");
    QCoro::waitFor(std::move(task));
}

TEST(WindowPolicy, FailuresAreLoggedStepByStep) {
    LogCapture log;
    ManualClock clock;
    CountingListener listener;
    testing::RecordingWindow window;
    // One failure in each of three stages: close prevention, window policy and showing.
    window.failing = {"preventClose:on", "resizable:off", "focus"};
    auto task = startDesktopWindow(window, &listener, clock);
    // The clock is never advanced here. The wait can end because the failing focus comes before
    // the pulse and its delay.
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(
        log.contains("⚠️ Could not enable prevent-close behavior: cannot preventClose:on"));
    EXPECT_TRUE(log.contains("⚠️ Could not apply widget window policy: cannot resizable:off"));
    EXPECT_TRUE(log.contains("⚠️ Could not force-show desktop window: cannot focus"));
    // The policy stopped at its failing step, the show went on, the pulse never started.
    EXPECT_FALSE(window.ops.contains("maximizable:off"));
    EXPECT_TRUE(window.ops.contains("show"));
    EXPECT_FALSE(window.ops.contains("onTop:on"));
}

TEST(QtWindow, FirstFrameIsLoggedOnceWhenAnOpaqueRootCoversTheWindow) {
    LogCapture log;
    MainWindowHost host;
    host.resize(200, 200);
    host.holdShowUntilRoot();
    // Shown before there is a root, so the root set below is what the first exposed frame
    // contains.
    host.show();
    auto* root = new QLabel(QStringLiteral("root"));
    root->setAutoFillBackground(true);  // the host itself is never painted under it
    host.setRoot(root);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::qWait(50);
    // Forces one more paint, so a count of exactly 1 shows that later frames are not logged again.
    root->repaint();
    EXPECT_EQ(log.lines().count(QStringLiteral("🪟 First window frame")), 1);
}

TEST(QtWindow, CloseHidesWhilePreventCloseIsOnAndDestroyClosesForGood) {
    auto owned = std::make_unique<MainWindowHost>();
    MainWindowHost* host = owned.get();
    QtWindowPlatform window(host);
    host->setRoot(new QLabel(QStringLiteral("root")));
    CountingListener listener;
    listener.window = &window;
    ManualClock clock;
    // A real window with manual time: the 200 ms pulse still needs the advance below.
    auto task = startDesktopWindow(window, &listener, clock);
    clock.advance(200ms);
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->size(), QSize(530, 810));
    EXPECT_EQ(host->minimumSize(), QSize(530, 810));
    EXPECT_EQ(host->maximumSize(), QSize(530, 810));
    EXPECT_FALSE(host->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // close returns false because the close event is refused; the listener has hidden the window
    // instead.
    EXPECT_FALSE(host->close());  // title bar button
    EXPECT_EQ(listener.closes, 1);
    EXPECT_FALSE(host->isVisible());
    window.show();  // "Show window" brings it back
    EXPECT_TRUE(host->isVisible());

    // Both the listener and the prevention are taken away first, so nothing stands between destroy
    // and the real close.
    window.removeListener(&listener);
    window.setPreventClose(false);
    window.destroy();
    // Closed for good, but still the creator's to delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(host->isVisible());
    EXPECT_THROW(window.show(), std::runtime_error);
}

TEST(QtWindow, PolicyUndoesMaximisedAndFullScreen) {
    MainWindowHost host;
    QtWindowPlatform window(&host);
    host.showMaximized();
    // Adds full screen on top of maximised, so the policy has to undo both before the fixed size
    // can take hold.
    host.setWindowState(host.windowState() | Qt::WindowFullScreen);
    applyWindowPolicy(window);
    EXPECT_FALSE(host.isFullScreen());
    EXPECT_FALSE(host.isMaximized());
    EXPECT_EQ(host.size(), QSize(530, 810));
}

}  // namespace
}  // namespace zavro
