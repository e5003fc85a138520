#pragma once

// What the apps-and-websites panel needs of the home screen: its routing fields, its icon
// loader and selection helper, the picker and exceptions sheets, and the connection driver.
// The home screen's state implements it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async_kit.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/installed_apps_discovery.h"
#include "app/vpn/home_screen_port.h"

namespace zavro {

// The panel's fields of the home screen, under the screen's names.
struct AppsPanelFields {
    QStringList bypassCountries;  // a set of lower-case codes
    QStringList bypassDomains;
    QStringList bypassIpRules;
    QStringList bypassServiceIds;  // a set of known ids
    QStringList excludedApps;
    AppBypassMode appBypassMode = AppBypassMode::disabled;
    std::vector<InstalledApp> installedApps;
    bool installedAppsLoaded = false;
    bool installedAppsLoading = false;
    // Icon bytes and icon loads under way, by lower-cased app id.
    std::map<QString, QByteArray> appIcons;
    std::map<QString, std::shared_ptr<SharedTask<std::optional<QByteArray>>>> appIconLoads;
    // The panel's two cards; never stored.
    bool openDirectlyExpanded = false;
    bool vpnByAppExpanded = false;
};

// What the exceptions sheet hands back.
struct BypassSettingsDraft {
    QStringList countries;
    QStringList domains;
    QStringList ipRules;
    QStringList serviceIds;
};

class AppsPanelPort {
public:
    virtual ~AppsPanelPort() = default;

    // The connection fields, mounted, rebuild, snack bar, timers and language.
    virtual HomeScreenPort& screen() = 0;
    virtual AppsPanelFields& panelFields() = 0;

    // The page's apps, then a placeholder for every selected app the page lacks.
    virtual std::vector<InstalledApp> mergeSelectedApps(const std::vector<InstalledApp>& apps) = 0;
    // The app's icon through the screen's cache; one load per app at a time.
    virtual QCoro::Task<std::optional<QByteArray>> loadAppIcon(InstalledApp app) = 0;

    // The app picker over its first page; the chosen ids, or none when dismissed.
    virtual QCoro::Task<std::optional<QStringList>> showAppPicker(InstalledAppsPage firstPage,
                                                                  QStringList selected,
                                                                  AppBypassMode mode) = 0;
    // The exceptions sheet over the present values; the saved draft, or none.
    virtual QCoro::Task<std::optional<BypassSettingsDraft>> showBypassEditor(
        BypassSettingsDraft current) = 0;

    // The connection driver.
    virtual QCoro::Task<void> connectVpn(bool autoReconnect) = 0;
    virtual QCoro::Task<void> prewarmSelectedServer() = 0;
    virtual void cancelAutoReconnect() = 0;
    virtual void setConnectingState() = 0;
    virtual void setDisconnectedState() = 0;
    // Forgets which server was prewarmed last.
    virtual void clearLastPrewarmedServer() = 0;
};

}  // namespace zavro
