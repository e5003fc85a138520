#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace zavro {

// One item of the tray's context menu.
struct TrayMenuItem {
    bool separator = false;
    QString text;
    bool enabled = true;
    std::function<void()> onClick;  // empty: the item does nothing when chosen
};

// The notification-area icon and its menu. Operations throw on failure.
class TrayPlatform {
public:
    virtual ~TrayPlatform() = default;

    // Icon events arrive by name: "click", "right-click", and others that the caller ignores.
    using EventHandler = std::function<void(const QString& eventName)>;

    virtual void createIcon(const QString& id, const QString& title, const QString& iconPath,
                            const QString& toolTip) = 0;
    virtual void setToolTip(const QString& toolTip) = 0;
    virtual void setContextMenu(std::vector<TrayMenuItem> items) = 0;
    virtual void popUpContextMenu() = 0;
    virtual void setEventHandler(EventHandler handler) = 0;
    // Shows the application's main window (the tray side of "Show window").
    virtual void showAppWindow() = 0;
    // A notification balloon from the icon; harmless when there is none.
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // Removes the icon; harmless when there is none.
    virtual void destroyIcon() = 0;
};

}  // namespace zavro
