/*
 * Keeps the home screen's state and links the VPN controller, the session, the settings and the
 * monitors to the view. The constructor builds the connection driver, the apps panel and, where
 * possible, the account actions; the owner then attaches a view and calls start, which launches
 * the loads and subscribes to signals. Handlers change fields and call rebuild, which publishes
 * the selection and refreshes the view, while longer work runs as detached tasks. After dispose
 * the view is gone and the handlers do nothing. Code resuming after an await checks a shared alive
 * flag before it touches the object again.
 */
#include "app/screens/connection/home_screen_state.h"

#include "app/core/analytics_service.h"
#include "app/core/console_log.h"
#include "app/screens/connection/home_display.h"
#include "app/vpn/home_location_selection.h"
#include "app/vpn/vpn_conflict_error.h"

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// Modes are compared trimmed and without case, so " gaming " counts as GAMING, but as whole words:
// GAMING_2 would not.
QString upperMode(const ServerEntry& server) { return server.mode.trimmed().toUpper(); }

}  // namespace

InAppLinks& InAppLinks::instance() {
    // Created on the first call and shared by the whole process; the language makes that first
    // creation thread-safe.
    static InAppLinks links;
    return links;
}

bool isZavro5gServer(const ServerEntry& server) { return upperMode(server) == u"ZAVRO_5G"; }
bool isGamingServer(const ServerEntry& server) { return upperMode(server) == u"GAMING"; }

HomeScreenState::HomeScreenState(HomeScreenDependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {
    // Controller, session, settings, speed monitor, timers and clock are dereferenced here, so
    // they must be set. They are used until the destructor's dispose, so they must also outlive
    // this object.
    m_driver = std::make_unique<HomeConnectionDriver>(HomeConnectionDependencies{
        *this, *m_deps.controller, *m_deps.session, *m_deps.settings, *m_deps.speedMonitor,
        m_deps.loadServerMaps, m_deps.requestRouteConfig, m_deps.probe, m_deps.connectionTimings,
        *m_deps.timers, *m_deps.clock});
    m_appsPanel = makeAppsPanel();
    // Needs both parts. Without them showPlansSheet opens the sheet itself with an empty context.
    if (m_deps.account && m_deps.billing)
        m_account = std::make_unique<HomeAccountActions>(*m_deps.account, *m_deps.billing, *this);
}

HomeScreenState::~HomeScreenState() {
    // Dispose first, then the flag: tasks and callbacks holding a copy of m_alive see false from
    // here on and leave the object alone.
    dispose();
    *m_alive = false;
}

void HomeScreenState::attach(HomeScreenView* view) {
    m_view = view;
    // Attaching null unmounts, which makes the guarded handlers and actions do nothing.
    m_mounted = view != nullptr;
}

HomeConnectionFlags HomeScreenState::flags() const {
    // Filled by position. Swapping two of these flags would still compile and quietly change the
    // headline.
    return {m_fields.connected, m_fields.busy, m_fields.disconnecting,
            m_fields.selectedServer.has_value()};
}

void HomeScreenState::start() {
    // Runs once, and after attach. dispose does not reset m_started, so a state that has been
    // started cannot be started again.
    if (m_started || !m_mounted) return;
    m_started = true;
    // The five loads are launched without waiting for one another, so nothing may rely on the
    // order in which they finish.
    runDetached(m_driver->loadServers(true), kErrorPrefix);
    runDetached(m_driver->loadAutoReconnectSetting(), kErrorPrefix);
    runDetached(m_appsPanel->loadBypassSettings(), kErrorPrefix);
    runDetached(m_appsPanel->loadAppRoutingSettings(), kErrorPrefix);
    runDetached(m_appsPanel->loadInstalledApps(), kErrorPrefix);
    // Connections are collected so that dispose can cut them while this object still exists; Qt
    // itself would cut them no earlier than its destruction.
    m_subscriptions << connect(m_deps.settings, &SettingsStore::autoReconnectChanged, this,
                               &HomeScreenState::onAutoReconnectSettingChanged);
    m_subscriptions << connect(
        m_deps.controller, &HomeVpnController::connectedStream, this,
        [this](bool connected) { m_driver->onConnectionStateChanged(connected); });
    m_subscriptions << connect(m_deps.controller, &HomeVpnController::userStopStream, this,
                               &HomeScreenState::onUserStop);
    m_subscriptions << connect(m_deps.controller, &HomeVpnController::unexpectedStopStream, this,
                               &HomeScreenState::onXrayCrashed);
    m_subscriptions << connect(m_deps.session, &HomeSession::statusChanged, this,
                               &HomeScreenState::onAuthStateChanged);
    m_subscriptions << connect(m_deps.links, &InAppLinks::linkReceived, this,
                               &HomeScreenState::openDeepLink);
    m_subscriptions << connect(m_deps.session, &HomeSession::trafficChanged, this,
                               [this] { rebuild(); });
    // The speed tiles follow every published sample.
    m_subscriptions << connect(m_deps.speedMonitor, &ConnectionSpeedMonitor::sampleChanged, this,
                               [this] { rebuild(); });
    // After the first frame: the status may already ask for the plans sheet.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_mounted) onAuthStateChanged();
        },
        Qt::QueuedConnection);
}

