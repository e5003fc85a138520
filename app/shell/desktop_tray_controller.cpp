/*
 * Keeps a tray icon with a context menu that follows the connection state. init() creates the
 * icon, builds the first menu and only then listens for tray events; a menu click runs the
 * matching callback and, except for quit, rebuilds the menu. Each rebuild reads the connection
 * state, awaits the labels and replaces the whole menu. m_initialized gates rebuilds and balloons,
 * while m_alive lets suspended coroutines and stored handlers notice that the controller is gone.
 */
#include "app/shell/desktop_tray_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QUuid>

#include <stdexcept>

#include "app/core/async_kit.h"
#include "app/core/console_log.h"

namespace zavro {

std::vector<DesktopTrayMenuEntry> buildTrayMenuEntries(const DesktopTrayLabels& labels,
                                                       DesktopTrayStatus status) {
    using A = DesktopTrayMenuAction;
    using T = DesktopTrayMenuEntryType;
    // Connect is enabled exactly when disconnect and reconnect are not: while connected, connect
    // is grey and the other two can be clicked. The status and location lines carry no action and
    // stay disabled.
    const bool on = status.connected;
    return {
        {labels.status, T::label, std::nullopt, false},
        {labels.location, T::label, std::nullopt, false},
        DesktopTrayMenuEntry::separator(),
        {labels.showWindow, T::label, A::showWindow, true},
        {labels.connect, T::label, A::connect, !on},
        {labels.disconnect, T::label, A::disconnect, on},
        {labels.reconnect, T::label, A::reconnect, on},
        DesktopTrayMenuEntry::separator(),
        {labels.settings, T::label, A::settings, true},
        DesktopTrayMenuEntry::separator(),
        {labels.exit, T::label, A::quit, true},
    };
}

DesktopTrayLabels buildTrayLabels(const AppLocalizations& l10n, bool connected,
                                  const std::optional<QString>& locationName) {
    // The values fill DesktopTrayLabels by position and are all strings, so swapping two of them,
    // or reordering the struct's fields, compiles and shows wrong texts.
    return {
        l10n.trayStatusPrefix() + (connected ? l10n.trayConnected() : l10n.trayDisconnected()),
        l10n.trayLocationPrefix() + (locationName ? *locationName : l10n.trayNoLocation()),
        l10n.trayShowWindow(),
        l10n.trayConnect(),
        l10n.trayDisconnect(),
        l10n.trayReconnect(),
        l10n.traySettings(),
        l10n.trayExit(),
    };
}

QString timeBasedUuid() {
    // 100 ns ticks since 1582-10-15, the version 1 epoch; a random node with the multicast bit
    // set, as the UUID rules ask of nodes that are not a network card's address.
    static quint64 lastTicks = 0;
    // One millisecond is 10,000 ticks; the added constant moves the count from the Unix epoch to
    // the UUID one.
    quint64 ticks =
        static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) * 10'000 + 0x01B21DD213814000ULL;
    // Two calls within one millisecond, or a clock set back, would give a tick count already used;
    // taking the last one plus 1 keeps the counts rising within the process.
    if (ticks <= lastTicks) ticks = lastTicks + 1;
    lastTicks = ticks;
    auto* random = QRandomGenerator::system();
    // Keeps 14 random bits and sets the top two to binary 10, the UUID variant, so the value lies
    // between 0x8000 and 0xBFFF.
    const quint16 clockSeq = static_cast<quint16>((random->generate() & 0x3FFF) | 0x8000);
    uchar node[6];
    for (uchar& b : node) b = static_cast<uchar>(random->bounded(256));
    node[0] |= 0x01;
    // The ticks are split low part first, and the version digit 1 replaces the top four bits. A
    // count of 0x01B21DD213814000 gives a text starting with 13814000-1dd2-11b2.
    const QUuid uuid(
        static_cast<uint>(ticks & 0xFFFFFFFF), static_cast<ushort>((ticks >> 32) & 0xFFFF),
        static_cast<ushort>(((ticks >> 48) & 0x0FFF) | 0x1000), static_cast<uchar>(clockSeq >> 8),
        static_cast<uchar>(clockSeq & 0xFF), node[0], node[1], node[2], node[3], node[4], node[5]);
    return uuid.toString(QUuid::WithoutBraces);
}

QString trayIconFilePath() {
    // Resolved from the program's own directory, so the working directory at launch does not
    // matter.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("data/assets/") + QLatin1String(kTrayIconAsset));
}

DesktopTrayController::DesktopTrayController(std::unique_ptr<TrayPlatform> tray,
                                             WindowPlatform& window)
    : m_tray(std::move(tray)), m_window(window) {}

DesktopTrayController::~DesktopTrayController() = default;

