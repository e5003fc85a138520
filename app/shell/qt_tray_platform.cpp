/*
 * Drives a system tray icon through Qt and keeps its context menu in step with lists of entries.
 * Icon activations become short event names for the installed handler, while menu clicks go
 * straight to the callbacks that came with the entries. An icon has to be created before its
 * tooltip or menu can be set. New entries either update the present menu in place or build a new
 * one, which is then attached to the icon.
 */
#include "app/shell/qt_tray_platform.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>

#include <stdexcept>

namespace zavro {

QtTrayPlatform::QtTrayPlatform(std::function<void()> showWindow)
    : m_showWindow(std::move(showWindow)) {}

QtTrayPlatform::~QtTrayPlatform() { destroyIcon(); }

// Both checks run before any member changes, so a failed call leaves the earlier icon as it was.
void QtTrayPlatform::createIcon(const QString& id, const QString& title, const QString& iconPath,
                                const QString& toolTip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw std::runtime_error("no system tray is available on this desktop");
    const QIcon icon(iconPath);
    // QIcon is not null for a path that names no file, so existence is checked separately.
    if (!QFileInfo::exists(iconPath) || icon.isNull())
        throw std::runtime_error("tray icon file not found: " + iconPath.toStdString());
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setObjectName(id);
    m_icon->setProperty("title", title);
    m_icon->setToolTip(toolTip);
    // Both buttons open the same menu; the menu is popped up by the controller, not by Qt.
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Activations that come before a handler is installed are dropped.
                         if (!m_handler) return;
                         switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 m_handler(QStringLiteral("click"));
                                 break;
                             case QSystemTrayIcon::Context:
                                 m_handler(QStringLiteral("right-click"));
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 m_handler(QStringLiteral("double-click"));
                                 break;
                             default:
                                 m_handler(QStringLiteral("other"));
                         }
                     });
    m_icon->show();
}

void QtTrayPlatform::setToolTip(const QString& toolTip) {
    if (!m_icon) throw std::runtime_error("tray icon not created");
    m_icon->setToolTip(toolTip);
}

void QtTrayPlatform::setContextMenu(std::vector<TrayMenuItem> items) {
    if (!m_icon) throw std::runtime_error("tray icon not created");
    // The icon needs telling only when the QMenu object changed; an update in place keeps the same
    // pointer.
    if (m_menu.apply(std::move(items))) m_icon->setContextMenu(m_menu.menu());
}

void QtTrayPlatform::popUpContextMenu() { m_menu.popUp(QCursor::pos()); }

void QtTrayPlatform::setEventHandler(EventHandler handler) { m_handler = std::move(handler); }

void QtTrayPlatform::showAppWindow() {
    if (m_showWindow) m_showWindow();
}

void QtTrayPlatform::showMessage(const QString& title, const QString& text) {
    // Unlike the setters above, a message without an icon is dropped silently instead of throwing.
    if (m_icon) m_icon->showMessage(title, text, QSystemTrayIcon::Warning);
}

void QtTrayPlatform::destroyIcon() {
    if (m_icon) m_icon->hide();
    m_icon.reset();
    m_menu.reset();
}

QtTrayMenu::~QtTrayMenu() { reset(); }

namespace {

// Menu texts carry outside names (the location); a lone "&" would turn into a shortcut mark.
QString menuText(const QString& text) {
    // "A & B" becomes "A && B", which Qt draws as "A & B".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// Two menus have the same shape when their entry counts and separator positions match. Going from
// text, separator, text to the same layout with new words keeps the menu; a fourth entry forces a
// rebuild.
bool QtTrayMenu::apply(std::vector<TrayMenuItem> items) {
    bool sameShape = m_menu && m_menu->actions().size() == static_cast<qsizetype>(items.size());
    for (size_t i = 0; sameShape && i < items.size(); ++i)
        sameShape = m_menu->actions()[i]->isSeparator() == items[i].separator;
    m_handlers.clear();
    // Separators take a slot too, so a handler's index equals its menu position.
    for (auto& item : items) m_handlers.push_back(std::move(item.onClick));
    if (sameShape) {
        const auto actions = m_menu->actions();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].separator) continue;
            actions[i]->setText(menuText(items[i].text));
            actions[i]->setEnabled(items[i].enabled);
        }
        return false;
    }
    auto menu = std::make_unique<QMenu>();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(menuText(items[i].text));
        action->setEnabled(items[i].enabled);
        // The action captures its position, not its handler, so an update in place needs no
        // reconnecting.
        QObject::connect(action, &QAction::triggered, action, [this, i] {
            // A copy: the handler may rebuild the menu (and its handlers) while it runs.
            const auto handler = i < m_handlers.size() ? m_handlers[i] : nullptr;
            if (handler) handler();
        });
    }
    reset();
    m_menu = std::move(menu);
    return true;
}

void QtTrayMenu::popUp(const QPoint& at) {
    // A repeated request leaves an already open menu where it is.
    if (!m_menu || m_menu->isVisible()) return;
    m_menu->popup(at);
}

void QtTrayMenu::reset() {
    // The old menu may be the one whose action runs right now; let it go after this turn.
    if (m_menu) m_menu.release()->deleteLater();
}

}  // namespace zavro