void HomeScreenState::dispose() {
    // Both the screen's destructor and this class's own end up here. After a start the second call
    // passes this check, because m_started stays set, so each step below must bear repeating.
    if (!m_mounted && !m_started) return;
    // A closed home (signed out) has no chosen location to name elsewhere.
    if (m_mounted) HomeLocationSelection::instance().setSelected(std::nullopt);
    // Cleared after the selection above, which therefore happens on the first call alone and
    // cannot wipe a choice made later by another home.
    m_mounted = false;
    m_view = nullptr;
    if (m_connectedTimer) m_connectedTimer->stop();
    m_driver->cancelAutoReconnect();
    for (const auto& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    // The monitor is optional here, and the removal dereferences it.
    if (m_deps.reachability) {
        removeReachabilityListeners();
    }
    m_deps.speedMonitor->stop();
}

void HomeScreenState::rebuild() {
    if (!m_mounted) return;
    // The selection is published before the signal and the refresh, so whoever reacts to them
    // already reads the new location.
    HomeLocationSelection::instance().setSelected(m_fields.selectedServer);
    emit changed();
    if (m_view) m_view->refresh();
}

const AppLocalizations& HomeScreenState::localizations() const {
    // Falls back to the current language before attach and after dispose.
    return m_view ? m_view->localizations() : AppLocalizations::current();
}

QString HomeScreenState::headlineText() const {
    return homeHeadlineText(homeHeadline(flags()), localizations());
}

QString HomeScreenState::connectedTimeText() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free function.
    return zavro::connectedTimeText(m_connectedSeconds);
}

QString HomeScreenState::serverDisplayName(const ServerEntry& server) const {
    return m_driver->serverDisplayName(server);
}

QString HomeScreenState::routeModeLabel(const ServerEntry& server) const {
    const auto& l10n = localizations();
    if (isZavro5gServer(server)) return l10n.homeModeZavro5g();
    if (isGamingServer(server)) return l10n.homeModeGaming();
    return l10n.homeModeStandard();
}

QString HomeScreenState::statusLine() const {
    const QString& text = m_fields.statusMessage;
    const auto& l10n = localizations();
    // The plain connected and disconnected texts give an empty line; other messages pass through.
    // The match is made on the text in the current language.
    if (text.isEmpty() || text == l10n.homeStatusConnected() ||
        text == l10n.homeStatusDisconnected())
        return {};
    return text;
}

// Listeners.

void HomeScreenState::onAuthStateChanged() {
    if (!m_mounted) return;
    // Signed out: the stop is recorded as the user's own and pending reconnects are cancelled
    // before the tunnel is taken down. Cached route configs and the prewarmed server go too, so
    // they are not carried into another session.
    if (m_deps.session->isUnauthenticated()) {
        m_fields.plansSheetOpen = false;
        m_fields.userStopped = true;
        m_fields.routeConfigCache.clear();
        m_fields.prewarmedServerId.reset();
        m_driver->cancelAutoReconnect();
        HomeVpnControllerPort& controller = *m_deps.controller;
        runDetached(controller.disconnect(true), kErrorPrefix);
        return;
    }
    if (m_deps.session->hasNoSubscription()) {
        // Opens the plans sheet just when nothing covers the home screen, the sheet is not open
        // and no session check is running. Otherwise nothing is queued; a later status change has
        // to ask again.
        if (m_view && m_view->isCurrentRoute() && !m_fields.plansSheetOpen &&
            !m_fields.sessionCheckRunning) {
            // Set before the task is launched, because the task runs at once up to its first wait
            // and a status change in that stretch would open a second sheet.
            m_fields.plansSheetOpen = true;
            runDetached(showPlansSheet(), kErrorPrefix);
        }
        return;
    }
    // Neither signed out nor without a subscription; clearing the flag lets the sheet open again
    // if the subscription ends later.
    m_fields.plansSheetOpen = false;
}

