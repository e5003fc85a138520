#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

namespace zavro {

// Receives the window's events. Only a close request has an effect in this application.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() = 0;
};

// The window operations the start-up and the tray use. Each operation throws on failure; the
// callers log failures step by step. One window per process.
class WindowPlatform {
public:
    virtual ~WindowPlatform() = default;

    // Completes once the platform can take calls, and once the native window can be shown.
    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> waitUntilReadyToShow() = 0;

    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;

    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;

    virtual void setTitleBarStyleNormal(bool windowButtonsVisible) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    // Shown on the desktop (not hidden to the tray, not minimised).
    virtual bool isVisible() const = 0;
    virtual void restore() = 0;
    virtual void setSize(QSize size) = 0;
    virtual void center() = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setMaximumSize(QSize size) = 0;
    virtual void setResizable(bool on) = 0;
    virtual void setMaximizable(bool on) = 0;
    virtual void setBackgroundColor(QColor color) = 0;
    virtual void setSkipTaskbar(bool on) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void show() = 0;  // as the active window
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    // Closes the window for good; the application ends with it.
    virtual void destroy() = 0;
};

}  // namespace zavro
