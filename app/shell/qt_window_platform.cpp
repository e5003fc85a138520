/*
 * Hosts the application's root widget in a top-level window and carries out window operations on
 * it. The platform object reaches the window through one checked accessor, which throws once the
 * window is deleted or let go. With prevent-close on, a close request travels from the close event
 * through a signal to the registered listeners. Until the first frame is painted, the host also
 * watches the root's paint events to log that moment once.
 */
#include "app/shell/qt_window_platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <stdexcept>

#include "app/core/console_log.h"

namespace zavro {

MainWindowHost::MainWindowHost(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("main_window"));
}

// `root` must not be null. Setting the current root again keeps it; a different one is deleted
// later, from the event loop, so it may still be running code now.
void MainWindowHost::setRoot(QWidget* root) {
    if (m_root && m_root != root) m_root->deleteLater();
    m_root = root;
    // The filter is needed only until the first frame has been noted.
    if (!m_painted) root->installEventFilter(this);
    root->setParent(this);
    root->setGeometry(rect());
    // Changing a widget's parent hides it, so it has to be shown explicitly.
    root->show();
    // Replays a show that setVisible put off. The root is set by now, so the call goes through.
    if (m_showHeld) {
        m_showHeld = false;
        setVisible(true);
        raise();
        activateWindow();
    }
}

void MainWindowHost::setVisible(bool visible) {
    if (visible && m_holdShowUntilRoot && !m_root) {
        m_showHeld = true;
        return;
    }
    // Hiding cancels a waiting show: show, hide, then setRoot leaves the window hidden.
    if (!visible) m_showHeld = false;
    QWidget::setVisible(visible);
}

void MainWindowHost::closeEvent(QCloseEvent* event) {
    if (m_preventClose) {
        event->ignore();
        emit closeRequested();
        return;
    }
    event->accept();
}

void MainWindowHost::resizeEvent(QResizeEvent*) {
    if (m_root) m_root->setGeometry(rect());
}

void MainWindowHost::paintEvent(QPaintEvent* event) {
    noteFirstFrame();
    QWidget::paintEvent(event);
}

bool MainWindowHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched == m_root) noteFirstFrame();
    return QWidget::eventFilter(watched, event);
}

void MainWindowHost::noteFirstFrame() {
    // The moment a start-up becomes visible to the user; start-up timings are read from it.
    if (m_painted) return;
    m_painted = true;
    if (m_root) m_root->removeEventFilter(this);
    consoleLine(QStringLiteral("🪟 First window frame"));
}

QtWindowPlatform::QtWindowPlatform(MainWindowHost* host) : m_host(host) {
    QObject::connect(host, &MainWindowHost::closeRequested, host, [this] {
        // A listener may remove itself while being told.
        const auto listeners = m_listeners;
        for (auto* listener : listeners) listener->onWindowClose();
    });
}

// Throws instead of returning null, so callers can use the reference without a check of their own.
MainWindowHost& QtWindowPlatform::checkedHost() const {
    if (!m_host) throw std::runtime_error("the main window is gone");
    return *m_host;
}

// As this is a coroutine, the exception is kept in the task and reaches the caller when it is
// awaited.
QCoro::Task<void> QtWindowPlatform::ensureInitialized() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("no widget application is running");
    co_return;
}

QCoro::Task<void> QtWindowPlatform::waitUntilReadyToShow() {
    // Creating the native window is all that showing needs here.
    checkedHost().winId();
    co_return;
}