void HomeScreenState::openDeepLink(const QString& link) {
    // Links other than top-up links are ignored.
    if (!m_mounted || !isTopUpLink(link)) return;
    runDetached(openTopUpPage(), kErrorPrefix);
}

void HomeScreenState::onAutoReconnectSettingChanged(bool enabled) {
    if (!m_mounted) return;
    m_fields.autoReconnectEnabled = enabled;
    rebuild();
    // Switching the setting off also drops an attempt already waiting; switching it on starts none
    // here.
    if (!enabled) m_driver->cancelAutoReconnect();
}

void HomeScreenState::onUserStop() {
    // Draws nothing: it records the stop and drops a waiting reconnect.
    m_fields.userStopped = true;
    m_driver->cancelAutoReconnect();
}

void HomeScreenState::onXrayCrashed() {
    if (!m_mounted) return;
    // All three flags are cleared and drawn before the reconnect is scheduled, so the panel does
    // not go on showing a tunnel that has stopped.
    m_fields.connected = false;
    m_fields.busy = false;
    m_fields.disconnecting = false;
    rebuild();
    runDetached(m_driver->scheduleAutoReconnect(QStringLiteral("xray-crash")), kErrorPrefix);
    const qint64 nowMs = m_deps.clock->monotonicMs();
    // Limits the notice, not the reconnect, which is scheduled for every crash. With an interval
    // of 30000 ms, a notice at 1000 silences a crash at 20000, and one at 31000 is shown again.
    // Silenced crashes do not extend the interval.
    if (m_lastCrashNoticeAtMs &&
        nowMs - *m_lastCrashNoticeAtMs < m_deps.timings.crashNoticeInterval.count())
        return;
    m_lastCrashNoticeAtMs = nowMs;
    m_lastCrashNoticeAt = m_deps.clock->now();
    if (m_view)
        m_view->showSnackBar(localizations().homeCrashNotice(), m_deps.timings.crashNoticeDuration,
                             true, true);
}

// User actions.

void HomeScreenState::toggleConnection() {
    if (m_mounted) runDetached(m_driver->toggleConnection(), kErrorPrefix);
}

void HomeScreenState::disconnect() {
    if (m_mounted) runDetached(m_driver->disconnect(), kErrorPrefix);
}

void HomeScreenState::openLocationPicker() {
    // The location can be changed while disconnected only, and one picker at a time; reloading the
    // list is likewise refused while connected.
    if (m_mounted && !m_fields.connected && !m_fields.locationPickerOpen)
        runDetached(m_driver->openLocationPicker(), kErrorPrefix);
}

void HomeScreenState::reloadServers() {
    if (m_mounted && !m_fields.connected) runDetached(m_driver->loadServers(true), kErrorPrefix);
}

void HomeScreenState::openSettings() {
    if (m_mounted && m_view) runDetached(m_view->openSettings(), kErrorPrefix);
}

void HomeScreenState::openProfile() {
    if (m_mounted) runDetached(openProfile(false, false), kErrorPrefix);
}

// Messages.

void HomeScreenState::showSnackMessage(const QString& text, bool /*haptic: none on desktop*/) {
    if (!m_mounted) return;
    const qint64 nowMs = m_deps.clock->monotonicMs();
    // Drops the same text within the window, measured from the last time it was shown. With 2000
    // ms, a repeat at 1500 is dropped and one at 2000 appears. Another text in between ends the
    // block. The monotonic clock keeps changes of the system time out of it.
    if (m_lastSnackText == text && m_lastSnackAtMs &&
        nowMs - *m_lastSnackAtMs < m_deps.timings.snackRepeatWindow.count())
        return;
    m_lastSnackText = text;
    m_lastSnackAtMs = nowMs;
    if (m_view) m_view->showSnackBar(text, m_deps.timings.snackDuration, true, false);
}

void HomeScreenState::showSnackBar(const QString& text, Millis duration) {
    // Unlike showSnackMessage this neither checks for repeats nor replaces the message on display.
    if (m_mounted && m_view) m_view->showSnackBar(text, duration, false, false);
}

