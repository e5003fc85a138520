#pragma once

// The operations behind the home screen's apps-and-websites panel: loading the stored routing
// settings, the installed-app list and its pages, every change (what is refused while
// connected, what is stored, when the warm xray goes) and the reconnect that makes a change
// take effect. Widget-free; it reaches the screen through AppsPanelPort.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async_kit.h"
#include "app/core/settings_store.h"
#include "app/vpn/apps_panel_port.h"

namespace zavro {

struct AppsPanelDependencies {
    AppsPanelPort& port;
    SettingsStore& settings = SettingsStore::instance();
    // The Windows discovery of InstalledAppsDiscovery::instance() when empty.
    std::function<QCoro::Task<std::vector<InstalledApp>>()> listInstalledApps;
    std::function<QCoro::Task<InstalledAppsPage>(int page, QString query)> installedAppsPage;
    // The process-wide VPN controller's when empty.
    std::function<QCoro::Task<void>(bool userInitiated)> disconnectVpn;
    std::function<QCoro::Task<void>()> invalidateWarmXray;
    Millis disconnectLimit{std::chrono::seconds(12)};
    TimerFactory& timers = systemTimers();
};

class AppsPanel {
public:
    // "VPN по приложениям…": the picker refused while per-app routing is off.
    static const QString& disabledModeText();

    explicit AppsPanel(AppsPanelDependencies deps);
    ~AppsPanel();
    AppsPanel(const AppsPanel&) = delete;
    AppsPanel& operator=(const AppsPanel&) = delete;

    QCoro::Task<void> loadAppRoutingSettings();
    QCoro::Task<void> loadBypassSettings();
    QCoro::Task<void> loadInstalledApps();
    QCoro::Task<InstalledAppsPage> fetchInstalledAppsPage(int page = 1, QString query = {});

    QCoro::Task<void> openAppPicker();
    QCoro::Task<void> applyPickedApps(QStringList ids);
    QCoro::Task<void> removeSelectedApp(QString id);
    QCoro::Task<void> setAppRoutingMode(AppBypassMode mode);
    QCoro::Task<void> setAppRoutingEnabled(bool enabled);
    QCoro::Task<void> toggleBypassCountry(QString code);
    QCoro::Task<void> openBypassEditor();

    QCoro::Task<void> refreshWarmXray();
    QCoro::Task<void> applyRoutingChange();

    // Per-app routing is on (its mode is not disabled).
    bool isAppRoutingEnabled() const;

private:
    AppsPanelFields& panel() { return m_deps.port.panelFields(); }
    HomeScreenPort& screen() { return m_deps.port.screen(); }
    bool mounted() { return m_deps.port.screen().mounted(); }
    // Keeps the current entries, adds the new apps by lower-cased id.
    void mergeIntoInstalledApps(const std::vector<InstalledApp>& apps);
    QCoro::Task<void> storeAppRouting(QStringList apps, AppBypassMode mode);
    void startRefreshAndReconnect(bool refreshWarm);

    AppsPanelDependencies m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
