#pragma once

#include <QSize>

#include <qcoro/qcorotask.h>

#include <chrono>

#include "app/core/async_kit.h"
#include "app/shell/window_platform.h"

namespace zavro {

// The window's fixed geometry and the always-on-top pulses that pull it into view.
struct WindowTimings {
    QSize windowSize{530, 810};
    std::chrono::milliseconds startPulse{100};    // main's window preparation
    std::chrono::milliseconds desktopPulse{200};  // startDesktopWindow
};

// Full screen off, unmaximised, fixed 530 by 810, not resizable or maximizable. Logs a failure
// and stops there; never throws.
void applyWindowPolicy(WindowPlatform& window, const WindowTimings& timings = {});

// Registers `listener`, turns prevent-close on and forces the window into view with its own
// always-on-top pulse. Failures are logged step by step; never throws.
QCoro::Task<void> startDesktopWindow(WindowPlatform& window, WindowListener* listener,
                                     TimerFactory& timers, WindowTimings timings = {});

// The start-up's window preparation: waits until the window can be shown, fixes its style and
// geometry, titles it and shows it. Throws on the first failing step (the start-up lets that
// reach its platform error hook).
QCoro::Task<void> prepareMainWindow(WindowPlatform& window, TimerFactory& timers,
                                    WindowTimings timings = {});

}  // namespace zavro
