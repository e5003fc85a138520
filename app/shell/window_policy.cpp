/*
 * Brings the main window to its fixed size and pulls it in front of other windows. Both coroutines
 * run the shared policy step, show and focus the window, then hold it on top for a short pulse.
 * They differ in how failures travel: the desktop start logs them and carries on, while the main
 * preparation lets them out through its task.
 */
#include "app/shell/window_policy.h"

#include "app/core/console_log.h"

namespace zavro {

void applyWindowPolicy(WindowPlatform& window, const WindowTimings& timings) {
    try {
        // Full screen and maximised states are left first, so that the size below applies to a
        // normal window.
        window.setFullScreen(false);
        window.unmaximize();
        window.setSize(timings.windowSize);
        // Minimum and maximum both equal to the size pin the window, by default at 530 by 810,
        // even where the resizable flag alone would not.
        window.setMinimumSize(timings.windowSize);
        window.setMaximumSize(timings.windowSize);
        window.setResizable(false);
        window.setMaximizable(false);
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not apply widget window policy: ") +
                    describeException(std::current_exception()));
    }
}

// `timings` is a copy held in the coroutine frame, but `window` and `timers` are references and
// must stay alive until the pulse ends.
QCoro::Task<void> startDesktopWindow(WindowPlatform& window, WindowListener* listener,
                                     TimerFactory& timers, WindowTimings timings) {
    window.addListener(listener);
    try {
        window.setPreventClose(true);
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not enable prevent-close behavior: ") +
                    describeException(std::current_exception()));
    }
    // A block of its own, so the window is still shown when prevent-close could not be turned on.
    try {
        applyWindowPolicy(window, timings);
        window.setSkipTaskbar(false);
        if (window.isMinimized()) window.restore();
        window.show();
        window.focus();
        window.setAlwaysOnTop(true);
        co_await delay(timers, timings.desktopPulse);
        window.setAlwaysOnTop(false);
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not force-show desktop window: ") +
                    describeException(std::current_exception()));
    }
}

QCoro::Task<void> prepareMainWindow(WindowPlatform& window, TimerFactory& timers,
                                    WindowTimings timings) {
    co_await window.waitUntilReadyToShow();
    window.setTitleBarStyleNormal(true);
    if (window.isFullScreen()) window.setFullScreen(false);
    if (window.isMaximized()) window.unmaximize();
    if (window.isMinimized()) window.restore();
    window.setSize(timings.windowSize);
    // Centred after the resize, since the position depends on the final size.
    window.center();
    window.setMinimumSize(timings.windowSize);
    window.setMaximumSize(timings.windowSize);
    window.setFullScreen(false);
    window.setBackgroundColor(QColor(0, 0, 0, 0));
    window.setSkipTaskbar(false);
    window.setTitle(QStringLiteral("Zavro VPN"));

    consoleLine(QStringLiteral("🪟 Window ready, showing..."));
    // A failure in here is logged inside the call, so the window is still shown afterwards.
    applyWindowPolicy(window, timings);
    if (window.isMinimized()) window.restore();
    window.show();
    window.focus();
    window.setSkipTaskbar(false);
    window.setAlwaysOnTop(true);
    co_await delay(timers, timings.startPulse);
    window.setAlwaysOnTop(false);
    consoleLine(QStringLiteral("✅ Window shown successfully"));
}

}  // namespace zavro
