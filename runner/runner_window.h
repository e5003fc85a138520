#pragma once

// The main window as the machine sees it: a top-level window of class APP_RUNNER_WIN32_WINDOW
// whose title, visibility and minimised state follow the Qt window. Another process (a second
// start) finds it by class and title and restores or raises it; the runner notices by polling
// and shows the Qt window through the window platform, so a window hidden by close comes back.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdint>

#include "app/shell/qt_window_platform.h"
#include "platform/win/user_objects.h"
#include "runner/single_instance.h"

namespace zavro::runner {

struct RunnerWindowTimings {
    // How often the runner looks for restores and raises by other processes.
    std::chrono::milliseconds pollPeriod{150};
};

// Title bar theme from "AppsUseLightTheme" of the user's personalisation key: dark for 0,
// light for any other value; an unreadable value changes nothing.
void ApplySystemDarkMode(win::HWND window);

class RunnerWindow : public QObject {
public:
    RunnerWindow(MainWindowHost* host, WindowPlatform& platform, RunnerWindowTimings timings = {});
    ~RunnerWindow() override;

    // Registers the window, hidden until the Qt window shows; false when the machine refuses.
    bool Create();
    win::HWND handle() const { return m_window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void poll();
    // The window draws itself again when its scale changes (another screen, or this screen's
    // scale); the toolkit keeps its size in logical units.
    void watchScale();
    void watchScreen(QScreen* screen);
    void followScale();

    // Held as a QWidget: it filters the host's events until ~QWidget, after ~MainWindowHost ran.
    QPointer<QWidget> m_host;
    QPointer<QWindow> m_watchedWindow;
    QMetaObject::Connection m_screenGeometry;
    QMetaObject::Connection m_screenDpi;
    qreal m_scale = 0;
    WindowPlatform& m_platform;
    RunnerWindowTimings m_timings;
    win::HWND m_window = nullptr;
    std::uint64_t m_seenRaises = 0;
    QTimer m_poll;
};

}  // namespace zavro::runner
