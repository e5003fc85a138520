#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/app_localizations.h"
#include "app/shell/tray_platform.h"
#include "app/shell/window_platform.h"

namespace zavro {

enum class DesktopTrayMenuEntryType { label, separator };

enum class DesktopTrayMenuAction { showWindow, connect, disconnect, reconnect, settings, quit };

struct DesktopTrayMenuEntry {
    QString label;
    DesktopTrayMenuEntryType type = DesktopTrayMenuEntryType::label;
    std::optional<DesktopTrayMenuAction> action;
    bool enabled = true;

    static DesktopTrayMenuEntry separator() {
        return {QString(), DesktopTrayMenuEntryType::separator, std::nullopt, true};
    }
    bool operator==(const DesktopTrayMenuEntry&) const = default;
};

struct DesktopTrayStatus {
    bool connected = false;
};

// The eight menu texts in the current language.
struct DesktopTrayLabels {
    QString status;
    QString location;
    QString showWindow;
    QString connect;
    QString disconnect;
    QString reconnect;
    QString settings;
    QString exit;
};

// The root's operations behind the menu.
struct DesktopTrayCallbacks {
    std::function<QCoro::Task<void>()> connect;
    std::function<QCoro::Task<void>()> disconnect;
    std::function<QCoro::Task<void>()> reconnect;
    std::function<QCoro::Task<void>()> openSettings;
    std::function<QCoro::Task<void>()> quit;
};

// The eleven entries of the tray menu, in order.
std::vector<DesktopTrayMenuEntry> buildTrayMenuEntries(const DesktopTrayLabels& labels,
                                                       DesktopTrayStatus status);

// The menu texts in the catalogue's language; `locationName` is the selected location's
// display name.
DesktopTrayLabels buildTrayLabels(const AppLocalizations& l10n, bool connected,
                                  const std::optional<QString>& locationName);

// A fresh time-based (version 1) UUID text for the tray icon's id.
QString timeBasedUuid();

// Where the tray icon comes from: the asset path below, under "data/assets" beside the program.
inline constexpr char kTrayIconAsset[] = "windows/runner/resources/app_icon.ico";
QString trayIconFilePath();

// Owns the tray icon and its menu. Uninitialised until init() could create the icon; an
// uninitialised controller ignores every rebuild.
class DesktopTrayController {
public:
    using LabelsProvider = std::function<QCoro::Task<DesktopTrayLabels>(bool connected)>;
    using ConnectionProvider = std::function<bool()>;

    DesktopTrayController(std::unique_ptr<TrayPlatform> tray, WindowPlatform& window);
    ~DesktopTrayController();

    QCoro::Task<void> init(DesktopTrayCallbacks callbacks, LabelsProvider labels,
                           ConnectionProvider connection);
    QCoro::Task<void> rebuildMenu();
    QCoro::Task<void> handleAction(DesktopTrayMenuAction action);
    void handleTrayEvent(const QString& eventName);
    void showWindow();
    // A balloon from the icon; nothing before init() created it or after dispose().
    void showMessage(const QString& title, const QString& text);
    void dispose();

    bool isInitialized() const { return m_initialized; }
    // The entries installed by the last rebuild (empty before the first).
    const std::vector<DesktopTrayMenuEntry>& menuEntries() const { return m_entries; }
    int rebuildCount() const { return m_rebuilds; }

private:
    std::unique_ptr<TrayPlatform> m_tray;
    WindowPlatform& m_window;
    bool m_initialized = false;
    LabelsProvider m_labels;
    ConnectionProvider m_connection;
    DesktopTrayCallbacks m_callbacks;
    std::vector<DesktopTrayMenuEntry> m_entries;
    int m_rebuilds = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
