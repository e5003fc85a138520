/*
 * Runs the home screen's connect, disconnect and repair sequences as coroutines that write
 * progress into the screen port's fields and then ask for a rebuild. A connect passes the feature
 * gate, session, server, route conflict and helper steps before it shows the connecting state; it
 * then fetches a route configuration and hands it to the controller. State changes arrive
 * separately through onConnectionStateChanged, which may schedule an automatic reconnect that
 * calls connect again. Loading the servers starts detached latency checks and a prewarm, which
 * share one route configuration cache with connect. The driver may be destroyed while a coroutine
 * is suspended, so code that touches members after an await first tests its own copy of m_alive;
 * mounted() is a separate test for the screen.
 */
#include "app/vpn/home_connection_driver.h"

#include "app/api/xray_connection_service.h"
#include "app/core/app_locale.h"
#include "app/core/console_log.h"
#include "app/core/diagnostic_server_record.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/server_service.h"

#include <chrono>
#include <utility>

namespace zavro {

namespace {

const QString kTag = QStringLiteral("HomePage");

QString describe(std::exception_ptr error) { return describeException(error); }

}  // namespace

// The limit is cut to whole seconds, so 25000 ms reads "TimeoutException after 25 s: " followed by
// the user text.
ConnectTimeoutError::ConnectTimeoutError(Millis limit, const QString& userText)
    : AppError(QStringLiteral("TimeoutException after %1 s: %2")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                   .arg(userText)) {}

// The code is trimmed and upper-cased first, so " de " matches DE. An unlisted code gives nullopt,
// which lets the caller choose its own fallback.
std::optional<QString> localizedCountryName(const AppLocalizations& l10n, const QString& code) {
    const QString c = code.trimmed().toUpper();
    if (c == u"DE") return l10n.homeCountryGermany();
    if (c == u"GB" || c == u"UK") return l10n.homeCountryUnitedKingdom();
    if (c == u"FR") return l10n.homeCountryFrance();
    if (c == u"RU") return l10n.homeCountryRussia();
    return std::nullopt;
}

// A name of only spaces counts as missing. For the code "NL", the name " Amsterdam " gives
// "Amsterdam" and a blank name gives "NL"; for "DE" the localised name wins whatever the name
// says.
QString locationDisplayName(const AppLocalizations& l10n, const QString& code,
                            const QString& name) {
    if (auto localized = localizedCountryName(l10n, code)) return *localized;
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? code : trimmed;
}

// m_policy is built from m_deps.timers, not from the moved-from parameter, so m_deps must stay
// declared before m_policy. Only empty functions get a default; one supplied by the caller is
// kept.
HomeConnectionDriver::HomeConnectionDriver(HomeConnectionDependencies deps)
    : m_deps(std::move(deps)), m_policy(m_deps.timers) {
    if (!m_deps.loadServerMaps) {
        m_deps.loadServerMaps = [] { return ServerService::instance().loadOrFallback(); };
    }
    if (!m_deps.requestRouteConfig) {
        m_deps.requestRouteConfig = [](RouteConfigQuery query) {
            return generateRouteConnectionConfig(XrayConnectionService::instance(),
                                                 std::move(query));
        };
    }
    if (!m_deps.probe) {
        m_deps.probe = [](QString host, int port) {
            return probeTcpReachability(std::move(host), port);
        };
    }
}

// Suspended coroutines hold their own shared pointer to this flag, so the bool outlives the driver
// and can still be read after an await when the members are gone.
HomeConnectionDriver::~HomeConnectionDriver() { *m_alive = false; }

// Leaves connected as it was; only the busy flag, the disconnecting flag and the text change.
void HomeConnectionDriver::setConnecting() {
    HomeScreenFields& f = fields();
    f.busy = true;
    f.disconnecting = false;
    f.statusMessage = l10n().homeStatusConnecting();
    m_deps.screen.rebuild();
}

void HomeConnectionDriver::setConnected() {
    HomeScreenFields& f = fields();
    f.connected = true;
    f.busy = false;
    f.disconnecting = false;
    f.statusMessage = l10n().homeStatusConnected();
    m_deps.screen.rebuild();
}

// Clears all three flags, so it can end a connect, a disconnect or a repair alike.
void HomeConnectionDriver::setDisconnected() {
    HomeScreenFields& f = fields();
    f.connected = false;
    f.busy = false;
    f.disconnecting = false;
    f.statusMessage = l10n().homeStatusDisconnected();
    m_deps.screen.rebuild();
}

// Covers the timer and the speed monitor. The reachability watch is stopped separately in
// onConnectionStateChanged.
void HomeConnectionDriver::stopSessionWatchers() {
    m_deps.screen.stopConnectedTimer();
    m_deps.speedMonitor.stop();
}

// Keeps a short-lived state on screen long enough to be seen. With a start at 1000, a minimum of
// 450 and a clock at 1300, it waits 150 ms; at 1600 the rest is negative and it returns without
// waiting. The start must come from the same monotonic clock.
QCoro::Task<void> HomeConnectionDriver::waitMinimumVisible(qint64 startedAtMs, Millis minimum) {
    const qint64 left = minimum.count() - (m_deps.clock.monotonicMs() - startedAtMs);
    if (left > 0) co_await delay(m_deps.timers, Millis(left));
}

// autoReconnect marks an attempt made by the reconnect policy: it opens no top-up page or plans
// sheet, and a failure after setConnecting schedules another attempt instead of a repair or helper
// dialog, unless a subscription is required. Errors thrown by the steps before setConnecting leave
// this method and reach the caller.
QCoro::Task<void> HomeConnectionDriver::connect(bool autoReconnect) {
    const auto alive = m_alive;
    if (fields().busy) co_return;
    // A user's connect withdraws an earlier stop and drops a pending attempt. An automatic one
    // leaves both alone, because it is started by the policy itself and userStopped feeds that
    // policy's stopRequested test.
    if (!autoReconnect) {
        fields().userStopped = false;
        cancelAutoReconnect();
    }
    // The conflict pre-check and the helper check read the machine while the version policy
    // and the session answer; each judges what was read at its own step below.
    const ConnectCheckReadsPtr reads = m_deps.controller.startConnectCheckReads();
    const bool allowed = co_await m_deps.screen.ensureFeatureAllowed(
        QStringLiteral("vpn_connection_v1"), l10n().homeVersionUnsupported(), !autoReconnect);
    if (!*alive || !allowed) co_return;
    const bool authorised = co_await checkSession(autoReconnect);
    if (!*alive || !authorised || !mounted()) co_return;

    if (!fields().selectedServer) {
        m_deps.screen.showSnackBar(l10n().homeLocationsLoading(), m_deps.timings.snackBarDuration);
        co_return;
    }
    // The quota mark may be out of date, so the list is loaded again before refusing. The reload
    // picks the default server anew, so the selection can differ afterwards; if it fails, the old
    // entry stays and is refused below.
    if (fields().selectedServer->quotaLimitExceeded) {
        co_await loadServers(false);
        if (!*alive || !mounted() || !fields().selectedServer) co_return;
    }
    // A copy, because the selection can change during the awaits that follow while this attempt
    // must keep asking for the same server.
    const ServerEntry server = *fields().selectedServer;
    if (!server.connectable || server.quotaLimitExceeded) {
        if (server.quotaLimitExceeded) {
            m_deps.screen.showSnackMessage(l10n().homeTrafficEnded(), true);
            if (!autoReconnect) co_await m_deps.screen.openTopUpPage();
        } else {
            // Not connectable for another reason than traffic: no top-up would help.
            m_deps.screen.showSnackMessage(l10n().routeErrorServerUnavailable(), true);
        }
        co_return;
    }

    co_await precheckRouteConflicts(reads);
    if (!*alive) co_return;
    const bool helperReady = co_await ensureHelperReady(reads);
    if (!*alive || !helperReady) co_return;

    // From here the screen is busy, and connect and disconnect return early. While the screen is
    // mounted, each way out has to clear the flag: setConnected, setDisconnected or the error
    // block below.
    setConnecting();
    const qint64 startedAtMs = m_deps.clock.monotonicMs();
    // The exception is stored because C++ does not allow co_await inside a catch handler, and the
    // failure path has to wait and open dialogs.
    std::exception_ptr failure;
    try {
        XrayConfig config;
        try {
            config = co_await withTimeout(routeConfigFor(server), m_deps.timings.routeConfigLimit,
                                          m_deps.timers);
        } catch (const TimeoutException&) {
            // Building the error reads the localised text through the screen port, so the driver
            // must still exist at this point.
            if (!*alive) co_return;
            throw ConnectTimeoutError(m_deps.timings.routeConfigLimit,
                                      l10n().homeNetworkUnavailable());
        }
        if (!*alive) co_return;
        devLog(kTag, QStringLiteral("🔌 VPN connect config source: grpc"));
        bool connectTimedOut = false;
        try {
            co_await withTimeout(m_deps.controller.connect(m_deps.screen.copyRouteConfig(config)),
                                 m_deps.timings.controllerConnectLimit, m_deps.timers);
        } catch (const TimeoutException&) {
            connectTimedOut = true;
        }
        if (!*alive) co_return;
        // The time-out ends the wait here, but the controller may still be working on the start,
        // so it is told to disconnect. That runs detached, so the error is thrown without waiting
        // for it.
        if (connectTimedOut) {
            runDetached(m_deps.controller.disconnect(false),
                        QStringLiteral("⚠️ Disconnect after a connect time-out failed: "));
            throw ConnectTimeoutError(m_deps.timings.controllerConnectLimit,
                                      l10n().homeNetworkUnavailable());
        }
        // rememberLastServer swallows a failed save, so a storage error cannot turn a working
        // connection into a failed one.
        co_await rememberLastServer(fields().selectedServer.value_or(server));
        if (!*alive) co_return;
        // A configuration without a proxy endpoint gives nothing to probe, so no reachability
        // watch starts.
        if (const auto endpoint = proxyEndpointFromConfig(config)) {
            m_deps.screen.startReachabilityWatch(endpoint->address, endpoint->port);
        }
        m_deps.screen.startSpeedMonitor();
        co_await waitMinimumVisible(startedAtMs, m_deps.timings.connectMinimumVisible);
        if (!*alive || !mounted()) co_return;
        setConnected();
        m_policy.resetAttempts();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    devLogWithStack(kTag, QStringLiteral("VPN connect failed: ") + describe(failure));
    consoleLine(QStringLiteral("⚠️ VPN connect failed: ") + describe(failure));
    // A wait above may have failed after the screen went away.
    if (!*alive) co_return;
    // Failures respect the minimum too: one that comes after 100 ms waits another 350 ms, so the
    // connecting state does not just flash by.
    co_await waitMinimumVisible(startedAtMs, m_deps.timings.connectMinimumVisible);
    if (!*alive || !mounted()) co_return;
    stopSessionWatchers();
    // This case ends without scheduling another attempt, even for an automatic connect.
    if (m_deps.screen.isSubscriptionRequiredError(failure)) {
        setDisconnected();
        if (!autoReconnect) co_await showPlansSheetOnce();
        co_return;
    }
    // The flags end as in setDisconnected, but the status line keeps the error text, which that
    // method would overwrite.
    HomeScreenFields& f = fields();
    const QString text = m_deps.screen.connectErrorText(failure);
    f.statusMessage = text;
    f.connected = false;
    f.busy = false;
    f.disconnecting = false;
    m_deps.screen.rebuild();
    if (autoReconnect) {
        co_await scheduleAutoReconnect(QStringLiteral("auto-reconnect-failed"));
        co_return;
    }
    // The conflict test comes first, so an error matching both tests gets the repair offer. The
    // result of installHelperFlow is not used: after an access error the user has to start the
    // next connect.
    if (m_deps.screen.isVpnConflictError(failure)) {
        co_await offerNetworkRepair(failure);
    } else if (m_deps.screen.isAccessDeniedError(failure)) {
        co_await installHelperFlow();
    } else {
        m_deps.screen.showSnackMessage(text, true);
    }
}

// Every exception is logged and dropped here, so a failed pre-check does not stop the connect.
QCoro::Task<void> HomeConnectionDriver::precheckRouteConflicts(ConnectCheckReadsPtr reads) {
    // Without a configuration the check has no servers to compare and only logs; the blocking
    // check runs inside the controller's start.
    try {
        co_await m_deps.controller.checkRouteConflicts(std::move(reads));
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Route conflict pre-check failed: ") +
                    describe(std::current_exception()));
    }
}

// A user's connect without authorisation runs a full session refresh; an automatic or already
// authorised one runs only the background check and then reads the authorisation again. The result
// true means the connect may go on.
QCoro::Task<bool> HomeConnectionDriver::checkSession(bool autoReconnect) {
    const auto alive = m_alive;
    HomeSessionPort& session = m_deps.session;
    if (!autoReconnect && !session.isAuthorized()) {
        fields().sessionCheckRunning = true;
        std::exception_ptr failure;
        try {
            co_await session.refreshSession();
        } catch (...) {
            failure = std::current_exception();
        }
        // The running mark is cleared before the error is rethrown, otherwise a failed refresh
        // would leave it set.
        if (!*alive) co_return false;
        fields().sessionCheckRunning = false;
        if (failure) std::rethrow_exception(failure);
        if (!mounted()) co_return false;
        if (session.isAuthorized()) co_return true;
        // The sheet does not change the answer: the connect ends here even after it was shown.
        if (session.hasNoSubscription()) co_await showPlansSheetOnce();
        co_return false;
    }
    co_await session.backgroundCheck();
    // The order matters: *alive is tested first, so mounted() does not run on a destroyed driver.
    co_return *alive&& mounted() && session.isAuthorized();
}

// The flag is raised before the await, so a second call made while the sheet is showing returns at
// once.
QCoro::Task<void> HomeConnectionDriver::showPlansSheetOnce() {
    if (!mounted() || fields().plansSheetOpen) co_return;
    fields().plansSheetOpen = true;
    co_await m_deps.screen.showPlansSheet();
}

QCoro::Task<bool> HomeConnectionDriver::ensureHelperReady(ConnectCheckReadsPtr reads) {
    const auto alive = m_alive;
    if (co_await m_deps.controller.isHelperReady(std::move(reads))) co_return true;
    if (!*alive) co_return false;
    co_return co_await installHelperFlow();
}

// Asks for consent, installs the helper service and waits until it answers. It returns true only
// when the helper is ready, not merely installed. A call made while the consent dialog is open
// returns false, which ends a connect that needed the helper.
QCoro::Task<bool> HomeConnectionDriver::installHelperFlow() {
    const auto alive = m_alive;
    if (!mounted() || fields().helperConsentOpen) co_return false;
    fields().helperConsentOpen = true;
    bool consent = false;
    try {
        consent = co_await m_deps.screen.showHelperConsentDialog();
    } catch (...) {
        // A dialog that fails counts as a refusal, so nothing is installed without a clear yes.
        consent = false;
    }
    if (!*alive) co_return false;
    fields().helperConsentOpen = false;
    if (!consent) co_return false;

    const bool installed = co_await m_deps.controller.installHelperService();
    if (!*alive || !mounted()) co_return false;
    const Millis shown = m_deps.timings.snackBarDuration;
    if (!installed) {
        m_deps.screen.showSnackBar(l10n().homeHelperSetupFailed(), shown);
        co_return false;
    }
    m_deps.screen.showSnackBar(l10n().homeHelperWaitingForWindows(), shown);
    const bool ready = co_await m_deps.controller.waitForHelperReady();
    if (!*alive || !mounted()) co_return false;
    m_deps.screen.showSnackBar(
        ready ? l10n().homeHelperReady() : l10n().homeHelperSetupUnfinished(), shown);
    co_return ready;
}

// The entry is taken by value, so the coroutine owns it across the save. The server code fills
// both code and country, and an empty display label falls back to the name.
QCoro::Task<void> HomeConnectionDriver::rememberLastServer(ServerEntry server) {
    DiagnosticServerRecord record;
    record.id = QString::number(server.id);
    record.code = server.code;
    record.region = server.name;
    record.country = server.code;
    record.displayLabel = server.displayLabel.isEmpty() ? server.name : server.displayLabel;
    record.lastConnectedAt = m_deps.clock.now().toUTC();
    record.diagnosticCapable = false;
    try {
        co_await m_deps.settings.saveLastSuccessfulDiagnosticServer(std::move(record));
    } catch (...) {
        devLogWithStack(kTag,
                        QStringLiteral("⚠️ Failed to persist last successful diagnostic server "
                                       "metadata: ") +
                            describe(std::current_exception()));
    }
}

// Does nothing while another sequence is busy. A controller error is held back until the screen
// shows the disconnected state again, then rethrown to the caller.
QCoro::Task<void> HomeConnectionDriver::disconnect() {
    const auto alive = m_alive;
    if (fields().busy) co_return;
    // Set before the controller is asked, so the state change that arrives during the stop is seen
    // as wanted and starts no reconnect.
    fields().userStopped = true;
    cancelAutoReconnect();
    const qint64 startedAtMs = m_deps.clock.monotonicMs();
    HomeScreenFields& f = fields();
    f.busy = true;
    f.disconnecting = true;
    f.statusMessage = l10n().homeStatusDisconnecting();
    m_deps.screen.rebuild();
    std::exception_ptr failure;
    try {
        co_await m_deps.controller.disconnect(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    co_await waitMinimumVisible(startedAtMs, m_deps.timings.disconnectMinimumVisible);
    if (!*alive) co_return;
    stopSessionWatchers();
    if (mounted()) setDisconnected();
    if (failure) std::rethrow_exception(failure);
}

// Chooses by connected alone; if the screen is busy, the chosen method returns by itself.
QCoro::Task<void> HomeConnectionDriver::toggleConnection() {
    if (!fields().connected) return connect(false);
    return disconnect();
}

void HomeConnectionDriver::onConnectionStateChanged(bool connected) {
    if (!mounted()) return;
    HomeScreenFields& f = fields();
    // The old values and the stop request are read before the fields are overwritten, since the
    // reconnect decision at the end compares the state before this event.
    const bool wasConnected = f.connected;
    const bool wasBusy = f.busy;
    const bool stopAsked = f.userStopped || m_deps.controller.userStopRequested();
    f.connected = connected;
    // While busy, the running sequence owns these flags and clears them itself, so a disconnected
    // event in the middle leaves them alone. A connected event does not clear busy either; connect
    // does that after its minimum display time.
    if (!connected && !wasBusy) {
        f.busy = false;
        f.disconnecting = false;
    }
    if (connected) f.disconnecting = false;
    f.statusMessage = connected ? l10n().homeStatusConnected() : l10n().homeStatusDisconnected();
    m_deps.screen.rebuild();
    if (connected) {
        // Forgets an earlier stop, so that a later drop of this new connection can reconnect.
        f.userStopped = false;
        m_policy.resetAttempts();
        m_deps.screen.startConnectedTimer();
        m_deps.screen.startSpeedMonitor();
        return;
    }
    stopSessionWatchers();
    m_deps.screen.stopReachabilityWatch();
    // Only an unasked drop from an idle, connected state reconnects. A second disconnected event
    // in a row finds wasConnected false and schedules nothing, and one during disconnect finds
    // wasBusy true.
    if (wasConnected && !wasBusy && !stopAsked) {
        runDetached(scheduleAutoReconnect(QStringLiteral("status-disconnect")));
    }
}

// The banner appears on each call, while the dialog is limited. With an interval of 600 s and a
// dialog opened at 12:00:00, a drop at 12:09:59 shows only the banner and one at 12:10:00 opens
// the dialog again, provided the first is closed. The interval counts from opening, not from
// closing.
QCoro::Task<void> HomeConnectionDriver::onConnectionDropped() {
    const auto alive = m_alive;
    if (!mounted()) co_return;
    const QString text = l10n().homeConnectionDropped();
    m_deps.screen.showWarningBanner(text);
    HomeScreenFields& f = fields();
    const QDateTime now = m_deps.clock.now();
    const bool due = !f.lastUnstableNoticeAt || f.lastUnstableNoticeAt->msecsTo(now) >=
                                                    m_deps.timings.dropDialogInterval.count();
    if (f.unstableDialogOpen || !due) co_return;
    f.unstableDialogOpen = true;
    f.lastUnstableNoticeAt = now;
    try {
        co_await m_deps.screen.showConnectionUnstableDialog(text);
    } catch (...) {
    }
    if (*alive) fields().unstableDialogOpen = false;
}

// The conflict flag keeps a second dialog from opening over the first. A dialog that throws counts
// as declined, so the repair runs only after a clear yes.
QCoro::Task<void> HomeConnectionDriver::offerNetworkRepair(std::exception_ptr error) {
    const auto alive = m_alive;
    if (!mounted() || fields().conflictDialogOpen) co_return;
    const QString details = m_deps.screen.conflictDetailsText(error);
    fields().conflictDialogOpen = true;
    bool restore = false;
    try {
        restore = co_await m_deps.screen.showVpnConflictDialog(details);
    } catch (...) {
        restore = false;
    }
    if (!*alive) co_return;
    fields().conflictDialogOpen = false;
    if (restore) co_await repairNetwork();
}

// Busy is set for the whole repair, so connect and disconnect return early meanwhile. The screen
// ends as disconnected whether or not the repair worked; only the message differs.
QCoro::Task<void> HomeConnectionDriver::repairNetwork() {
    const auto alive = m_alive;
    if (!mounted()) co_return;
    HomeScreenFields& f = fields();
    f.busy = true;
    f.disconnecting = false;
    f.statusMessage = l10n().homeRestoringNetwork();
    m_deps.screen.rebuild();
    std::exception_ptr failure;
    try {
        co_await m_deps.controller.repairNetworkState();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        devLogWithStack(
            kTag, QStringLiteral("Failed to repair desktop network state: ") + describe(failure));
    }
    if (!mounted()) co_return;
    setDisconnected();
    m_deps.screen.showSnackMessage(failure ? l10n().homeNetworkRestoreFailed()
                                           : l10n().homeNetworkRestored());
}

QCoro::Task<void> HomeConnectionDriver::loadAutoReconnectSetting() {
    const auto alive = m_alive;
    const bool enabled = co_await m_deps.settings.loadAutoReconnect();
    if (!*alive || !mounted()) co_return;
    fields().autoReconnectEnabled = enabled;
    m_deps.screen.rebuild();
}

// Reads the setting from the store again, because the value on the screen may be older. A disabled
// setting is still passed on in the request, which leaves the decision to the policy.
QCoro::Task<void> HomeConnectionDriver::scheduleAutoReconnect(QString reason) {
    const auto alive = m_alive;
    const bool enabled = co_await m_deps.settings.loadAutoReconnect();
    if (!*alive || !mounted()) co_return;
    if (enabled != fields().autoReconnectEnabled) {
        fields().autoReconnectEnabled = enabled;
        m_deps.screen.rebuild();
    }
    AutoReconnectRequest request;
    request.enabled = enabled;
    request.giveUpText = l10n().autoReconnectGaveUp();
    request.hasSelectedServer = [this] { return fields().selectedServer.has_value(); };
    request.isBusy = [this] { return fields().busy; };
    request.isConnected = [this] { return fields().connected; };
    request.stopRequested = [this] {
        return fields().userStopped || m_deps.controller.userStopRequested();
    };
    // Tests alive before mounted(), so a late call from the policy does not reach into a destroyed
    // driver. setStatus below does the same.
    request.isMounted = [this, alive] { return *alive && mounted(); };
    request.loadSetting = [this] { return m_deps.settings.loadAutoReconnect(); };
    request.log = [](const QString& text) { consoleLine(QStringLiteral("🔄 ") + text); };
    request.reason = reason;
    // This closes the retry loop: a failed automatic connect calls scheduleAutoReconnect, which
    // hands the policy a new request.
    request.reconnect = [this] { return connect(true); };
    // Part seconds are cut off, so a wait of 2500 ms is shown as 2.
    request.delayText = [this](Millis wait) {
        return l10n().autoReconnectRestoringIn(
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    };
    request.setStatus = [this, alive](const QString& text) {
        if (!*alive || !mounted()) return;
        fields().statusMessage = text;
        m_deps.screen.rebuild();
    };
    m_policy.schedule(std::move(request));
}

// The list is built locally and published only when complete, so a failed load keeps the previous
// servers and selection. An exception from a single entry fails the whole load.
QCoro::Task<void> HomeConnectionDriver::loadServers(bool showError) {
    const auto alive = m_alive;
    fields().loadingServers = true;
    m_deps.screen.rebuild();
    std::vector<ServerEntry> entries;
    bool failed = false;
    try {
        const std::vector<Json> maps = co_await m_deps.loadServerMaps();
        for (const Json& map : maps) {
            ServerEntry entry = ServerEntry::fromJson(map);
            // Built-in locations carry a country code as id and are not offered here.
            if (entry.id > 0) entries.push_back(std::move(entry));
        }
    } catch (...) {
        failed = true;
        devLogWithStack(
            kTag, QStringLiteral("Failed to load servers: ") + describe(std::current_exception()));
    }
    if (!*alive || !mounted()) co_return;
    HomeScreenFields& f = fields();
    if (failed) {
        f.loadingServers = false;
        m_deps.screen.rebuild();
        if (showError) m_deps.screen.showSnackMessage(l10n().homeLocationsLoadFailed(), true);
        co_return;
    }
    // Copied rather than moved, because entries is handed to measureAllLatencies below. The
    // selection must be in place before the detached tasks start, since they read it.
    f.servers = entries;
    f.selectedServer = m_deps.screen.pickDefaultServer(f.servers);
    f.loadingServers = false;
    m_deps.screen.rebuild();
    runDetached(measureAllLatencies(std::move(entries)));
    runDetached(measureSelectedLatency());
    runDetached(prewarmSelectedServer());
}

// Probes each server that has an endpoint and publishes the list once, when the last answer is in.
// Because the probes overlap, the wait is about as long as the slowest one, not their sum.
QCoro::Task<void> HomeConnectionDriver::measureAllLatencies(std::vector<ServerEntry> servers) {
    const auto alive = m_alive;
    // Every probe starts before the first is awaited.
    std::vector<std::optional<QCoro::Task<ReachabilityResult>>> probes;
    for (const ServerEntry& server : servers) {
        if (server.endpointHost && server.endpointPort) {
            probes.emplace_back(m_deps.probe(*server.endpointHost, *server.endpointPort));
        } else {
            // The empty slot keeps probes and servers at the same index.
            probes.emplace_back(std::nullopt);
        }
    }
    std::vector<ServerEntry> measured;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (!probes[i]) {
            measured.push_back(servers[i]);
            continue;
        }
        const ReachabilityResult result = co_await std::move(*probes[i]);
        const std::optional<int> latency =
            result.latencyMs ? std::optional<int>(static_cast<int>(*result.latencyMs))
                             : std::nullopt;
        measured.push_back(servers[i].withLatency(result.reachable ? latency : std::nullopt));
    }
    if (!*alive || !mounted()) co_return;
    HomeScreenFields& f = fields();
    // The selected id is read after the awaits, as the user may have picked another location
    // meanwhile. The entry is then found again by id, so that it carries the new latency; if the
    // id is no longer in the list, the selection stays empty.
    const std::optional<int> selectedId =
        f.selectedServer ? std::optional<int>(f.selectedServer->id) : std::nullopt;
    f.servers = measured;
    if (selectedId) {
        f.selectedServer.reset();
        for (const ServerEntry& entry : f.servers) {
            if (entry.id == *selectedId) {
                f.selectedServer = entry;
                break;
            }
        }
    } else {
        f.selectedServer = m_deps.screen.pickDefaultServer(f.servers);
    }
    m_deps.screen.rebuild();
    if (!f.selectedServer || !f.selectedServer->latencyMs) runDetached(measureSelectedLatency());
}

// Finds the latency through the route configuration's proxy endpoint, for a selected server that
// has no value yet. An unusable server gets an empty latency without a request.
QCoro::Task<void> HomeConnectionDriver::measureSelectedLatency() {
    const auto alive = m_alive;
    const std::optional<ServerEntry> selected = fields().selectedServer;
    if (!selected || selected->latencyMs) co_return;
    if (!selected->connectable || selected->quotaLimitExceeded) {
        m_deps.screen.setServerLatency(selected->id, std::nullopt);
        co_return;
    }
    // A newer call makes older ones stale. If call 1 is waiting when call 2 raises the counter to
    // 2, call 1 resumes, finds 2 instead of its own 1 and drops its result.
    const int generation = ++fields().latencyRequest;
    const auto current = [&] {
        return *alive && mounted() && fields().latencyRequest == generation;
    };
    try {
        const XrayConfig config = co_await withTimeout(
            routeConfigFor(*selected), m_deps.timings.latencyConfigLimit, m_deps.timers);
        if (!current()) co_return;
        // By now the configuration is in the cache, so the prewarm need not request it again.
        runDetached(prewarmSelectedServer(*selected));
        const auto endpoint = proxyEndpointFromConfig(config);
        if (!endpoint) {
            m_deps.screen.setServerLatency(selected->id, std::nullopt);
            co_return;
        }
        const ReachabilityResult result = co_await m_deps.probe(endpoint->address, endpoint->port);
        if (!current()) co_return;
        m_deps.screen.setServerLatency(selected->id,
                                       result.reachable && result.latencyMs
                                           ? std::optional<int>(static_cast<int>(*result.latencyMs))
                                           : std::nullopt);
        co_return;
    } catch (...) {
        if (!*alive) co_return;
        devLog(kTag, QStringLiteral("Failed to measure selected server latency: ") +
                         describe(std::current_exception()));
    }
    // Reached only after a failure. A superseded call skips it, so it cannot wipe the value of the
    // newer one.
    if (current()) m_deps.screen.setServerLatency(selected->id, std::nullopt);
}

// Lets the controller prepare for a server before the user connects. It skips a connected screen,
// an unusable server and one already prewarmed; without an argument it takes the current
// selection.
QCoro::Task<void> HomeConnectionDriver::prewarmSelectedServer(std::optional<ServerEntry> server) {
    const auto alive = m_alive;
    if (fields().connected) co_return;
    if (!server) server = fields().selectedServer;
    if (!server || server->id <= 0 || !server->connectable || server->quotaLimitExceeded) co_return;
    if (fields().prewarmedServerId == server->id) co_return;
    const int generation = ++fields().prewarmRequest;
    try {
        const XrayConfig config = co_await withTimeout(
            routeConfigFor(*server), m_deps.timings.prewarmConfigLimit, m_deps.timers);
        // Several callers can start a prewarm for the same server. Only the latest may go on, and
        // only if its server is still selected after the wait for the configuration.
        if (!*alive || !mounted() || fields().prewarmRequest != generation ||
            !fields().selectedServer || fields().selectedServer->id != server->id) {
            co_return;
        }
        co_await m_deps.controller.prewarm(m_deps.screen.copyRouteConfig(config));
        if (*alive && mounted() && fields().prewarmRequest == generation) {
            // Recorded after success only, so a failed prewarm can be tried again.
            fields().prewarmedServerId = server->id;
        }
    } catch (...) {
        if (!*alive) co_return;
        devLogWithStack(kTag, QStringLiteral("Windows selected server prewarm failed: ") +
                                  describe(std::current_exception()));
    }
}

QString HomeConnectionDriver::serverDisplayName(const ServerEntry& server) const {
    return locationDisplayName(l10n(), server.code, server.name);
}

// Answers from the cache, else joins a request under way for the same server id, else starts one.
// Results pass through copyRouteConfig on their way into and out of the cache, so the stored entry
// is not handed out itself.
QCoro::Task<XrayConfig> HomeConnectionDriver::routeConfigFor(ServerEntry server) {
    const auto alive = m_alive;
    const auto cached = fields().routeConfigCache.find(server.id);
    if (cached != fields().routeConfigCache.end()) {
        co_return m_deps.screen.copyRouteConfig(cached->second);
    }
    RouteConfigQuery query;
    query.city = server.city;
    query.countryCode = server.code;
    query.displayName =
        server.displayLabel.isEmpty() ? serverDisplayName(server) : server.displayLabel;
    query.locale = localeToLanguageTag(l10n().locale());
    query.modeText = server.mode;
    query.reliabilityTags = server.reliabilityTags;
    std::shared_ptr<SharedTask<XrayConfig>> run;
    if (const auto running = m_routeConfigRuns.find(server.id);
        running != m_routeConfigRuns.end()) {
        run = running->second;
    } else {
        run = std::make_shared<SharedTask<XrayConfig>>(m_deps.requestRouteConfig(std::move(query)));
        // A task that is already finished leaves nothing for later callers to join, so it is not
        // registered.
        if (!run->isDone()) m_routeConfigRuns[server.id] = run;
    }
    std::optional<XrayConfig> config;
    std::exception_ptr failure;
    try {
        config = co_await run->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive) {
        // The first caller to resume forgets the run; a failed one is asked again next time.
        const auto running = m_routeConfigRuns.find(server.id);
        // The comparison protects a newer request. Suppose A and B wait on run 1, which fails; A
        // resumes, removes it and asks again, creating run 2. When B resumes it finds run 2 in the
        // map and must leave it there.
        if (running != m_routeConfigRuns.end() && running->second == run)
            m_routeConfigRuns.erase(running);
        if (config) fields().routeConfigCache[server.id] = m_deps.screen.copyRouteConfig(*config);
    }
    // Rethrown only after the bookkeeping, so each waiting caller gets the error and a failed run
    // does not stay in the map. Without a failure, config holds a value and can be dereferenced
    // below.
    if (failure) std::rethrow_exception(failure);
    XrayConfig answer = std::move(*config);
    co_return answer;
}

// Closing the picker without a choice keeps the selection and starts no measurement.
QCoro::Task<void> HomeConnectionDriver::openLocationPicker() {
    const auto alive = m_alive;
    fields().locationPickerOpen = true;
    m_deps.screen.rebuild();
    const std::optional<ServerEntry> picked = co_await m_deps.screen.showLocationPicker();
    if (!*alive || !mounted()) co_return;
    fields().locationPickerOpen = false;
    if (picked) {
        // Stored before the detached tasks start: measureSelectedLatency reads the selection and
        // the prewarm compares against it. Clearing the prewarmed id lets the same server be
        // prewarmed again when it is picked once more.
        fields().selectedServer = picked;
        fields().prewarmedServerId.reset();
    }
    m_deps.screen.rebuild();
    if (!picked) co_return;
    runDetached(measureSelectedLatency());
    runDetached(prewarmSelectedServer(picked));
}

}  // namespace zavro
