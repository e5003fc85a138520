// Connect sequence: both connect bodies, the fast reconnect, the full start with its phases,
// the xray start with its recoveries, and the tunnel routes with their retries.
#include "app/vpn/windows_vpn_controller.h"

#include "app/vpn/vpn_start_planning.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>

#include "app/api/backend_settings.h"
#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/core/windows_path.h"
#include "app/routing/built_in_xray_config.h"
#include "app/routing/geo_files.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/routing/xray_config_validator.h"
#include "app/vpn/interim_start_planning.h"
#include "app/vpn/vpn_errors.h"

namespace zavro {

namespace {

// The retry branches further down choose by matching this text, so the wording of an error decides
// which recovery runs.
QString errorText(std::exception_ptr error) { return describeException(error); }

// "⏱️ Windows connect <phase>: +<since last>ms, total=<since start>ms".
class PhaseClock {
public:
    explicit PhaseClock(Clock& clock)
        : m_clock(clock), m_start(clock.monotonicMs()), m_mark(m_start) {}
    // Each step counts from the previous mark and the total from construction. With a start at
    // 1000 and marks at 1040 and 1100, the log shows +40/total 40 and then +60/total 100.
    void mark(const char* phase) {
        const qint64 now = m_clock.monotonicMs();
        consoleLine(QStringLiteral("⏱️ Windows connect %1: +%2ms, total=%3ms")
                        .arg(QLatin1String(phase))
                        .arg(now - m_mark)
                        .arg(now - m_start));
        m_mark = now;
    }
    qint64 total() const { return m_clock.monotonicMs() - m_start; }

private:
    Clock& m_clock;
    qint64 m_start;
    qint64 m_mark;
};

}  // namespace

// Fills the gaps in an order that matters: the reference host is read from the split routing
// settings, which must be set by then, and the default probes and planning are built last, from
// members already in place. Replacing the probes or the planning destroys the old ones, which a
// suspended connect may still be calling, so do it while no operation runs.
void WindowsVpnController::setConnectRoad(VpnConnectSettings settings,
                                          std::unique_ptr<ProxyProbes> probes,
                                          std::unique_ptr<VpnStartPlanning> planning) {
    if (settings.supportFolder.isEmpty())
        settings.supportFolder = VpnConnectSettings::defaultSupportFolder();
    if (!settings.assets)
        settings.assets = std::make_shared<ProgramFolderAssets>(m_settings.programDir);
    if (!settings.splitRouting)
        settings.splitRouting = XrayDeploymentSettings::current().splitRouting;
    if (settings.ruReferenceHost.isEmpty())
        settings.ruReferenceHost = QString::fromStdString(settings.splitRouting->ruReferenceHost);
    if (!settings.lookup) settings.lookup = &ReadinessProbe::systemLookup;
    if (!settings.lookupIpv4) settings.lookupIpv4 = &NetworkDiagnostics::systemIpv4Lookup;
    if (!settings.httpsCheck) {
        // The check captures the factory's address and not the controller, so it stays usable as
        // long as the timer factory lives.
        TimerFactory* timers = &m_timers;
        settings.httpsCheck = [timers](QString url, Millis timeout) {
            // The app's one root set: the backend deployment's extra CA (the local stack's),
            // read when the check runs, as the deployment is applied after this.
            const QString extraCaFile = BackendDeploymentSettings::applied().endpoint.extraCaFile;
            // With no extra CA file the list stays empty and is passed on as such.
            QList<QSslCertificate> extraRoots;
            if (!extraCaFile.isEmpty()) extraRoots = QSslCertificate::fromPath(extraCaFile);
            return ReadinessProbe::checkHttps(std::move(url), timeout, *timers,
                                              std::move(extraRoots));
        };
    }
    if (!settings.loadKillSwitch)
        settings.loadKillSwitch = [] { return SettingsStore::instance().loadKillSwitch(); };
    if (!settings.builtInConfig) settings.builtInConfig = [] { return builtInXrayConfig(); };
    // From here `settings` is moved from, which is why the default probes take their endpoints
    // from m_connect. Keep this assignment ahead of the two below.
    m_connect = std::move(settings);
    m_probes = probes ? std::move(probes)
                      : std::make_unique<ProxyProbes>(m_timers, m_clock, m_timings.connect,
                                                      m_connect.endpoints);
    m_planning = planning ? std::move(planning) : std::make_unique<InterimStartPlanning>(*this);
}

QCoro::Task<bool> WindowsVpnController::loadKillSwitchPreference() {
    co_return co_await m_connect.loadKillSwitch();
}

// Forgets the session and the warm core, but leaves the kill switch flag, the applied routes,
// serverPrefixes, the adapter alias and currentBypassFingerprint alone. Callers settle those
// themselves: keepKillSwitchRoutes stores serverPrefixes just before this call and relies on it
// surviving.
void WindowsVpnController::clearWarmState() {
    connected = false;
    xrayWarm = false;
    warmLocation.reset();
    warmConfig.reset();
    warmBypassFingerprint.reset();
    warmAppRoutingFingerprint.reset();
    bypassPrefixes.clear();
    serverPrefixList.clear();
}

// A plain function, not a coroutine: the stop flag is cleared and the generation taken at the call
// itself, while the body waits its turn. A second connect therefore overtakes one that is still
// queued. The lambda holds its own copies, so the caller's objects may go.
QCoro::Task<void> WindowsVpnController::connect(XrayConfig configuration,
                                                std::shared_ptr<WindowsConnectCheckReads> reads) {
    clearUserStop();
    return enqueueNewGeneration([this, configuration, reads](Generation generation) {
        return connectBody(generation, configuration, reads);
    });
}

// Queued like connect, but without the reads of a tap, so a fast reconnect from here makes its own
// proxy and warm-up attempts.
QCoro::Task<void> WindowsVpnController::connectBuiltIn(std::optional<ServerLocation> location) {
    clearUserStop();
    return enqueueNewGeneration([this, location](Generation generation) {
        return connectBuiltInBody(generation, location);
    });
}

// Tries the warm core first and falls back to the full start. A request overtaken by a newer one
// returns normally, without an error, because the newer one now decides what the tunnel becomes.
// The generation is checked again after suspensions, since a newer request can be made during any
// of them.
QCoro::Task<void> WindowsVpnController::connectBody(
    Generation generation, XrayConfig configuration,
    std::shared_ptr<WindowsConnectCheckReads> reads) {
    if (!isCurrentGeneration(generation)) co_return;
    // Taken before anything else: the start rewrites adapterAlias and serverPrefixes, and a failed
    // start needs the old values to put the kill switch back.
    const KillSwitchHold hold = holdOfEngagedKillSwitch();
    const AppRoutingState appRouting = co_await m_planning->loadAppRoutingPolicy();
    const QString nextBypass = co_await m_planning->refreshBypassFingerprint(configuration);
    currentBypassFingerprint = nextBypass;
    if (xrayWarm &&
        m_planning->canReuseWarmXray(configuration, appRouting.fingerprint, nextBypass)) {
        if (!isCurrentGeneration(generation)) co_return;
        // The reads are given away here. If the warm core cannot be reused, the full start below
        // works without them.
        const bool reused = co_await fastReconnect(FastReconnect::newConfig, configuration,
                                                   appRouting, std::nullopt, std::move(reads));
        if (reused) co_return;
    }
    const bool go = co_await prepareFullStart(generation, configuration);
    if (!go) co_return;
    // startTunnel copies this into warmLocation. An empty value marks the core as serving no
    // built-in location, so a later built-in request for germany does not take it for its own
    // session.
    requestedLocation.reset();
    if (!isCurrentGeneration(generation)) co_return;
    co_await runStartSession(configuration, hold);
}

// Follows connectBody, with two differences: a request for the session already up ends early, and
// the location is recorded so that the warm core can be recognised by it next time.
QCoro::Task<void> WindowsVpnController::connectBuiltInBody(
    Generation generation, std::optional<ServerLocation> requested) {
    if (!isCurrentGeneration(generation)) co_return;
    const ServerLocation location = requested.value_or(ServerLocation::germany);
    XrayConfig configuration = m_connect.builtInConfig();
    const KillSwitchHold hold = holdOfEngagedKillSwitch();
    const AppRoutingState appRouting = co_await m_planning->loadAppRoutingPolicy();
    const QString nextBypass = co_await m_planning->refreshBypassFingerprint(configuration);
    currentBypassFingerprint = nextBypass;
    // Nothing is published or re-routed when the wanted session is already up. After a full start
    // from a caller's own configuration warmLocation is empty, and an empty optional equals no
    // location, so the request goes on.
    if (connected && tunRoutesApplied && warmLocation == location &&
        warmAppRoutingFingerprint == appRouting.fingerprint)
        co_return;
    if (xrayWarm &&
        m_planning->canReuseWarmXray(configuration, appRouting.fingerprint, nextBypass)) {
        if (!isCurrentGeneration(generation)) co_return;
        const bool reused = co_await fastReconnect(FastReconnect::sameInstance, configuration,
                                                   appRouting, location);
        if (reused) co_return;
    }
    const bool go = co_await prepareFullStart(generation, configuration);
    if (!go) co_return;
    requestedLocation = location;
    if (!isCurrentGeneration(generation)) co_return;
    co_await runStartSession(configuration, hold);
}

// Gives false just when a newer request arrived while a warm core still runs: tearing it down
// would take from the newer request the core it might reuse. The later generation check is the
// caller's, after prepareStart has finished.
QCoro::Task<bool> WindowsVpnController::prepareFullStart(Generation generation,
                                                         const XrayConfig& configuration) {
    if (xrayWarm) {
        if (!isCurrentGeneration(generation)) co_return false;
        co_await resetSession(true);
    }
    if (connected) {
        co_await teardownConnection();
        // Listeners hear that the old session ended before the new start can announce itself.
        publishConnected(false);
    }
    co_await prepareStart(configuration);
    co_return true;
}

// `configuration` is a reference into the frame of the connect body, which stays suspended until
// this ends. The rewrites made by the phases and retries below therefore add up in one object.
QCoro::Task<void> WindowsVpnController::runStartSession(XrayConfig& configuration,
                                                        KillSwitchHold hold) {
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block. The same pattern recurs below wherever a failure needs awaited work. Here the
    // clean-up finishes first and the caller then gets the start's own error.
    std::exception_ptr failure;
    try {
        co_await startSession(configuration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    co_await cleanupAfterFailedStart(hold);
    std::rethrow_exception(failure);
}

// Keeps the running core and renews what surrounds it: app policy, routes, readiness check and
// watchdog. Any exception on the way ends in a reset and false, which sends the caller on to the
// full start, so a failure here is not yet a failed connect.
QCoro::Task<bool> WindowsVpnController::fastReconnect(FastReconnect variant,
                                                      const XrayConfig& configuration,
                                                      const AppRoutingState& appRouting,
                                                      std::optional<ServerLocation> location,
                                                      std::shared_ptr<WindowsConnectCheckReads> reads) {
    const bool sameInstance = variant == FastReconnect::sameInstance;
    consoleLine(
        sameInstance
            ? QStringLiteral(
                  "🪟 Fast reconnect: reusing xray instance, re-applying TUN routes...")
            : QStringLiteral(
                  "🪟 Fast reconnect: reusing warm xray config, re-applying TUN routes..."));
    std::exception_ptr failure;
    try {
        const qint64 started = m_clock.monotonicMs();
        cancelKeepAlive();
        if (sameInstance) requestedLocation = location;
        if (!warmConfig) throw VpnStateError("Warm Windows xray config is missing.");
        // A copy, because warmConfig is a member that other code can clear while this coroutine is
        // suspended. The steps below must all speak of the same core.
        const XrayConfig warm = *warmConfig;
        // The core has to answer before any route is touched; otherwise traffic would be sent into
        // a tunnel nobody serves.
        const bool ready = co_await warmProxyAnswers(warm, reads);
        if (!ready) throw VpnStateError("Warm Windows xray proxy is not reachable.");
        QString warmLabel = sameInstance ? QStringLiteral("fast-reconnect-before-routes")
                                         : QStringLiteral("fast-reconnect-config-before-routes");
        co_await warmRemotePathAt(warm, std::move(warmLabel), std::move(reads));
        // The prefixes of the last session are normally reused, which saves building a plan. Only
        // the newConfig variant builds one, and only when the kept list is empty; for sameInstance
        // an empty list stays empty.
        QStringList prefixes = bypassPrefixes;
        if (!sameInstance && prefixes.isEmpty()) {
            const SplitRoutingPlan plan = co_await m_planning->buildSplitRoutingPlan(configuration);
            prefixes = plan.bypassPrefixes;
            serverPrefixes = plan.serverPrefixes;
            // Stored in both lists, since serverPrefixes is refilled from serverPrefixList further
            // down and would otherwise fall back to the old value.
            serverPrefixList = plan.serverPrefixes;
        }
        bypassPrefixes = prefixes;
        // The policy goes ahead of the routes, as in the full start, so it has been sent before
        // traffic turns into the tunnel.
        co_await m_planning->applyAppRoutingPolicy(appRouting.policy);
        co_await applyTunRoutes(prefixes);
        co_await verifyPostRouteReadiness(warm);
        const QString label = sameInstance ? QStringLiteral("after-fast-reconnect")
                                           : QStringLiteral("after-fast-reconnect-config");
        runExternalReadiness(warm, label);
        // Brings back the server prefixes kept from the earlier session. A later kill switch hold
        // copies them to know which routes must stay open.
        serverPrefixes = serverPrefixList;
        connected = true;
        startKillSwitchWatchdog(warm);
        // The diagnostics run detached so that the connect does not wait for them.
        runDetached(logNetworkDiagnostics(adapterAlias, label));
        if (!sameInstance) runDetached(logSplitRouteDiagnostics(label));
        publishConnected(true);
        consoleLine(QStringLiteral("✅ Fast reconnect complete in %1ms")
                        .arg(m_clock.monotonicMs() - started));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(
        QStringLiteral("⚠️ Fast reconnect failed; falling back to full Windows restart: "),
        failure, currentStack());
    // Reached by failures only, since success returned inside the try. Whatever was already
    // applied is taken down before the full start begins.
    co_await resetSession(true);
    co_return false;
}

// Saves a wait when the tap already greeted the core. An unanswered greeting is not taken as a
// verdict: the ordinary attempts still run, with their own time limit.
QCoro::Task<bool> WindowsVpnController::warmProxyAnswers(
    XrayConfig warm, std::shared_ptr<WindowsConnectCheckReads> reads) {
    // The controller can be destroyed during a wait. After each one the pointer is checked before
    // a member is used again.
    const QPointer<WindowsVpnController> self(this);
    const std::optional<int> port = socksInboundPort(warm);
    // The tap's greeting of this same port stands for the first attempt when it was answered;
    // otherwise the attempts run now, with their logs, as without it.
    if (reads && reads->warmProxyGreeted && port && reads->warmSocksPort == port) {
        const bool greeted = co_await reads->warmProxyGreeted->wait();
        if (!self) co_return false;
        if (greeted) {
            ProxyProbes::logLocalProxyReady(*port, 1);
            co_return true;
        }
    }
    co_return co_await m_probes->waitForLocalProxy(warm, m_timings.connect.fastReconnectProxyWait);
}

// Without an answered greeting no request is sent and the result is false. The shared pointer is
// held by value, so the greeting stays alive here even if the tap's reads are dropped.
QCoro::Task<bool> WindowsVpnController::probeRemotePathAfter(
    std::shared_ptr<SharedTask<bool>> greeted, int port) {
    const QPointer<WindowsVpnController> self(this);
    const bool answered = co_await greeted->wait();
    if (!self || !answered) co_return false;
    co_return co_await m_probes->probeHttpThroughSocks(port, m_timings.connect.warmPathProbe);
}

// Gives no result, so a path that merely did not warm up is not reported to the fast reconnect as
// a failed step.
QCoro::Task<void> WindowsVpnController::warmRemotePathAt(
    XrayConfig warm, QString label, std::shared_ptr<WindowsConnectCheckReads> reads) {
    const QPointer<WindowsVpnController> self(this);
    const std::optional<int> port = socksInboundPort(warm);
    // The tap's warm-up through this same port stands for the first attempt when it got its
    // answer; otherwise the attempts run now, with their logs, as without it.
    if (reads && reads->warmPathAnswered && port && reads->warmSocksPort == port) {
        // The logged time covers just the wait at this step. A tap's request that finished earlier
        // shows about 0 ms, however long it really took.
        const qint64 started = m_clock.monotonicMs();
        const bool warmed = co_await reads->warmPathAnswered->wait();
        if (!self) co_return;
        if (warmed) {
            ProxyProbes::logRemotePathWarm(label, 1, m_clock.monotonicMs() - started);
            co_return;
        }
    }
    co_await m_probes->warmRemotePath(warm, std::move(label));
}

// Validates before anything is changed, so a bad configuration fails with the machine untouched.
// The three bypass lists read here serve the log line alone; the prefixes that get applied come
// from the plan built in startTunnel.
QCoro::Task<void> WindowsVpnController::startSession(XrayConfig& configuration) {
    XrayConfigValidator::validate(configuration);
    const QStringList countries = co_await m_planning->loadBypassCountries();
    const QStringList domains = co_await m_planning->loadBypassDomains();
    const QStringList ipRules = co_await m_planning->loadBypassIpRules();
    if (!countries.isEmpty() || !domains.isEmpty() || !ipRules.isEmpty())
        consoleLine(
            QStringLiteral(
                "🌐 Windows bypass will be applied via OS routes: %1 + %2 domains + %3 ip rules")
                .arg(countries.join(QStringLiteral(", ")))
                .arg(domains.size())
                .arg(ipRules.size()));
    // DNS servers given in the controller's settings win over those of the deployment. This edits
    // the configuration before it is rewritten for the tunnel and handed to xray.
    applyTunDnsConfig(configuration, m_settings.dnsServers
                                         ? *m_settings.dnsServers
                                         : XrayDeploymentSettings::current().tunDnsServers);
    co_await m_planning->checkAppRoutingModeSupported();
    co_await startTunnel(configuration);
}

// The order is the safeguard: program files, configuration and adapter first, then the core, then
// its local proxy, and only after that the routes. Traffic is thus not turned into the tunnel
// before the core has answered. The kill switch is released and the session published after the
// readiness check.
QCoro::Task<void> WindowsVpnController::startTunnel(XrayConfig& configuration) {
    consoleLine(QStringLiteral("🪟 Starting Windows VPN with LibXray..."));
    // Must be cleared on both ways out, which is why the failure is caught, the flag reset and the
    // error thrown again at the end.
    startInProgress = true;
    PhaseClock phases(m_clock);
    std::exception_ptr failure;
    try {
        // Missing libraries are found here, before the adapter, the app policy or the routes are
        // touched.
        requireWintunDll();
        const QString libPath = locateLibXray();
        const AppRoutingState appRouting = co_await m_planning->loadAppRoutingPolicy();
        phases.mark("preflight");

        // Stores the alias and addresses it chose, which the adapter preparation and the routes
        // below read. It has to come before them.
        co_await prepareTunConfig(configuration);
        if (appRouting.policy.isEnabled())
            m_planning->applyAppRoutingRules(configuration, appRouting.policy,
                                             appRouting.activeInterface.value_or(QString()));
        phases.mark("config");

        co_await m_planning->applyAppRoutingPolicy(appRouting.policy);
        phases.mark("app-routing-policy");

        co_await ensureWintunAdapter(adapterAlias);
        consoleLine(QStringLiteral("📝 Config prepared for TUN"));
        phases.mark("adapter");

        const SplitRoutingPlan plan = co_await m_planning->buildSplitRoutingPlan(configuration);
        // Stored before the core starts, so that a start failing later under an engaged kill
        // switch keeps routes for the new servers. The bypass prefixes are stored only once the
        // core runs.
        serverPrefixes = plan.serverPrefixes;
        phases.mark("bypass-plan");

        // startHelperXray names this same folder as the core's data directory, so the files have
        // to be there before the start.
        copyGeoFiles(m_connect.supportFolder, *m_connect.assets);
        phases.mark("geo-files");

        co_await startXrayWithRetry(configuration, libPath);
        connected = true;
        xrayWarm = true;
        warmLocation = requestedLocation;
        bypassPrefixes = plan.bypassPrefixes;
        serverPrefixList = serverPrefixes;
        // Copied after the start, because a retry may have changed the ports or the alias. The
        // copy must describe the core that is really running, or the next fast reconnect would
        // greet the wrong port.
        warmConfig = configuration;
        warmBypassFingerprint = currentBypassFingerprint;
        warmAppRoutingFingerprint = appRouting.fingerprint;
        phases.mark("xray-start");

        // The core's start call returning does not prove that its proxy listens. Failing here
        // leaves this session's routes unapplied.
        const bool ready = co_await m_probes->waitForLocalProxy(
            configuration, m_timings.connect.fullStartProxyWait);
        if (!ready)
            throw VpnStateError(
                "Локальный прокси Windows VPN не запустился вовремя. Соединение остановлено до "
                "применения маршрутов.");
        QString warmLabel = QStringLiteral("before-route-apply");
        co_await m_probes->warmRemotePath(configuration, std::move(warmLabel));
        phases.mark("proxy-warm");

        co_await applyTunRoutes(plan.bypassPrefixes);
        phases.mark("routes-dns");

        co_await verifyPostRouteReadiness(configuration);
        phases.mark("core-readiness");

        // Released this late on purpose of order: until the new routes are in and verified, the
        // retries and the failed-start clean-up still need to see an engaged kill switch to keep
        // its adapter and routes.
        killSwitchEngaged = false;
        runDetached(logNetworkDiagnostics(adapterAlias, QStringLiteral("after-route-apply")));
        runDetached(logSplitRouteDiagnostics(QStringLiteral("after-route-apply")));
        runExternalReadiness(configuration, QStringLiteral("after-core-ready"));
        startKillSwitchWatchdog(configuration);
        publishConnected(true);
        consoleLine(
            QStringLiteral("✅ Windows VPN started via LibXray in %1ms").arg(phases.total()));
    } catch (...) {
        failure = std::current_exception();
    }
    startInProgress = false;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> WindowsVpnController::startXrayOnce(const XrayConfig& configuration,
                                                      const QString& libPath) {
    // Encoded as it is now: a retry may have picked new ports or a new alias.
    const std::string json = xray_json::compact(configuration);
    QString text = QString::fromStdString(json);
    co_await startHelperXray(std::move(text), libPath);
}

QCoro::Task<void> WindowsVpnController::restartHelperAndPrepareAdapter() {
    co_await restartHelperService();
    // The service start removed every own adapter, and with the held adapter the kill switch's
    // routes: both come back before the start goes on.
    if (killSwitchEngaged && tunRoutesApplied) {
        // This also makes the adapter again, so the plain preparation below is not needed on this
        // branch.
        co_await restoreKillSwitchRoutes();
        co_return;
    }
    co_await ensureWintunAdapter(adapterAlias);
}

// Makes at most two starts. An error that `recoverable` does not recognise is thrown on at once,
// and the last start has no net: its error goes to the caller. Together with the first attempt in
// startXrayWithRetry, one connect makes at most three starts.
QCoro::Task<void> WindowsVpnController::startAgain(XrayConfig& configuration, QString libPath,
                                                   bool (*recoverable)(const QString&),
                                                   QString recoveryLog, bool newPorts) {
    std::exception_ptr failure;
    try {
        co_await startXrayOnce(configuration, libPath);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!recoverable(errorText(failure))) std::rethrow_exception(failure);
    consoleLine(recoveryLog);
    co_await restartHelperAndPrepareAdapter();
    // The alias is passed explicitly so that the new ports are picked without moving to another
    // adapter.
    if (newPorts) co_await prepareTunConfig(configuration, adapterAlias);
    co_await startXrayOnce(configuration, libPath);
}

// Makes one start, then at most one recovery chosen by the error. The tests run in this order and
// the first match wins, so a text that fits two kinds gets the earlier recovery. Helper and
// already-initialized errors get one more start, port and adapter errors up to two.
QCoro::Task<void> WindowsVpnController::startXrayWithRetry(XrayConfig& configuration,
                                                           QString libPath) {
    std::exception_ptr first;
    try {
        co_await startXrayOnce(configuration, libPath);
        co_return;
    } catch (...) {
        first = std::current_exception();
    }
    // For a refused start this is the text startErrorMessage produced, not the helper's raw error,
    // because startHelperXray wraps it. Changing those messages can change which recovery is
    // picked.
    const QString text = errorText(first);

    if (isHelperUnavailableError(text)) {
        consoleLine(QStringLiteral(
            "🪟 Windows helper is unavailable; restarting helper service before retry..."));
        co_await restartHelperAndPrepareAdapter();
        co_await startXrayOnce(configuration, libPath);
        co_return;
    }

    if (isReservedPortError(text)) {
        consoleLine(QStringLiteral(
            "🪟 Windows xray hit a reserved local UDP/TCP port; reallocating ports and retrying "
            "once..."));
        // The core is stopped before new ports are picked for it. The adapter keeps its alias,
        // since the port was at fault and not the adapter.
        co_await stopHelperXray();
        co_await prepareTunConfig(configuration, adapterAlias);
        QString recovery = QStringLiteral(
            "🪟 Windows helper stopped after local port bind failure; restarting helper service "
            "before retry...");
        co_await startAgain(configuration, libPath, &isHelperUnavailableError, std::move(recovery),
                            true);
        co_return;
    }

    if (isLibXrayAlreadyInitialized(text)) {
        consoleLine(QStringLiteral(
            "🪟 Windows helper libXray is already initialized; restarting helper service before "
            "retry..."));
        // The core starts once per helper process, so a second start can succeed only in a fresh
        // process.
        co_await restartHelperAndPrepareAdapter();
        co_await startXrayOnce(configuration, libPath);
        co_return;
    }

    if (isAdapterStartError(text)) {
        co_await retryAfterAdapterError(configuration, libPath, text);
        co_return;
    }
    std::rethrow_exception(first);
}

QCoro::Task<void> WindowsVpnController::retryAfterAdapterError(XrayConfig& configuration,
                                                               QString libPath, QString error) {
    // The engaged kill switch's routes live on this adapter: removing the adapters would take
    // them with it, so its one retry runs on the same alias.
    const bool sameAdapter = killSwitchEngaged;
    const QString newAlias = sameAdapter ? adapterAlias : generatedAdapterAlias();
    if (sameAdapter)
        consoleLine(QStringLiteral("⚠️ Windows xray start failed for \"%1\"; the Kill Switch "
                                   "holds its routes on it, retrying once on the same adapter: %2")
                        .arg(adapterAlias, error));
    else
        consoleLine(
            QStringLiteral("⚠️ Windows xray start failed for \"%1\"; retrying once with "
                           "\"%2\": %3")
                .arg(adapterAlias, newAlias, error));
    // Stopped first, so the core is asked to let go of the adapter before it is removed or opened
    // again.
    co_await stopHelperXray();
    if (!sameAdapter) {
        co_await cleanupTunAdapters();
        // Also stores the new alias in adapterAlias, so the routes applied later go to the new
        // adapter. On the held adapter the configuration needs no rewrite.
        co_await prepareTunConfig(configuration, newAlias);
    }
    co_await ensureWintunAdapter(newAlias);
    QString recovery = QStringLiteral(
        "🪟 Windows helper still has initialized libXray after adapter retry; restarting "
        "helper service...");
    co_await startAgain(configuration, libPath, &isLibXrayAlreadyInitialized, std::move(recovery),
                        false);
}

// The configuration travels as a file, and the helper gets its path. Errors before the call are
// thrown with their own text; a refused call is logged raw and thrown as the user's text.
QCoro::Task<void> WindowsVpnController::startHelperXray(QString configJson, QString libPath) {
    const QString folder = m_connect.supportFolder;
    if (!QDir().mkpath(folder))
        throw VpnStateError(QStringLiteral("Cannot create the support folder %1").arg(folder));
    const QString configPath = QDir(folder).filePath(QStringLiteral("windows_xray_config.json"));
    // QSaveFile writes to a temporary file and replaces the target on commit, so the helper cannot
    // read a half-written configuration, and a failed write leaves the previous file as it was.
    QSaveFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(configJson.toUtf8()) < 0 || !file.commit())
        throw VpnStateError(
            QStringLiteral("Cannot write %1: %2").arg(configPath, file.errorString()));
    ChannelValue args = ChannelValue::object();
    args["libPath"] = toWindowsPath(libPath).toStdString();
    args["configPath"] = toWindowsPath(configPath).toStdString();
    args["datDir"] = toWindowsPath(folder).toStdString();
    std::exception_ptr failure;
    try {
        co_await m_channel.invoke("startHelperXray", std::move(args));
        // Set only after a successful answer; from then on this helper process cannot start
        // another core.
        m_helperCoreSpent = true;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(QStringLiteral("⚠️ Windows helper xray start failed: "), failure,
               currentStack());
    throw VpnStateError(startErrorMessage(errorText(failure)));
}

QCoro::Task<void> WindowsVpnController::ensureWintunAdapter(QString alias) {
    ChannelValue args = ChannelValue::object();
    args["alias"] = alias.toStdString();
    std::exception_ptr failure;
    try {
        co_await m_channel.invoke("ensureWintunAdapter", std::move(args));
        consoleLine(QStringLiteral("✅ WinTun adapter prepared by Windows helper: ") + alias);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errorText(failure);
    // Tells a runner without this method from a helper that refused. Both cases let the start
    // continue and differ only in the log.
    if (text.toLower().contains(QLatin1String("no implementation found"))) {
        consoleLine(QStringLiteral(
            "⚠️ Current Windows runner does not expose ensureWintunAdapter yet. Continuing "
            "with "
            "libXray startup; rebuild/restart the app to enable helper preparation."));
        co_return;
    }
    consoleLine(QStringLiteral("⚠️ Windows helper could not pre-create WinTun adapter %1: %2. "
                               "Continuing; libXray may open an existing adapter or report a "
                               "clearer startup error.")
                    .arg(alias, text));
}

// Throws only after the last attempt has failed. When the controller is destroyed meanwhile, it
// ends quietly without touching members.
QCoro::Task<void> WindowsVpnController::applyTunRoutes(QStringList prefixes) {
    const QPointer<WindowsVpnController> self(this);
    // Fixed for all attempts, so retries and logs name one adapter even if adapterAlias changes
    // during a pause.
    const QString alias = adapterAlias;
    const qint64 started = m_clock.monotonicMs();
    QString lastError;
    for (int attempt = 1; attempt <= m_timings.connect.tunRouteAttempts; ++attempt) {
        std::exception_ptr failure;
        try {
            // Built anew in each attempt, inside the try, so an error in making the command or in
            // sending it counts as a failed attempt.
            const WindowsNetworkCommand command = WindowsNetworkCommands::applyTunRoutes(
                alias, prefixes, tunIpv4Cidr, dnsServerPair());
            const ChannelValue answer = co_await sendCommand(command);
            if (!self) co_return;
            consoleLine(
                QStringLiteral("✅ Windows TUN routes applied: alias=%1, bypass=%2, "
                               "elapsed=%3ms, result=%4")
                    .arg(alias)
                    .arg(prefixes.size())
                    .arg(m_clock.monotonicMs() - started)
                    .arg(QString::fromStdString(xray_json::textForm(&answer).value_or("null"))));
            // Set only after the runner has accepted the routes. The flag and the prefix list are
            // what the kill switch later relies on to know what is in force.
            tunRoutesApplied = true;
            appliedBypassPrefixes = prefixes;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        lastError = errorText(failure);
        // The pause follows every failed attempt, the last included: with 3 attempts and a 500 ms
        // pause, a failure is reported after 1500 ms at the earliest.
        co_await delay(m_timers, m_timings.connect.tunRoutePause);
        if (!self) co_return;
    }
    consoleLine(QStringLiteral("⚠️ WinTun routes were not applied for \"%1\" after %2ms: %3")
                    .arg(alias)
                    .arg(m_clock.monotonicMs() - started)
                    .arg(lastError));
    tunRoutesApplied = false;
    // Without a configuration the re-check only logs what other VPNs route.
    std::exception_ptr recheck;
    try {
        co_await checkRouteConflicts();
    } catch (...) {
        // Held apart, so that a failing re-check is logged and does not replace the route error
        // the user should see.
        recheck = std::current_exception();
    }
    if (recheck)
        consoleLine(QStringLiteral("⚠️ Route failure conflict re-check failed: ") +
                    describeException(recheck));
    throw VpnStateError("Не удалось подготовить маршруты VPN.");
}

WindowsVpnController::KillSwitchHold WindowsVpnController::holdOfEngagedKillSwitch() const {
    if (!killSwitchEngaged) return {};
    return KillSwitchHold{true, adapterAlias, serverPrefixes};
}

// The routes are held only if the kill switch was engaged when the connect began and the stored
// preference still asks for it. In every other case the session is reset and the route records
// emptied, so the next start begins without leftovers.
QCoro::Task<void> WindowsVpnController::cleanupAfterFailedStart(KillSwitchHold hold) {
    if (hold.engaged) {
        const bool keep = co_await loadKillSwitchPreference();
        if (keep) {
            co_await keepKillSwitchRoutes(hold);
            co_return;
        }
    }
    co_await resetSession(true);
    tunRoutesApplied = false;
    appliedBypassPrefixes.clear();
    serverPrefixes.clear();
}

QCoro::Task<void> WindowsVpnController::keepKillSwitchRoutes(KillSwitchHold hold) {
    // A reconnect under an engaged kill switch failed: traffic must stay in the (dead) tunnel,
    // so only xray and the app policy go. No network clean-up and no helper restart, as both
    // would drop the tunnel routes.
    cancelWatchdog();
    cancelKeepAlive();
    co_await stopHelperXray();
    co_await removeAppBypassPolicy();
    // If the failed start got as far as its plan, its own servers count; otherwise those from
    // before the connect do.
    const QStringList server = serverPrefixes.isEmpty() ? hold.serverPrefixes : serverPrefixes;
    if (tunRoutesApplied) {
        // With S, A and B applied and S a server prefix, A and B lose their direct routes and S
        // keeps its own, so the endpoint stays reachable for the next try.
        QStringList direct = directBypassPrefixes(appliedBypassPrefixes, server);
        co_await removeCountryBypassRoutes(std::move(direct));
    }
    // The failed start may have stored another alias. It has to be set back, with its matching
    // address, before the hold below, which reads both.
    if (adapterAlias != hold.alias) {
        adapterAlias = hold.alias;
        tunIpv4Cidr = tunAddressesForAlias(hold.alias);
    }
    std::exception_ptr failure;
    try {
        co_await holdKillSwitchRoutes(server);
    } catch (...) {
        failure = std::current_exception();
    }
    serverPrefixes = server;
    clearWarmState();
    // Engaged only with its routes in force: a hold that could not be applied is not one.
    killSwitchEngaged = tunRoutesApplied;
    // Logged and not thrown, because runStartSession still has the start's own error to pass on.
    if (failure) {
        logFailure(QStringLiteral("🚨 Windows Kill Switch route enforcement failed: "), failure,
                   currentStack());
        co_return;
    }
    consoleLine(
        QStringLiteral("🛡️ Windows Kill Switch is engaged; the failed reconnect left only "
                       "Zavro TUN routes and "
                       "the VPN endpoint routes."));
}

QCoro::Task<void> WindowsVpnController::holdKillSwitchRoutes(QStringList prefixes) {
    // A helper start removes every own adapter; routes sent to a missing alias fail, so the
    // adapter is made again first (an existing one is only opened).
    const QPointer<WindowsVpnController> self(this);
    co_await ensureWintunAdapter(adapterAlias);
    if (self) co_await applyTunRoutes(std::move(prefixes));
}

// Uses the prefixes last applied, bypasses included, so the routes come back as they were before
// the helper restart. If that fails, applyTunRoutes has cleared tunRoutesApplied, and a further
// helper restart then prepares just the adapter.
QCoro::Task<void> WindowsVpnController::restoreKillSwitchRoutes() {
    std::exception_ptr failure;
    try {
        co_await holdKillSwitchRoutes(appliedBypassPrefixes);
    } catch (...) {
        failure = std::current_exception();
    }
    // The start goes on: its own routes or the failed start's hold settle the state.
    if (failure)
        logFailure(QStringLiteral("🚨 Windows Kill Switch route enforcement failed: "), failure,
                   currentStack());
}

}  // namespace zavro
