/*
 * Lets shell code run without a real window or tray, so that a test can read afterwards what was
 * called and in what order. Window commands pass through one recording step that may throw, and
 * stored state changes only after that step returns. Tray calls write into a separate record that
 * has to outlive the platform object. A test plays the user by raising a close request on the
 * window, or by calling the handler and menu items kept in the record.
 */
#pragma once

// Window and tray platforms that record what the shell asks of them, with switches that make
// chosen operations fail.

#include <QSet>
#include <QStringList>

#include <stdexcept>

#include "app/shell/tray_platform.h"
#include "app/shell/window_platform.h"

namespace zavro::testing {

class RecordingWindow : public WindowPlatform {
public:
    QStringList ops;
    QSet<QString> failing;  // operation names that throw
    // Not owned: each listener must stay alive until it is removed or no more close requests are
    // sent.
    std::vector<WindowListener*> listeners;
    bool preventClose = false, fullScreen = false, maximized = false, minimized = false;
    bool visible = false, destroyed = false;
    QSize size{800, 600}, minimum, maximum;
    QString title;

    // The name is recorded before the throw, so a failed operation still appears in ops while the
    // field behind it keeps its old value. An entry in failing must match the full text including
    // the argument: "fullScreen:on" or "size:530x810" works, "fullScreen" alone matches nothing.
    void op(const QString& name) {
        ops << name;
        if (failing.contains(name)) throw std::runtime_error(("cannot " + name).toStdString());
    }
    // Sends a close request the way the window manager would.
    void requestClose() {
        // Without prevention the window disappears at once and no listener hears of it. With it,
        // visible stays true and hiding is left to the listeners.
        if (!preventClose) {
            visible = false;
            return;
        }
        // A copy is walked because a listener may call removeListener from onWindowClose, which
        // would invalidate iterators into listeners.
        const auto copy = listeners;
        for (auto* l : copy) l->onWindowClose();
    }

    QCoro::Task<void> ensureInitialized() override {
        op("ensureInitialized");
        co_return;
    }
    QCoro::Task<void> waitUntilReadyToShow() override {
        op("waitUntilReadyToShow");
        co_return;
    }
    void addListener(WindowListener* l) override {
        op("addListener");
        listeners.push_back(l);
    }
    void removeListener(WindowListener* l) override {
        op("removeListener");
        std::erase(listeners, l);
    }
    void setPreventClose(bool on) override {
        op(on ? "preventClose:on" : "preventClose:off");
        preventClose = on;
    }
    bool isPreventClose() const override { return preventClose; }
    void setTitleBarStyleNormal(bool) override { op("titleBarNormal"); }
    bool isFullScreen() const override { return fullScreen; }
    void setFullScreen(bool on) override {
        op(on ? "fullScreen:on" : "fullScreen:off");
        fullScreen = on;
    }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override {
        op("unmaximize");
        maximized = false;
    }
    bool isMinimized() const override { return minimized; }
    void restore() override {
        op("restore");
        minimized = false;
    }
    void setSize(QSize s) override {
        op(QStringLiteral("size:%1x%2").arg(s.width()).arg(s.height()));
        size = s;
    }
    void center() override { op("center"); }
    void setMinimumSize(QSize s) override {
        op(QStringLiteral("min:%1x%2").arg(s.width()).arg(s.height()));
        minimum = s;
    }
    void setMaximumSize(QSize s) override {
        op(QStringLiteral("max:%1x%2").arg(s.width()).arg(s.height()));
        maximum = s;
    }
    void setResizable(bool on) override { op(on ? "resizable:on" : "resizable:off"); }
    void setMaximizable(bool on) override { op(on ? "maximizable:on" : "maximizable:off"); }
    void setBackgroundColor(QColor c) override {
        // Alpha comes first and the value is padded to eight hex digits, so opaque red is recorded
        // as background:ffff0000.
        op(QStringLiteral("background:%1").arg(c.rgba(), 8, 16, QChar('0')));
    }
    void setSkipTaskbar(bool on) override { op(on ? "skipTaskbar:on" : "skipTaskbar:off"); }
    void setTitle(const QString& t) override {
        op("title:" + t);
        title = t;
    }
    void show() override {
        op("show");
        visible = true;
    }
    void hide() override {
        op("hide");
        visible = false;
    }
    // A shown but minimised window counts as not visible; restore alone makes it visible again.
    bool isVisible() const override { return visible && !minimized; }
    void focus() override { op("focus"); }
    void setAlwaysOnTop(bool on) override { op(on ? "onTop:on" : "onTop:off"); }
    void destroy() override {
        op("destroy");
        destroyed = true;
        visible = false;
    }
};

struct TrayRecord {
    int created = 0;
    int popUps = 0;
    int shownWindow = 0;
    bool destroyed = false;
    QString id, title, iconPath, toolTip;
    std::vector<TrayMenuItem> menu;
    QStringList messages;  // "title: text" of each balloon
    TrayPlatform::EventHandler handler;
    bool failCreate = false;
    bool failToolTip = false;
};

// Writes into a record the test keeps, since the controller owns the platform object.
class RecordingTray : public TrayPlatform {
public:
    explicit RecordingTray(TrayRecord* record) : r(record) {}
    void createIcon(const QString& id, const QString& title, const QString& iconPath,
                    const QString& toolTip) override {
        // Throws before anything is written, so created counts only icons that were really made.
        if (r->failCreate) throw std::runtime_error("no system tray is available on this desktop");
        ++r->created;
        r->id = id;
        r->title = title;
        r->iconPath = iconPath;
        r->toolTip = toolTip;
    }
    void setToolTip(const QString& toolTip) override {
        // On refusal the record keeps the tooltip that createIcon stored.
        if (r->failToolTip) throw std::runtime_error("tooltip refused");
        r->toolTip = toolTip;
    }
    // Each call replaces the whole menu, so indexes into the record's menu refer to the latest
    // build.
    void setContextMenu(std::vector<TrayMenuItem> items) override { r->menu = std::move(items); }
    void popUpContextMenu() override { ++r->popUps; }
    void setEventHandler(EventHandler handler) override { r->handler = std::move(handler); }
    void showAppWindow() override { ++r->shownWindow; }
    void showMessage(const QString& title, const QString& text) override {
        r->messages << title + ": " + text;
    }
    void destroyIcon() override { r->destroyed = true; }

private:
    TrayRecord* r;
};

}  // namespace zavro::testing