// Adding the same listener twice has no effect, so it is told once per close request.
void QtWindowPlatform::addListener(WindowListener* listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void QtWindowPlatform::removeListener(WindowListener* listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void QtWindowPlatform::setPreventClose(bool on) { checkedHost().m_preventClose = on; }

bool QtWindowPlatform::isPreventClose() const { return checkedHost().m_preventClose; }

// The maximise button is left alone here; setMaximizable controls it.
void QtWindowPlatform::setTitleBarStyleNormal(bool windowButtonsVisible) {
    setHint(Qt::WindowTitleHint, true);
    setHint(Qt::WindowSystemMenuHint, windowButtonsVisible);
    setHint(Qt::WindowMinimizeButtonHint, windowButtonsVisible);
    setHint(Qt::WindowCloseButtonHint, windowButtonsVisible);
}

bool QtWindowPlatform::isFullScreen() const { return checkedHost().isFullScreen(); }

void QtWindowPlatform::setFullScreen(bool on) {
    auto& host = checkedHost();
    const Qt::WindowStates state = host.windowState();
    // Changes only the full-screen bit, so a window that was maximised before is maximised again
    // afterwards.
    host.setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
}

bool QtWindowPlatform::isMaximized() const { return checkedHost().isMaximized(); }

void QtWindowPlatform::unmaximize() {
    auto& host = checkedHost();
    host.setWindowState(host.windowState() & ~Qt::WindowMaximized);
}

bool QtWindowPlatform::isMinimized() const { return checkedHost().isMinimized(); }

bool QtWindowPlatform::isVisible() const {
    const auto& host = checkedHost();
    // Qt still reports a minimised window as visible, so that case is excluded here.
    return host.isVisible() && !host.isMinimized();
}

void QtWindowPlatform::restore() {
    auto& host = checkedHost();
    host.setWindowState(host.windowState() & ~Qt::WindowMinimized);
}

void QtWindowPlatform::setSize(QSize size) { checkedHost().resize(size); }

void QtWindowPlatform::center() {
    auto& host = checkedHost();
    QScreen* screen = host.screen() ? host.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame includes the title bar, and move() places the frame's corner. An 800x600 frame in
    // a 1920x1040 area starting at 0,0 ends up at 560,220.
    QRect frame = host.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    host.move(frame.topLeft());
}

void QtWindowPlatform::setMinimumSize(QSize size) { checkedHost().setMinimumSize(size); }

void QtWindowPlatform::setMaximumSize(QSize size) { checkedHost().setMaximumSize(size); }

void QtWindowPlatform::setResizable(bool on) {
    auto& host = checkedHost();
    // Fixes both size limits at the present size, so the wanted size must be set before this call.
    if (!on) host.setFixedSize(host.size());
}

void QtWindowPlatform::setMaximizable(bool on) { setHint(Qt::WindowMaximizeButtonHint, on); }

void QtWindowPlatform::setBackgroundColor(QColor color) {
    // The root paints the whole window; this only shows before the first frame.
    auto& host = checkedHost();
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, color);
    host.setPalette(palette);
}

void QtWindowPlatform::setSkipTaskbar(bool on) {
    // X11 has no taskbar flag of its own; a tool window stays off taskbars.
    auto& host = checkedHost();
    if ((host.windowType() == Qt::Tool) == on) return;
    // Must be read before the flags change, because setWindowFlags hides the window.
    const bool visible = host.isVisible();
    // The window type spans several bits, so the old type is cleared as a whole before the new one
    // is put in; the other hints stay.
    host.setWindowFlags((host.windowFlags() & ~Qt::WindowType_Mask) | (on ? Qt::Tool : Qt::Window));
    if (visible) host.show();
}

void QtWindowPlatform::setTitle(const QString& title) { checkedHost().setWindowTitle(title); }

void QtWindowPlatform::show() {
    auto& host = checkedHost();
    host.show();
    // While a show is held back for the root, these two calls have no visible window to act on;
    // setRoot repeats them later.
    host.raise();
    host.activateWindow();
}

void QtWindowPlatform::hide() { checkedHost().hide(); }

void QtWindowPlatform::focus() {
    auto& host = checkedHost();
    host.raise();
    host.activateWindow();
}

void QtWindowPlatform::setAlwaysOnTop(bool on) { setHint(Qt::WindowStaysOnTopHint, on); }

void QtWindowPlatform::destroy() {
    auto& host = checkedHost();
    // Must come before close(), or the close event would be ignored and reported to the listeners.
    host.m_preventClose = false;
    host.close();
    // The host belongs to whoever created it (the runner deletes it after the event loop); the
    // platform only lets go of it, so every later operation fails as on a destroyed window.
    m_host = nullptr;
    QCoreApplication::quit();
}

void QtWindowPlatform::setHint(Qt::WindowType hint, bool on) {
    auto& host = checkedHost();
    if (host.windowFlags().testFlag(hint) == on) return;
    if (QWindow* window = host.windowHandle(); window && host.isVisible()) {
        // Changing the widget's flags would hide the window; the native window takes them live.
        window->setFlag(hint, on);
        // Copies the native flags back to the widget without touching the window, so the
        // comparison above sees the current state next time.
        host.overrideWindowFlags(window->flags());
        return;
    }
    host.setWindowFlag(hint, on);
}

}  // namespace zavro