void HomeScreenState::showWarningBanner(const QString& text) {
    if (m_mounted && m_view) m_view->showWarningBanner(text);
}

// Dialogs, sheets and pages. Each awaits the view and answers plainly when the screen went away.

QCoro::Task<bool> HomeScreenState::showHelperConsentDialog() {
    if (!m_view) co_return false;
    const std::optional<bool> answer = co_await m_view->showHelperConsentDialog();
    // Closing the dialog without an answer counts as a refusal.
    co_return answer.value_or(false);
}

QCoro::Task<bool> HomeScreenState::showVpnConflictDialog(QString details) {
    if (!m_view) co_return false;
    const std::optional<bool> answer = co_await m_view->showVpnConflictDialog(std::move(details));
    co_return answer.value_or(false);
}

QCoro::Task<void> HomeScreenState::showConnectionUnstableDialog(QString text) {
    if (m_view) co_await m_view->showConnectionUnstableDialog(std::move(text));
}

QCoro::Task<std::optional<ServerEntry>> HomeScreenState::showLocationPicker() {
    if (!m_view) co_return std::nullopt;
    co_return co_await m_view->showLocationPicker();
}

QCoro::Task<void> HomeScreenState::showPlansSheet() {
    if (m_account) {
        co_await m_account->showPlansSheet();
        co_return;
    }
    // The sheet may stay open longer than the state exists, so the flag is copied before the await
    // and checked before the member call after it.
    const auto alive = m_alive;
    co_await openPlansSheet(std::make_shared<PlansSheetContext>());
    if (*alive) clearPlansSheetFlag();
}

QCoro::Task<void> HomeScreenState::openTopUpPage() { co_await openProfile(true, false); }

void HomeScreenState::hapticTap() { runDetached(AppHaptics::tap()); }

QCoro::Task<void> HomeScreenState::openPlansSheet(std::shared_ptr<PlansSheetContext> sheet) {
    if (m_view) co_await m_view->showPlansSheet(std::move(sheet));
}

QCoro::Task<void> HomeScreenState::openCheckoutSheet(CheckoutSheetInputs inputs) {
    if (m_view) co_await m_view->showCheckoutSheet(std::move(inputs));
}

QCoro::Task<void> HomeScreenState::openProfile(bool openTopUp, bool openAccountSecurity) {
    if (m_view) co_await m_view->openProfile(openTopUp, openAccountSecurity);
}

void HomeScreenState::closeTopSheet() {
    if (m_view) m_view->closeTopSheet();
}

QCoro::Task<bool> HomeScreenState::ensureFeatureAllowed(QString featureKey, QString fallbackText,
                                                        bool showMessage) {
    // Without a version policy every feature is allowed.
    if (!m_deps.versionPolicy) co_return true;
    // Guarded separately from the state, as either can be destroyed while the answer is awaited.
    QPointer<ClientVersionPolicyController> policy = m_deps.versionPolicy;
    const std::shared_ptr<bool> alive = m_alive;
    const bool allowed = co_await policy->isFeatureAllowed(std::move(featureKey));
    // The order matters: *alive must be read before mounted(), which reads this object. When no
    // message can or should be shown, the plain answer is returned.
    if (allowed || !showMessage || !*alive || !mounted() || !policy) co_return allowed;
    const QString text = versionRefusalText(policy->state(), fallbackText);
    // An empty text means there is nothing to tell; the feature stays refused either way.
    if (!text.isEmpty()) showSnackMessage(text, true);
    co_return false;
}

// Error reading.

QString HomeScreenState::connectErrorText(std::exception_ptr error) const {
    return connectErrorTextFor(error, localizations());
}

bool HomeScreenState::isAccessDeniedError(std::exception_ptr error) const {
    // Judged by the wording of the exception, so changing an error's text can change how it is
    // treated.
    return isAccessDeniedText(describeException(error));
}

bool HomeScreenState::isSubscriptionRequiredError(std::exception_ptr error) const {
    return isSubscriptionRequiredText(describeException(error), localizations());
}

bool HomeScreenState::isVpnConflictError(std::exception_ptr error) const {
    // The type is checked first; the text catches conflicts that arrive as another exception type.
    return isVpnConflictType(error) || isVpnConflictText(describeException(error));
}

QString HomeScreenState::conflictDetailsText(std::exception_ptr error) const {
    return stripBadStatePrefix(describeException(error));
}

