#pragma once

// The home screen's connection driver: the connect handler with its ordered checks, disconnect,
// the helper install flow, repair, reactions to the connection stream and to an unreachable
// server, the location list with latencies and prewarm, and the route configuration of a
// location. It lives as long as the screen and acts on it through HomeScreenPort.

#include "app/api/tcp_reachability.h"
#include "app/core/async_kit.h"
#include "app/core/settings_store.h"
#include "app/vpn/auto_reconnect_policy.h"
#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/home_screen_port.h"
#include "app/vpn/route_connection_config.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zavro {

struct HomeConnectionTimings {
    Millis routeConfigLimit{std::chrono::seconds(25)};
    Millis controllerConnectLimit{std::chrono::seconds(45)};
    Millis connectMinimumVisible{450};
    Millis disconnectMinimumVisible{900};
    Millis latencyConfigLimit{std::chrono::seconds(6)};
    Millis prewarmConfigLimit{std::chrono::seconds(12)};
    Millis snackBarDuration{std::chrono::seconds(4)};
    // The connection-drop dialog opens at most once in this time.
    Millis dropDialogInterval{std::chrono::seconds(600)};
};

// A connect step ran out of time; the text carries the network text the user sees.
class ConnectTimeoutError : public AppError {
public:
    ConnectTimeoutError(Millis limit, const QString& userText);
};

struct HomeConnectionDependencies {
    HomeScreenPort& screen;
    HomeVpnControllerPort& controller;
    HomeSessionPort& session;
    SettingsStore& settings = SettingsStore::instance();
    ConnectionSpeedMonitor& speedMonitor = ConnectionSpeedMonitor::instance();
    // The catalogue's maps (ServerService::loadOrFallback by default).
    std::function<QCoro::Task<std::vector<Json>>()> loadServerMaps;
    // The backend's route configuration (generateRouteConnectionConfig by default).
    std::function<QCoro::Task<XrayConfig>(RouteConfigQuery)> requestRouteConfig;
    // probeTcpReachability by default.
    std::function<QCoro::Task<ReachabilityResult>(QString, int)> probe;
    HomeConnectionTimings timings = {};
    TimerFactory& timers = systemTimers();
    const Clock& clock = systemClock();
};

// The localised name of DE, GB/UK, FR and RU; none for other codes.
std::optional<QString> localizedCountryName(const AppLocalizations& l10n, const QString& code);
// What the home calls a location: the localised country name, else its own name, else the code.
QString locationDisplayName(const AppLocalizations& l10n, const QString& code, const QString& name);

class HomeConnectionDriver {
public:
    explicit HomeConnectionDriver(HomeConnectionDependencies deps);
    ~HomeConnectionDriver();
    HomeConnectionDriver(const HomeConnectionDriver&) = delete;
    HomeConnectionDriver& operator=(const HomeConnectionDriver&) = delete;

    AutoReconnectPolicy& autoReconnectPolicy() { return m_policy; }

    // Connection.
    QCoro::Task<void> connect(bool autoReconnect = false);
    QCoro::Task<void> disconnect();
    QCoro::Task<void> toggleConnection();
    QCoro::Task<bool> checkSession(bool autoReconnect);
    QCoro::Task<void> showPlansSheetOnce();
    QCoro::Task<bool> ensureHelperReady(ConnectCheckReadsPtr reads);
    QCoro::Task<bool> installHelperFlow();
    QCoro::Task<void> precheckRouteConflicts(ConnectCheckReadsPtr reads);
    QCoro::Task<void> rememberLastServer(ServerEntry server);
    QCoro::Task<void> waitMinimumVisible(qint64 startedAtMs, Millis minimum);
    void onConnectionStateChanged(bool connected);
    QCoro::Task<void> onConnectionDropped();
    QCoro::Task<void> offerNetworkRepair(std::exception_ptr error);
    QCoro::Task<void> repairNetwork();
    QCoro::Task<void> loadAutoReconnectSetting();
    QCoro::Task<void> scheduleAutoReconnect(QString reason);
    void cancelAutoReconnect() { m_policy.cancel(); }

    // Locations.
    QCoro::Task<void> loadServers(bool showError = true);
    QCoro::Task<void> measureAllLatencies(std::vector<ServerEntry> servers);
    QCoro::Task<void> measureSelectedLatency();
    QCoro::Task<void> prewarmSelectedServer(std::optional<ServerEntry> server = std::nullopt);
    QCoro::Task<XrayConfig> routeConfigFor(ServerEntry server);
    QCoro::Task<void> openLocationPicker();
    QString serverDisplayName(const ServerEntry& server) const;

    // The connecting and disconnected states; a routing change's reconnect passes through them.
    void setConnecting();
    void setDisconnected();

private:
    HomeScreenFields& fields() { return m_deps.screen.fields(); }
    const AppLocalizations& l10n() const { return m_deps.screen.localizations(); }
    bool mounted() const { return m_deps.screen.mounted(); }
    void setConnected();
    void stopSessionWatchers();

    HomeConnectionDependencies m_deps;
    AutoReconnectPolicy m_policy;
    // Route configuration requests under way, by server id: the latency check, the prewarm and a
    // connect asking at once share one.
    std::map<int, std::shared_ptr<SharedTask<XrayConfig>>> m_routeConfigRuns;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
