/*
 * Keeps a registered top-level window in step with the Qt window, in both directions. Qt events
 * pass through eventFilter, which copies the title and theme and calls follow for visibility. In
 * the other direction, a timer runs poll, which compares the window's raise count with
 * m_seenRaises and brings the Qt window forward when it has grown. Create must succeed before
 * either direction works, since it makes the handle, installs the filter and starts the timer.
 */
#include "runner/runner_window.h"

#include <QEvent>
#include <QScreen>

#include "platform/win/dwm.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace zavro::runner {

void ApplySystemDarkMode(win::HWND window) {
    win::DWORD value = 0;
    win::DWORD size = sizeof(value);
    if (win::RegGetValueW(win::HKEY_CURRENT_USER,
                          u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                          u"AppsUseLightTheme", win::RRF_RT_REG_DWORD, nullptr, &value, &size) != 0)
        return;
    // The registry value says whether apps use the light theme, so it is inverted: 0 gives dark =
    // 1, and 1 gives dark = 0.
    const win::BOOL dark = value == 0 ? 1 : 0;
    win::DwmSetWindowAttribute(window, win::DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
}

RunnerWindow::RunnerWindow(MainWindowHost* host, WindowPlatform& platform,
                           RunnerWindowTimings timings)
    : m_host(host), m_platform(platform), m_timings(timings) {
    m_poll.setInterval(m_timings.pollPeriod);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
}

RunnerWindow::~RunnerWindow() {
    // m_host is a QPointer, so it is null here if the Qt window was destroyed first.
    if (m_host) m_host->removeEventFilter(this);
    if (m_window) win::UnregisterTopLevelWindow(m_window);
}

bool RunnerWindow::Create() {
    if (!m_host) return false;
    const std::u16string title = m_host->windowTitle().toStdU16String();
    m_window = win::RegisterTopLevelWindow(kRunnerWindowClass, title.c_str());
    if (!m_window) return false;
    ApplySystemDarkMode(m_window);
    // Sets the starting visibility and the raise count baseline before the timer starts, so the
    // first poll has something to compare with.
    follow();
    m_host->installEventFilter(this);
    m_poll.start();
    return true;
}

bool RunnerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && m_window) {
        switch (event->type()) {
            case QEvent::WindowTitleChange: {
                const std::u16string title = m_host->windowTitle().toStdU16String();
                win::SetWindowTextW(m_window, title.c_str());
                break;
            }
            case QEvent::Show:
                // The native QWindow may not exist until the first show, so the scale watch is
                // attached here; later shows of the same window return early.
                watchScale();
                follow();
                break;
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                follow();
                break;
            case QEvent::ThemeChange:
                ApplySystemDarkMode(m_window);
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void RunnerWindow::follow() {
    if (!m_host || !m_window) return;
    int command = win::SW_HIDE;
    if (m_host->isVisible())
        command = m_host->isMinimized() ? win::SW_MINIMIZE : win::SW_SHOWNORMAL;
    win::ShowWindow(m_window, command);
    // Only other processes' restores and raises count from here on.
    m_seenRaises = win::GetSimWindowState(m_window).raiseCount;
}

void RunnerWindow::watchScale() {
    QWindow* window = m_host ? m_host->windowHandle() : nullptr;
    if (!window || window == m_watchedWindow) return;
    m_watchedWindow = window;
    m_scale = window->devicePixelRatio();
    connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
        watchScreen(screen);
        followScale();
    });
    watchScreen(window->screen());
}

// Drops the previous screen's connections first, so only the current screen triggers followScale.
// A null screen leaves nothing connected.
void RunnerWindow::watchScreen(QScreen* screen) {
    disconnect(m_screenGeometry);
    disconnect(m_screenDpi);
    if (!screen) return;
    m_screenGeometry = connect(screen, &QScreen::geometryChanged, this, [this] { followScale(); });
    m_screenDpi =
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { followScale(); });
}

void RunnerWindow::followScale() {
    if (!m_host || !m_watchedWindow) return;
    const qreal scale = m_watchedWindow->devicePixelRatio();
    // Geometry changes also arrive here, so an unchanged ratio causes no redraw; going from 1.0 to
    // 1.5 causes one.
    if (scale == m_scale) return;
    m_scale = scale;
    m_host->update();
}

void RunnerWindow::poll() {
    if (!m_host || !m_window) return;
    const win::SimWindowState state = win::GetSimWindowState(m_window);
    // Several raises between two ticks are handled once: with 4 seen and 6 now, the window is
    // shown once and 6 is stored.
    if (!state.exists || state.raiseCount <= m_seenRaises) return;
    m_seenRaises = state.raiseCount;
    if (m_platform.isMinimized()) m_platform.restore();
    m_platform.show();
    m_platform.focus();
    // Copies the Qt window's new state back and takes a fresh baseline.
    follow();
}

}  // namespace zavro::runner