QCoro::Task<void> DesktopTrayController::init(DesktopTrayCallbacks callbacks, LabelsProvider labels,
                                              ConnectionProvider connection) {
    m_callbacks = std::move(callbacks);
    m_labels = std::move(labels);
    m_connection = std::move(connection);
    const QString title = QStringLiteral("Zavro VPN");
    consoleLine(QStringLiteral("Tray icon path: ") + QLatin1String(kTrayIconAsset));
    try {
        // A missing platform takes the same logged exit as a failed icon. Past this block m_tray
        // is therefore not null, which the code guarded by m_initialized relies on.
        if (!m_tray) throw std::runtime_error("no tray platform on this desktop");
        m_tray->createIcon(timeBasedUuid(), title, trayIconFilePath(), title);
        // The tooltip has its own handler because the tray works without it; a failure here must
        // not count as a failed icon.
        try {
            m_tray->setToolTip(title);
        } catch (...) {
            consoleLine(QStringLiteral("⚠️ Warning: Could not set tray tooltip: ") +
                        describeException(std::current_exception()));
        }
        consoleLine(QStringLiteral("✅ System tray initialized successfully"));
    } catch (...) {
        logFailure(QStringLiteral("❌ Error initializing system tray: "), std::current_exception(),
                   currentStack());
        co_return;
    }
    // Has to be set before the first rebuild, which returns at once on an uninitialised
    // controller.
    m_initialized = true;
    // The controller may be destroyed while the coroutine is suspended. This local weak reference
    // can still be asked then, whereas reading a member could not be allowed.
    std::weak_ptr<bool> alive = m_alive;
    co_await rebuildMenu();
    if (alive.expired()) co_return;
    m_tray->setEventHandler([this, alive](const QString& name) {
        if (!alive.expired()) handleTrayEvent(name);
    });
}

QCoro::Task<void> DesktopTrayController::rebuildMenu() {
    if (!m_initialized) co_return;
    // After the await this is tested before m_initialized, since a destroyed controller has no
    // member left to read.
    std::weak_ptr<bool> alive = m_alive;
    // Read once and used for both the labels and the enabled flags, so the two agree even if the
    // connection changes while the labels load; such a change shows at the next rebuild.
    const bool connected = m_connection ? m_connection() : false;
    const DesktopTrayLabels labels = co_await m_labels(connected);
    // The controller may have been disposed or torn down while the labels loaded.
    if (alive.expired() || !m_initialized) co_return;
    m_entries = buildTrayMenuEntries(labels, {connected});
    std::vector<TrayMenuItem> items;
    for (const auto& entry : m_entries) {
        TrayMenuItem item;
        item.separator = entry.type == DesktopTrayMenuEntryType::separator;
        item.text = entry.label;
        item.enabled = entry.enabled;
        if (entry.action) {
            // Copied by value because the click handler outlives this loop and m_entries is
            // replaced by the next rebuild.
            const DesktopTrayMenuAction action = *entry.action;
            item.onClick = [this, alive, action] {
                if (alive.expired()) return;
                // A click handler cannot await, so the action runs detached and its failure is
                // logged under this prefix.
                runDetached(handleAction(action), QStringLiteral("🚨 Tray action failed: "));
            };
        }
        items.push_back(std::move(item));
    }
    m_tray->setContextMenu(std::move(items));
    // Counts only menus handed to the tray; a rebuild that returned early is not included.
    ++m_rebuilds;
}

QCoro::Task<void> DesktopTrayController::handleAction(DesktopTrayMenuAction action) {
    std::weak_ptr<bool> alive = m_alive;
    switch (action) {
        case DesktopTrayMenuAction::showWindow:
            showWindow();
            break;
        case DesktopTrayMenuAction::connect:
            // Without a callback the action does nothing, yet the menu is still rebuilt below. A
            // callback that throws skips the rebuild, and its exception goes to the awaiting
            // caller.
            if (m_callbacks.connect) co_await m_callbacks.connect();
            break;
        case DesktopTrayMenuAction::disconnect:
            if (m_callbacks.disconnect) co_await m_callbacks.disconnect();
            break;
        case DesktopTrayMenuAction::reconnect:
            if (m_callbacks.reconnect) co_await m_callbacks.reconnect();
            break;
        case DesktopTrayMenuAction::settings:
            if (m_callbacks.openSettings) co_await m_callbacks.openSettings();
            break;
        case DesktopTrayMenuAction::quit:
            if (m_callbacks.quit) co_await m_callbacks.quit();
            // Leaves without a rebuild, as the application is on its way out.
            co_return;
    }
    if (!alive.expired()) co_await rebuildMenu();
}

void DesktopTrayController::handleTrayEvent(const QString& eventName) {
    consoleLine(QStringLiteral("Tray event: ") + eventName);
    // Both buttons open the same menu; other event names are only logged.
    if (eventName == QLatin1String("click")) {
        consoleLine(QStringLiteral("Left click on tray - showing menu"));
        m_tray->popUpContextMenu();
    } else if (eventName == QLatin1String("right-click")) {
        consoleLine(QStringLiteral("Right click on tray - showing menu"));
        m_tray->popUpContextMenu();
    }
}

void DesktopTrayController::showMessage(const QString& title, const QString& text) {
    if (m_initialized && m_tray) m_tray->showMessage(title, text);
}

void DesktopTrayController::showWindow() {
    // The focus request follows the show request and is made even when there is no tray platform.
    if (m_tray) m_tray->showAppWindow();
    m_window.focus();
}

void DesktopTrayController::dispose() {
    if (!m_initialized) return;
    // Cleared first, so a second call does nothing and a rebuild still waiting for labels stops
    // before it touches the tray.
    m_initialized = false;
    // The icon goes with the controller rather than lingering until the process ends.
    m_tray->destroyIcon();
}

}  // namespace zavro
