#pragma once

// The home screen's whole view state, without widgets: the connection fields the home
// connection driver works on, the screen's own fields, its start and end, the session, link and
// controller listeners, the snack bar rules and the navigation it asks for. The HomeScreen widget
// renders it and answers its HomeScreenView requests; tests drive it with a fake view.

#include "app/account/traffic_quota_state.h"
#include "app/api/backend_reachability_monitor.h"
#include "app/core/async_kit.h"
#include "app/core/settings_store.h"
#include "app/screens/account/home_account_actions.h"
#include "app/screens/connection/home_display.h"
#include "app/support/client_version_policy.h"
#include "app/vpn/apps_panel.h"
#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/home_connection_driver.h"
#include "app/vpn/home_screen_port.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zavro {

// The entry's mode, trimmed and upper-cased, is "ZAVRO_5G" / "GAMING".
bool isZavro5gServer(const ServerEntry& server);
bool isGamingServer(const ServerEntry& server);

struct HomeScreenTimings {
    Millis snackDuration{4000};
    // The same home message again within this time is dropped.
    Millis snackRepeatWindow{20000};
    Millis crashNoticeDuration{6000};
    Millis crashNoticeInterval{20000};
    Millis connectedTick{1000};
};

// The VPN controller as the home screen uses it: the driver's operations and the three streams.
class HomeVpnController : public QObject, public HomeVpnControllerPort {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isConnected() const = 0;
    // The tunnel adapter's alias while a session runs.
    virtual std::optional<QString> adapterAlias() const = 0;
    // Drops the warm xray, so the next start builds it from the present routing settings.
    virtual QCoro::Task<void> invalidateWarmXray() { co_return; }

signals:
    void connectedStream(bool connected);
    void userStopStream();
    void unexpectedStopStream();
};

// The session as the home screen follows it.
class HomeSession : public QObject, public HomeSessionPort {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isUnauthenticated() const = 0;
    // The mobile-traffic quota as last known.
    virtual TrafficQuotaState traffic() const { return {}; }

signals:
    void statusChanged();
    void trafficChanged();
};

// The process-wide in-app link stream: link texts from wherever the platform receives them.
// Nothing publishes yet; every home screen listens.
class InAppLinks : public QObject {
    Q_OBJECT
public:
    static InAppLinks& instance();
    void publish(const QString& link) { emit linkReceived(link); }

signals:
    void linkReceived(const QString& link);
};

// What the state asks of the widgets that show it.
class HomeScreenView {
public:
    virtual ~HomeScreenView() = default;
    virtual const AppLocalizations& localizations() const = 0;
    // Shows the present state.
    virtual void refresh() = 0;
    // `replaceCurrent` hides the snack bar showing now; else the text waits its turn.
    virtual void showSnackBar(const QString& text, Millis duration, bool replaceCurrent,
                              bool alert) = 0;
    virtual void showWarningBanner(const QString& text) = 0;
    // None when dismissed.
    virtual QCoro::Task<std::optional<bool>> showHelperConsentDialog() = 0;
    virtual QCoro::Task<std::optional<bool>> showVpnConflictDialog(QString details) = 0;
    virtual QCoro::Task<void> showConnectionUnstableDialog(QString text) = 0;
    virtual QCoro::Task<std::optional<ServerEntry>> showLocationPicker() = 0;
    // Both sheets answer when closed.
    virtual QCoro::Task<void> showPlansSheet(std::shared_ptr<PlansSheetContext> sheet) = 0;
    virtual QCoro::Task<void> showCheckoutSheet(CheckoutSheetInputs inputs) = 0;
    virtual void closeTopSheet() = 0;
    virtual QCoro::Task<void> openProfile(bool openTopUp, bool openAccountSecurity) = 0;
    virtual QCoro::Task<void> openSettings() = 0;
    // The home screen is the topmost route (no page, sheet or dialog above it).
    virtual bool isCurrentRoute() const = 0;
    // The app picker and the exceptions sheet; none when closed without their button.
    virtual QCoro::Task<std::optional<QStringList>> showAppPicker(InstalledAppsPage, QStringList,
                                                                  AppBypassMode) {
        co_return std::nullopt;
    }
    virtual QCoro::Task<std::optional<BypassSettingsDraft>> showBypassEditor(BypassSettingsDraft) {
        co_return std::nullopt;
    }
};

