#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "app/shell/tray_platform.h"

namespace zavro {

// The tray's context menu as a QMenu. A menu of the same shape as the one shown is changed in
// place, so an open menu shows new texts at once instead of closing.
class QtTrayMenu {
public:
    ~QtTrayMenu();
    // Installs `items`; true when a new QMenu replaced the previous one.
    bool apply(std::vector<TrayMenuItem> items);
    QMenu* menu() const { return m_menu.get(); }
    void popUp(const QPoint& at);
    void reset();

private:
    std::unique_ptr<QMenu> m_menu;
    std::vector<std::function<void()>> m_handlers;  // by menu position
};

// The tray over QSystemTrayIcon. Creating the icon fails where the desktop has no notification
// area (headless sessions) or the icon file is missing.
class QtTrayPlatform : public TrayPlatform {
public:
    // `showWindow` brings the main window back (the tray side of "Show window").
    explicit QtTrayPlatform(std::function<void()> showWindow);
    ~QtTrayPlatform() override;

    void createIcon(const QString& id, const QString& title, const QString& iconPath,
                    const QString& toolTip) override;
    void setToolTip(const QString& toolTip) override;
    void setContextMenu(std::vector<TrayMenuItem> items) override;
    void popUpContextMenu() override;
    void setEventHandler(EventHandler handler) override;
    void showAppWindow() override;
    void showMessage(const QString& title, const QString& text) override;
    void destroyIcon() override;

private:
    std::function<void()> m_showWindow;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QtTrayMenu m_menu;
    EventHandler m_handler;
};

}  // namespace zavro
