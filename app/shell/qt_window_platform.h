#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

#include "app/shell/window_platform.h"

namespace zavro {

// The top-level window that hosts the application's root widget. With prevent-close on, a close
// request (title bar button, window manager) is reported to the listeners instead of closing.
class MainWindowHost : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowHost(QWidget* parent = nullptr);

    // Puts `root` in as the window's only content (the previous one is deleted).
    void setRoot(QWidget* root);
    QWidget* root() const { return m_root; }

    // A show asked for before the window has its root waits for the root, so the window's
    // first frame already has the application in it instead of an empty window.
    void holdShowUntilRoot() { m_holdShowUntilRoot = true; }
    void setVisible(bool visible) override;

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The root's paint is the window's first frame when it covers the whole window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class QtWindowPlatform;
    void noteFirstFrame();
    bool m_preventClose = false;
    bool m_painted = false;
    bool m_holdShowUntilRoot = false;
    bool m_showHeld = false;
    QPointer<QWidget> m_root;
};

// The window operations over a MainWindowHost, which it does not own. Window-manager hints (always
// on top, the maximise button) are changed on the native window so the window is not hidden and
// re-mapped.
class QtWindowPlatform : public WindowPlatform {
public:
    explicit QtWindowPlatform(MainWindowHost* host);

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> waitUntilReadyToShow() override;
    void addListener(WindowListener* listener) override;
    void removeListener(WindowListener* listener) override;
    void setPreventClose(bool on) override;
    bool isPreventClose() const override;
    void setTitleBarStyleNormal(bool windowButtonsVisible) override;
    bool isFullScreen() const override;
    void setFullScreen(bool on) override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    bool isVisible() const override;
    void restore() override;
    void setSize(QSize size) override;
    void center() override;
    void setMinimumSize(QSize size) override;
    void setMaximumSize(QSize size) override;
    void setResizable(bool on) override;
    void setMaximizable(bool on) override;
    void setBackgroundColor(QColor color) override;
    void setSkipTaskbar(bool on) override;
    void setTitle(const QString& title) override;
    void show() override;
    void hide() override;
    void focus() override;
    void setAlwaysOnTop(bool on) override;
    void destroy() override;

    MainWindowHost* host() const { return m_host; }

private:
    MainWindowHost& checkedHost() const;
    void setHint(Qt::WindowType hint, bool on);

    QPointer<MainWindowHost> m_host;
    std::vector<WindowListener*> m_listeners;
};

}  // namespace zavro