struct HomeScreenDependencies {
    HomeVpnController* controller = nullptr;
    HomeSession* session = nullptr;
    SettingsStore* settings = &SettingsStore::instance();
    ConnectionSpeedMonitor* speedMonitor = &ConnectionSpeedMonitor::instance();
    BackendReachabilityMonitor* reachability = &BackendReachabilityMonitor::instance();
    InAppLinks* links = &InAppLinks::instance();
    // The version policy asked by the home's gated actions; null allows everything.
    ClientVersionPolicyController* versionPolicy = nullptr;
    // The stores behind the plans sheet and the checkout; without them the sheet opens empty.
    SessionController* account = nullptr;
    BillingController* billing = nullptr;
    // Overrides of the driver's backend calls (tests); empty uses the driver's defaults.
    std::function<QCoro::Task<std::vector<Json>>()> loadServerMaps;
    std::function<QCoro::Task<XrayConfig>(RouteConfigQuery)> requestRouteConfig;
    std::function<QCoro::Task<ReachabilityResult>(QString, int)> probe;
    HomeConnectionTimings connectionTimings;
    HomeScreenTimings timings;
    // Overrides of the apps panel's discovery (tests, the screen renderer); empty: Windows'.
    std::function<QCoro::Task<std::vector<InstalledApp>>()> listInstalledApps;
    std::function<QCoro::Task<InstalledAppsPage>(int, QString)> installedAppsPage;
    std::function<QCoro::Task<std::optional<QByteArray>>(InstalledApp)> loadIconBytes;
    TimerFactory* timers = &systemTimers();
    const Clock* clock = &systemClock();
};

