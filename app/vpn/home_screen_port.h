#pragma once

// What the home connection driver needs of the home screen, the VPN controller and the session.
// The home screen's state implements HomeScreenPort; the controller and the session controller
// plug in through small adapters.

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/vpn/connect_check_reads.h"
#include "app/routing/xray_json.h"
#include "app/vpn/server_entry.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace zavro {

// The home screen's fields that the driver reads and writes, under the screen's names.
struct HomeScreenFields {
    bool connected = false;
    bool busy = false;
    bool disconnecting = false;
    bool loadingServers = true;
    QString statusMessage;
    std::vector<ServerEntry> servers;
    std::optional<ServerEntry> selectedServer;
    bool autoReconnectEnabled = false;
    // The user (or a sign-out) stopped the VPN; blocks auto-reconnect.
    bool userStopped = false;
    std::optional<QDateTime> lastUnstableNoticeAt;
    bool unstableDialogOpen = false;
    bool conflictDialogOpen = false;
    bool helperConsentOpen = false;
    bool plansSheetOpen = false;
    bool sessionCheckRunning = false;
    bool locationPickerOpen = false;
    int latencyRequest = 0;
    int prewarmRequest = 0;
    std::optional<int> prewarmedServerId;
    std::map<int, XrayConfig> routeConfigCache;
};

class HomeScreenPort {
public:
    virtual ~HomeScreenPort() = default;

    virtual HomeScreenFields& fields() = 0;
    // The screen is still shown.
    virtual bool mounted() const = 0;
    // Shows the present fields.
    virtual void rebuild() = 0;
    // The screen's language.
    virtual const AppLocalizations& localizations() const = 0;

    // Through the repeat filter, hiding the current snack bar.
    virtual void showSnackMessage(const QString& text, bool haptic = false) = 0;
    // Straight to the messenger: no repeat filter, the current snack bar stays.
    virtual void showSnackBar(const QString& text, Millis duration) = 0;
    virtual void showWarningBanner(const QString& text) = 0;

    // True only for "Continue".
    virtual QCoro::Task<bool> showHelperConsentDialog() = 0;
    // True only for "Restore".
    virtual QCoro::Task<bool> showVpnConflictDialog(QString details) = 0;
    virtual QCoro::Task<void> showConnectionUnstableDialog(QString text) = 0;
    virtual QCoro::Task<std::optional<ServerEntry>> showLocationPicker() = 0;
    virtual QCoro::Task<void> showPlansSheet() = 0;
    // The profile page with its top-up checkout open; completes when it closes.
    virtual QCoro::Task<void> openTopUpPage() = 0;
    // False when the feature is refused (the gate has shown its message when asked to).
    virtual QCoro::Task<bool> ensureFeatureAllowed(QString featureKey, QString fallbackText,
                                                   bool showMessage) = 0;

    virtual QString connectErrorText(std::exception_ptr error) const = 0;
    virtual bool isAccessDeniedError(std::exception_ptr error) const = 0;
    virtual bool isSubscriptionRequiredError(std::exception_ptr error) const = 0;
    virtual bool isVpnConflictError(std::exception_ptr error) const = 0;
    // The error's text without a leading "Bad state:".
    virtual QString conflictDetailsText(std::exception_ptr error) const = 0;

    virtual void startConnectedTimer() = 0;
    virtual void stopConnectedTimer() = 0;
    virtual void startSpeedMonitor() = 0;
    virtual void startReachabilityWatch(QString host, int port) = 0;
    virtual void stopReachabilityWatch() = 0;

    virtual void setServerLatency(int serverId, std::optional<int> latencyMs) = 0;
    virtual XrayConfig copyRouteConfig(const XrayConfig& config) const = 0;
    virtual std::optional<ServerEntry> pickDefaultServer(
        const std::vector<ServerEntry>& servers) const = 0;
};

// The VPN controller's operations the driver uses.
class HomeVpnControllerPort {
public:
    virtual ~HomeVpnControllerPort() = default;
    virtual bool userStopRequested() const = 0;
    virtual QCoro::Task<void> connect(XrayConfig config) = 0;
    virtual QCoro::Task<void> disconnect(bool userInitiated) = 0;
    virtual QCoro::Task<void> repairNetworkState() = 0;
    virtual QCoro::Task<void> prewarm(XrayConfig config) = 0;
    // Begins the reads of the two checks below; none when there is nothing to read ahead.
    virtual ConnectCheckReadsPtr startConnectCheckReads() = 0;
    // Without a configuration: reads and logs, never refuses. Both checks take what `reads`
    // found when given, else read for themselves.
    virtual QCoro::Task<void> checkRouteConflicts(ConnectCheckReadsPtr reads) = 0;
    virtual QCoro::Task<bool> isHelperReady(ConnectCheckReadsPtr reads) = 0;
    virtual QCoro::Task<bool> waitForHelperReady() = 0;
    virtual QCoro::Task<bool> installHelperService() = 0;
};

// The session controller as the connect handler checks it.
class HomeSessionPort {
public:
    virtual ~HomeSessionPort() = default;
    virtual bool isAuthorized() const = 0;
    virtual bool hasNoSubscription() const = 0;
    // The full check; its failure ends the connect handler.
    virtual QCoro::Task<void> refreshSession() = 0;
    // The quiet re-check.
    virtual QCoro::Task<void> backgroundCheck() = 0;
};

}  // namespace zavro