// Timers and monitors.

void HomeScreenState::startConnectedTimer() {
    // Created on first use and then reused. Stopping before each start leaves a single tick
    // running, and the seconds counted so far are kept until stopConnectedTimer.
    if (!m_connectedTimer) m_connectedTimer = m_deps.timers->createTimer();
    m_connectedTimer->stop();
    m_connectedTimer->start(m_deps.timings.connectedTick, true, [this] {
        if (!m_mounted || !m_fields.connected) return;
        // Counts ticks and does not measure time, so the number equals seconds only while
        // connectedTick is one second. Ticks while not connected are skipped.
        ++m_connectedSeconds;
        rebuild();
    });
}

void HomeScreenState::stopConnectedTimer() {
    if (m_connectedTimer) m_connectedTimer->stop();
    m_connectedSeconds = 0;
}

void HomeScreenState::startSpeedMonitor() {
    // The adapter name is passed on only while connected; otherwise the monitor starts without
    // one.
    m_deps.speedMonitor->start(m_deps.controller->isConnected() ? m_deps.controller->adapterAlias()
                                                                : std::nullopt);
}

void HomeScreenState::startReachabilityWatch(QString host, int port) {
    BackendReachabilityMonitor& monitor = *m_deps.reachability;
    // Drops the listeners of an earlier watch, so starting twice does not redraw twice for each
    // change.
    removeReachabilityListeners();
    const auto alive = m_alive;
    // dispose removes the listeners but leaves this callback set on the monitor, hence the shared
    // flag, which has to be read before m_mounted.
    monitor.setOnUnreachable([this, alive] {
        if (*alive && m_mounted) runDetached(m_driver->onConnectionDropped(), kErrorPrefix);
    });
    m_reachabilityStatusListener = monitor.status().addListener([this] { rebuild(); });
    m_reachabilityUnreachableListener = monitor.unreachable().addListener([this] {
        m_serverUnreachable = m_deps.reachability->unreachable().value();
        rebuild();
    });
    // Started last, so that the first result already finds the callback and both listeners in
    // place.
    monitor.start(std::move(host), port);
}

void HomeScreenState::stopReachabilityWatch() {
    m_deps.reachability->stop();
    m_deps.reachability->setOnUnreachable({});
    // The listeners are gone from here on, so the unreachable mark is reset by hand below and
    // would otherwise stay on screen.
    removeReachabilityListeners();
    if (!m_mounted) return;
    m_serverUnreachable = false;
    rebuild();
}

void HomeScreenState::removeReachabilityListeners() {
    BackendReachabilityMonitor& monitor = *m_deps.reachability;
    // Empty before the first watch and after a removal, which makes repeated calls harmless.
    if (m_reachabilityStatusListener)
        monitor.status().removeListener(*m_reachabilityStatusListener);
    if (m_reachabilityUnreachableListener)
        monitor.unreachable().removeListener(*m_reachabilityUnreachableListener);
    m_reachabilityStatusListener.reset();
    m_reachabilityUnreachableListener.reset();
}

// Locations.

void HomeScreenState::setServerLatency(int serverId, std::optional<int> latencyMs) {
    if (!m_mounted) return;
    // The selected server is a separate copy, so the list entry and the selection are both
    // updated; otherwise the panels could show two latencies for one location. An unknown id
    // changes nothing.
    for (ServerEntry& server : m_fields.servers) {
        if (server.id == serverId) server = server.withLatency(latencyMs);
    }
    if (m_fields.selectedServer && m_fields.selectedServer->id == serverId)
        m_fields.selectedServer = m_fields.selectedServer->withLatency(latencyMs);
    rebuild();
}

XrayConfig HomeScreenState::copyRouteConfig(const XrayConfig& config) const {
    // Going through text gives a copy that shares nothing with the original, so changes to one do
    // not reach the other.
    return XrayConfig::parse(config.dump());
}

std::optional<ServerEntry> HomeScreenState::pickDefaultServer(
    const std::vector<ServerEntry>& servers) const {
    // Takes the first location that is connectable and within its quota. From A not connectable, B
    // over quota and C usable it picks C. Without C it falls back to A, so something is selected
    // whenever the list is not empty.
    for (const ServerEntry& server : servers) {
        if (server.connectable && !server.quotaLimitExceeded) return server;
    }
    if (!servers.empty()) return servers.front();
    return std::nullopt;
}

}  // namespace zavro