class HomeScreenState : public QObject,
                        public HomeScreenPort,
                        public HomeAccountHost,
                        public AppsPanelPort {
    Q_OBJECT
public:
    explicit HomeScreenState(HomeScreenDependencies deps, QObject* parent = nullptr);
    ~HomeScreenState() override;

    // Binds the widgets; the state is mounted from here until dispose().
    void attach(HomeScreenView* view);
    // The loads, listeners and subscriptions of the screen's start, in order, none awaited.
    void start();
    // Ends timers, listeners and subscriptions; leaves the connection and the reachability
    // monitor running.
    void dispose();

    HomeConnectionDriver& driver() { return *m_driver; }
    // Null without the account stores.
    HomeAccountActions* accountActions() const { return m_account.get(); }
    const HomeScreenFields& state() const { return m_fields; }
    HomeConnectionFlags flags() const;

    // Fields of the screen besides the driver's.
    int connectedSeconds() const { return m_connectedSeconds; }
    bool serverUnreachable() const { return m_serverUnreachable; }
    std::optional<QDateTime> lastCrashNoticeAt() const { return m_lastCrashNoticeAt; }
    bool connectedTimerRunning() const { return m_connectedTimer && m_connectedTimer->isActive(); }
    const ConnectionSpeedSample& speedSample() const { return m_deps.speedMonitor->sample(); }
    TrafficQuotaState traffic() const { return m_deps.session->traffic(); }

    QString headlineText() const;
    QString connectedTimeText() const;
    QString serverDisplayName(const ServerEntry& server) const;
    QString routeModeLabel(const ServerEntry& server) const;
    // The status line under the locations panel; empty when hidden.
    QString statusLine() const;

    // Listeners.
    void onAuthStateChanged();
    void openDeepLink(const QString& link);
    void onAutoReconnectSettingChanged(bool enabled);
    void onUserStop();
    void onXrayCrashed();

    // User actions.
    void toggleConnection();
    void disconnect();
    void openLocationPicker();
    void reloadServers();
    void openSettings();
    void openProfile();

    // HomeScreenPort.
    HomeScreenFields& fields() override { return m_fields; }
    bool mounted() const override { return m_mounted; }
    void rebuild() override;
    const AppLocalizations& localizations() const override;
    void showSnackMessage(const QString& text, bool haptic = false) override;
    void showSnackBar(const QString& text, Millis duration) override;
    void showWarningBanner(const QString& text) override;
    QCoro::Task<bool> showHelperConsentDialog() override;
    QCoro::Task<bool> showVpnConflictDialog(QString details) override;
    QCoro::Task<void> showConnectionUnstableDialog(QString text) override;
    QCoro::Task<std::optional<ServerEntry>> showLocationPicker() override;
    QCoro::Task<void> showPlansSheet() override;
    QCoro::Task<void> openTopUpPage() override;
    QCoro::Task<bool> ensureFeatureAllowed(QString featureKey, QString fallbackText,
                                           bool showMessage) override;
    QString connectErrorText(std::exception_ptr error) const override;
    bool isAccessDeniedError(std::exception_ptr error) const override;
    bool isSubscriptionRequiredError(std::exception_ptr error) const override;
    bool isVpnConflictError(std::exception_ptr error) const override;
    QString conflictDetailsText(std::exception_ptr error) const override;
    void startConnectedTimer() override;
    void stopConnectedTimer() override;
    void startSpeedMonitor() override;
    void startReachabilityWatch(QString host, int port) override;
    void stopReachabilityWatch() override;
    void setServerLatency(int serverId, std::optional<int> latencyMs) override;
    XrayConfig copyRouteConfig(const XrayConfig& config) const override;
    std::optional<ServerEntry> pickDefaultServer(
        const std::vector<ServerEntry>& servers) const override;

    // HomeAccountHost.
    void hapticTap() override;
    QCoro::Task<void> openPlansSheet(std::shared_ptr<PlansSheetContext> sheet) override;
    QCoro::Task<void> openCheckoutSheet(CheckoutSheetInputs inputs) override;
    QCoro::Task<void> openProfile(bool openTopUp, bool openAccountSecurity) override;
    void closeTopSheet() override;
    void clearPlansSheetFlag() override { m_fields.plansSheetOpen = false; }

    // The apps-and-websites panel's operations.
    AppsPanel& appsPanel() { return *m_appsPanel; }
    const AppsPanelFields& panelFields() const { return m_appsFields; }

    // AppsPanelPort.
    HomeScreenPort& screen() override { return *this; }
    AppsPanelFields& panelFields() override { return m_appsFields; }
    std::vector<InstalledApp> mergeSelectedApps(const std::vector<InstalledApp>& apps) override;
    QCoro::Task<std::optional<QByteArray>> loadAppIcon(InstalledApp app) override;
    QCoro::Task<std::optional<QStringList>> showAppPicker(InstalledAppsPage firstPage,
                                                          QStringList selected,
                                                          AppBypassMode mode) override;
    QCoro::Task<std::optional<BypassSettingsDraft>> showBypassEditor(
        BypassSettingsDraft current) override;
    QCoro::Task<void> connectVpn(bool autoReconnect) override;
    QCoro::Task<void> prewarmSelectedServer() override;
    void cancelAutoReconnect() override;
    void setConnectingState() override;
    void setDisconnectedState() override;
    void clearLastPrewarmedServer() override;

signals:
    void changed();

private:
    void removeReachabilityListeners();
    std::unique_ptr<AppsPanel> makeAppsPanel();
    QCoro::Task<std::optional<QByteArray>> loadIconIntoCache(InstalledApp app);

    HomeScreenDependencies m_deps;
    HomeScreenFields m_fields;
    std::unique_ptr<HomeConnectionDriver> m_driver;
    std::unique_ptr<HomeAccountActions> m_account;
    AppsPanelFields m_appsFields;
    std::unique_ptr<AppsPanel> m_appsPanel;
    HomeScreenView* m_view = nullptr;
    bool m_mounted = false;
    bool m_started = false;

    int m_connectedSeconds = 0;
    std::unique_ptr<Timer> m_connectedTimer;
    std::optional<QString> m_lastSnackText;
    std::optional<qint64> m_lastSnackAtMs;
    std::optional<QDateTime> m_lastCrashNoticeAt;
    std::optional<qint64> m_lastCrashNoticeAtMs;
    bool m_serverUnreachable = false;
    std::optional<int> m_reachabilityStatusListener;
    std::optional<int> m_reachabilityUnreachableListener;
    QList<QMetaObject::Connection> m_subscriptions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
