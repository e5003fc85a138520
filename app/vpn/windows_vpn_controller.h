#pragma once

// The one object through which the application drives the Windows tunnel: it owns the state of
// the current session, serialises the state-changing operations on its operation chain and
// publishes the connection state. It reaches the machine only through the runner's channel.

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async_kit.h"
#include "app/core/closable_channel.h"
#include "app/core/method_channel.h"
#include "app/routing/route_entry.h"
#include "app/routing/tun_config_preparer.h"
#include "app/routing/xray_json.h"
#include "app/vpn/connect_check_reads.h"
#include "app/vpn/network_diagnostics.h"
#include "app/vpn/proxy_probes.h"
#include "app/vpn/readiness_probe.h"
#include "app/vpn/server_location.h"
#include "app/vpn/vpn_connect_settings.h"
#include "app/vpn/windows_network_commands.h"
#include "app/vpn/windows_vpn_timings.h"

namespace zavro {

// Kept out of this header: moc reads it, and the app routing policy's names trip moc's
// predefined macros.
class VpnStartPlanning;
struct AppRoutingState;
struct AppRoutingPolicy;

// The applied bypass prefixes that are not server or control-plane prefixes: the routes the
// kill switch takes away. Trimmed, blanks and repeats dropped, in their order.
QStringList directBypassPrefixes(const QStringList& appliedPrefixes,
                                 const QStringList& serverPrefixes);

// The reads ahead of the home screen's conflict pre-check and helper readiness check, under way
// from their start. Failures are held for the check that takes the read.
struct WindowsConnectCheckReads final : ConnectCheckReads {
    WindowsConnectCheckReads(QCoro::Task<std::vector<RouteEntry>> routeRead,
                             QCoro::Task<std::vector<DnsSnapshotEntry>> dnsRead,
                             QCoro::Task<bool> helperRead)
        : routes(std::move(routeRead)), dns(std::move(dnsRead)), helperReady(std::move(helperRead)) {}
    SharedTask<std::vector<RouteEntry>> routes;
    SharedTask<std::vector<DnsSnapshotEntry>> dns;
    // Installed, of the shipped build, running where it belongs: ready on what was read.
    SharedTask<bool> helperReady;
    // One greeting of the warm core's SOCKS port, when a core was warm at the tap, and after an
    // answered one a warm-up GET of the remote path through it.
    std::optional<int> warmSocksPort;
    std::shared_ptr<SharedTask<bool>> warmProxyGreeted;
    std::shared_ptr<SharedTask<bool>> warmPathAnswered;
};

class WindowsVpnController : public QObject, public TunAdapterState {
    Q_OBJECT
public:
    using Generation = std::uint64_t;

    // Until the first session is prepared.
    static constexpr const char* kDefaultAdapterAlias = "Zavro VPN";
    static constexpr const char* kDefaultTunIpv4Cidr = "172.19.0.1/30";
    // Where the helper service is installed (Windows form).
    static constexpr const char* kInstalledHelperPath =
        "C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe";

    WindowsVpnController(MethodChannel& channel, Clock& clock = systemClock(),
                         TimerFactory& timers = systemTimers(), WindowsVpnTimings timings = {},
                         WindowsVpnSettings settings = {}, QObject* parent = nullptr);
    ~WindowsVpnController() override;

    // The process-wide controller; null until the shell has made it.
    static WindowsVpnController* instance();
    // Makes the process-wide controller on the first call (later calls return it unchanged
    // until it is released).
    static WindowsVpnController& createInstance(MethodChannel& channel,
                                                WindowsVpnTimings timings = {},
                                                Clock& clock = systemClock(),
                                                TimerFactory& timers = systemTimers(),
                                                WindowsVpnSettings settings = {});
    // Before `channel` goes: the process-wide controller that calls through it stops (work it
    // left running gets a closed channel, its timers end) and the next createInstance makes a
    // new one. Its detached work may still hold it, so it lives on until the application does.
    static void releaseInstance(const MethodChannel& channel);

    const WindowsVpnTimings& timings() const { return m_timings; }
    const WindowsVpnSettings& settings() const { return m_settings; }
    Clock& clock() const { return m_clock; }
    TimerFactory& timers() const { return m_timers; }
    MethodChannel& channel() const { return m_channel; }
    // Where prepareTunConfig picks its local ports (loopback binds unless replaced).
    void setPortBinder(LocalPortBinder& binder) { m_portBinder = &binder; }

    // --- Session state ---------------------------------------------------------------------
    bool connected = false;
    QString adapterAlias = QString::fromLatin1(kDefaultAdapterAlias);
    QString tunIpv4Cidr = QString::fromLatin1(kDefaultTunIpv4Cidr);
    QString tunIpv6Cidr;
    bool xrayWarm = false;
    std::optional<ServerLocation> warmLocation;
    // IPv4 prefixes that bypass the tunnel in the current split routing plan.
    QStringList bypassPrefixes;
    std::optional<Json> warmConfig;
    std::optional<QString> warmBypassFingerprint;
    std::optional<QString> warmAppRoutingFingerprint;
    // Server and control-plane prefixes, kept across disconnects for the fast reconnect.
    QStringList serverPrefixList;
    std::unique_ptr<Timer> watchdogTimer;
    std::unique_ptr<Timer> keepAliveTimer;
    bool tunRoutesApplied = false;
    // Sets of text, kept in the order the prefixes were added.
    QStringList appliedBypassPrefixes;
    QStringList serverPrefixes;
    bool killSwitchEngaged = false;
    bool startInProgress = false;
    Generation generation = 0;
    bool userStopRequested = false;
    std::optional<ServerLocation> requestedLocation;
    QString currentBypassFingerprint;

    // --- Operation chain ---------------------------------------------------------------------
    // Runs `body` after every operation queued before it has finished, always on a later turn
    // of the event loop; the returned task gives the body's result or error. A failing body
    // does not stop the ones queued after it.
    template <typename T>
    QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> body);

    // Takes a new generation now and queues `body`, which runs only when no newer generation
    // has been taken by its turn; it gets its generation to check again at its decision points.
    QCoro::Task<void> enqueueNewGeneration(std::function<QCoro::Task<void>(Generation)> body);
    // Increases the generation and returns the new value.
    Generation takeGeneration() { return ++generation; }
    bool isCurrentGeneration(Generation captured) const { return generation == captured; }

    // --- Streams (delivered on a later turn, one event per publish) --------------------------
    void publishConnected(bool value);
    void publishUnexpectedStop();

    // --- Small helpers shared by the operations ----------------------------------------------
    void cancelWatchdog();
    void cancelKeepAlive();
    // The user asked for the stop: flag it and tell the listeners.
    void markUserStop();
    void clearUserStop();

    static bool isOwnAdapterAlias(const QString& alias) { return zavro::isOwnAdapterAlias(alias); }
    // "Zavro VPN " and the current milliseconds modulo 10000 as four digits.
    QString generatedAdapterAlias() const;
    QString resolveAdapterAlias() override;
    // "172.19.x.y/30" from a 16-bit hash of the alias's UTF-16 code units.
    QString tunAddressesForAlias(const QString& alias) override;
    void setAdapterAlias(const QString& alias) override { adapterAlias = alias; }
    void setTunIpv4Cidr(const QString& cidr) override { tunIpv4Cidr = cidr; }
    void setTunIpv6Cidr(const QString& cidr) override { tunIpv6Cidr = cidr; }

    // Rewrites `config` for the tunnel and stores the adapter alias and addresses it chose.
    QCoro::Task<void> prepareTunConfig(XrayConfig& config,
                                       std::optional<QString> alias = std::nullopt);

    // Classifiers of xray start failures, on the error's text form.
    static bool isHelperUnavailableError(const QString& error);
    static bool isReservedPortError(const QString& error);
    static bool isLibXrayAlreadyInitialized(const QString& error);
    static bool isAdapterStartError(const QString& error);
    // The fixed user text of a start failure.
    QString startErrorMessage(const QString& error) const;

    // --- Channel bridge ----------------------------------------------------------------------
    // The success value of a call; channel errors and missing methods throw.
    QCoro::Task<ChannelValue> invokeChannel(std::string method, ChannelValue arguments = nullptr);
    // Checks the command against the allowlist and sends its arguments.
    QCoro::Task<ChannelValue> sendCommand(WindowsNetworkCommand command);
    // The same, for the commands that carry no arguments at all.
    QCoro::Task<ChannelValue> sendCommandWithoutArguments(WindowsNetworkCommand command);
    // The resolver's two IPv4 addresses, as applyTunRoutes sends them.
    QStringList dnsServerPair() const;

    // The body of xray's metrics page while connected; none on any failure.
    QCoro::Task<std::optional<QString>> fetchXrayMetrics();

    // Never fail: a failure is logged and gives an empty list.
    QCoro::Task<std::vector<RouteEntry>> getRouteSnapshot();
    QCoro::Task<std::vector<DnsSnapshotEntry>> getDnsSnapshot();

    // Begins the reads of the home screen's two connect checks (snapshots, helper status and
    // files); they change, start and log nothing. The checks below take them at their steps.
    std::shared_ptr<WindowsConnectCheckReads> startConnectCheckReads();
    // checkRouteConflicts without a configuration, on the snapshots of `reads` when given.
    QCoro::Task<void> precheckRouteConflicts(std::shared_ptr<WindowsConnectCheckReads> reads);
    // Ready at once when `reads` found the helper ready; otherwise the whole check, now.
    QCoro::Task<bool> isHelperReady(std::shared_ptr<WindowsConnectCheckReads> reads);

    // --- Helper service readiness ------------------------------------------------------------
    // The runner's status map; an empty map on any failure.
    QCoro::Task<Json> getHelperStatus();
    QCoro::Task<bool> isHelperReady();
    // Whether the installed helper differs from the one shipped with the program. Hashes off
    // the UI loop; any file error counts as up to date.
    QCoro::Task<bool> helperNeedsUpdate(Json status);
    // Once per controller, on a worker thread: hashes the shipped and the installed helper so
    // that the first connect's readiness check finds their digests ready.
    void warmHelperDigests();
    // Has the runner run the elevated installer; true when it reported success. Never fails.
    QCoro::Task<bool> installHelperService();
    QCoro::Task<bool> startHelperService();
    // Fails with the Russian restart text.
    QCoro::Task<void> restartHelperService();
    // Checks readiness every poll interval until ready or `timeout` has passed.
    QCoro::Task<bool> waitForHelperReady(std::optional<Millis> timeout = std::nullopt);
    // Native path of libXray.dll under the program folder; throws VpnStateError when missing.
    QString locateLibXray() const;
    // Throws VpnStateError when wintun.dll is not beside the program.
    void requireWintunDll() const;

    // --- Session teardown (never fail their caller) ------------------------------------------
    QCoro::Task<void> resetSession(bool cleanup);
    QCoro::Task<void> teardownConnection();
    QCoro::Task<void> removeTunRoutes();
    QCoro::Task<void> removeAppBypassPolicy();
    QCoro::Task<void> cleanupNetworkState();
    QCoro::Task<void> cleanupTunAdapters();
    QCoro::Task<void> stopHelperXray();
    void startWarmKeepAlive();
    QCoro::Task<void> sendHelperHeartbeat();

    // --- Connect road ------------------------------------------------------------------------
    // Connect, fast reconnect and the full start (windows_vpn_controller_connect.cpp), the
    // readiness gates (…_readiness.cpp), the kill-switch watchdog (…_watchdog.cpp), and
    // disconnect, prewarm, exit, repair and the start-up clean-up (…_lifecycle.cpp).

    // Replaces the outside parts of a connect; empty settings and null parts take the defaults
    // (the constructor installs those).
    void setConnectRoad(VpnConnectSettings settings, std::unique_ptr<ProxyProbes> probes = nullptr,
                        std::unique_ptr<VpnStartPlanning> planning = nullptr);
    const VpnConnectSettings& connectSettings() const { return m_connect; }
    ProxyProbes& probes() { return *m_probes; }
    VpnStartPlanning& planning() { return *m_planning; }

    // Queued with a new generation; fail with the failed step's error after the clean-up.
    // `reads` of the same tap, when given, lend the fast reconnect their warm greeting and
    // warm-up.
    QCoro::Task<void> connect(XrayConfig configuration,
                              std::shared_ptr<WindowsConnectCheckReads> reads = nullptr);
    // The built-in configuration, labelled with `location` (germany when none).
    QCoro::Task<void> connectBuiltIn(std::optional<ServerLocation> location = std::nullopt);
    QCoro::Task<void> disconnect(bool userInitiated = true);
    // Queued without a generation; never fails its caller.
    QCoro::Task<void> prewarm(XrayConfig configuration);
    QCoro::Task<void> shutdownForExit();
    QCoro::Task<void> repairNetworkState();
    QCoro::Task<void> startupCleanup();

    // Before every full start: stops a cold xray, cleans up unless the kill switch holds the
    // routes, then checks for conflicts with `configuration`.
    QCoro::Task<void> prepareStart(XrayConfig configuration);
    // Fails with VpnConflictError when another VPN routes a server of `configuration`; without
    // one there is nothing to compare, so it only logs what it leaves in place.
    QCoro::Task<void> checkRouteConflicts(std::optional<XrayConfig> configuration = std::nullopt);

    QCoro::Task<void> startSession(XrayConfig& configuration);
    QCoro::Task<void> startTunnel(XrayConfig& configuration);
    QCoro::Task<void> startXrayWithRetry(XrayConfig& configuration, QString libPath);
    // The one retry after an adapter start error: on a new adapter, or on the held one under
    // an engaged kill switch.
    QCoro::Task<void> retryAfterAdapterError(XrayConfig& configuration, QString libPath,
                                             QString error);
    // Writes the configuration file and has the helper start xray from it.
    QCoro::Task<void> startHelperXray(QString configJson, QString libPath);
    // Never fails: a missing adapter shows up as a start failure.
    QCoro::Task<void> ensureWintunAdapter(QString alias);
    // Up to the configured attempts; fails with the Russian route text.
    QCoro::Task<void> applyTunRoutes(QStringList prefixes);

    QCoro::Task<void> verifyPostRouteReadiness(XrayConfig configuration);
    // Starts the full-mode check and returns; logs only for the same session.
    void runExternalReadiness(const XrayConfig& configuration, QString label);
    QCoro::Task<void> logNetworkDiagnostics(QString alias, QString label);
    QCoro::Task<void> logSplitRouteDiagnostics(QString label);

    void startKillSwitchWatchdog(const XrayConfig& configuration);
    QCoro::Task<void> enforceKillSwitchRoutes();
    QCoro::Task<void> removeCountryBypassRoutes(QStringList prefixes);

    // --- App routing, warm fingerprints and the split routing plan ---------------------------
    // (windows_vpn_split_routing.cpp)

    // The stored policy, the physical interface when the policy is enabled, its fingerprint.
    QCoro::Task<AppRoutingState> loadAppRoutingPolicy();
    // The default route's interface of lowest metric, own adapters skipped.
    QCoro::Task<QString> activeInterfaceForAppRouting();
    // Sends the helper's app policy, or removes it for a policy that is not enabled.
    QCoro::Task<void> applyAppRoutingPolicy(const AppRoutingPolicy& policy);
    // Whether the warm xray serves `config`; `nextBypass` defaults to the current fingerprint.
    bool canReuseWarmXray(const XrayConfig& config, const QString& nextAppRouting,
                          std::optional<QString> nextBypass = std::nullopt);
    QCoro::Task<QString> refreshBypassFingerprint(XrayConfig config);
    // The stored countries without the configuration's; stores currentBypassFingerprint.
    QCoro::Task<QString> computeBypassFingerprint();
    // A warm core that no longer matches the bypass settings goes; the fingerprint follows them.
    QCoro::Task<void> invalidateWarmXray();

    // Server, control-plane, country and IP rule prefixes, repeats dropped; refills
    // serverPrefixes with the first two.
    QCoro::Task<QStringList> buildSplitRoutingPlan(XrayConfig config);
    QCoro::Task<QStringList> serverBypassPrefixes(XrayConfig config);
    QCoro::Task<QStringList> controlPlaneBypassPrefixes();
    // The host's IPv4 addresses as /32 prefixes; never fails.
    QCoro::Task<QStringList> resolveBypassHost(QString host);
    // Logs whether the reference host lies inside the plan while "ru" is bypassed.
    QCoro::Task<void> checkRuCoverage(QStringList plan, QStringList countries);

    // The stored bypass countries as a set of codes; the user's rules merged with the
    // selected services', cleaned.
    QCoro::Task<QStringList> loadBypassCountries();
    QCoro::Task<QStringList> loadBypassIpRules();
    QCoro::Task<QStringList> loadBypassDomains();

    // Whether a background helper restart still runs; it holds this controller until it ends.
    bool backgroundRestartRunning() const;

signals:
    // True when a session comes up; false at every disconnect, failover, repair and exit.
    void connectedStream(bool connected);
    // One event per user-initiated stop.
    void userStopStream();
    // One event each time the watchdog finds xray dead.
    void unexpectedStopStream();

private:
    using ChainLink = detail::Outcome<void>;

    enum class FastReconnect { newConfig, sameInstance };
    // What an engaged kill switch held when a connect began.
    struct KillSwitchHold {
        bool engaged = false;
        QString alias;
        QStringList serverPrefixes;
    };

    QCoro::Task<void> connectBody(Generation generation, XrayConfig configuration,
                                  std::shared_ptr<WindowsConnectCheckReads> reads);
    QCoro::Task<void> connectBuiltInBody(Generation generation,
                                         std::optional<ServerLocation> requested);
    // Steps before a full start; false when a newer request took over.
    QCoro::Task<bool> prepareFullStart(Generation generation, const XrayConfig& configuration);
    QCoro::Task<void> runStartSession(XrayConfig& configuration, KillSwitchHold hold);
    // True when the warm xray took the session; a failure is logged and reset.
    QCoro::Task<bool> fastReconnect(FastReconnect variant, const XrayConfig& configuration,
                                    const AppRoutingState& appRouting,
                                    std::optional<ServerLocation> location,
                                    std::shared_ptr<WindowsConnectCheckReads> reads = nullptr);
    // The fast reconnect's wait for the warm core's local proxy.
    QCoro::Task<bool> warmProxyAnswers(XrayConfig warm,
                                       std::shared_ptr<WindowsConnectCheckReads> reads);
    // The tap's warm-up GET through `port`, once its greeting was answered.
    QCoro::Task<bool> probeRemotePathAfter(std::shared_ptr<SharedTask<bool>> greeted, int port);
    // The fast reconnect's warm-up of the remote path.
    QCoro::Task<void> warmRemotePathAt(XrayConfig warm, QString label,
                                       std::shared_ptr<WindowsConnectCheckReads> reads);
    QCoro::Task<void> startXrayOnce(const XrayConfig& configuration, const QString& libPath);
    QCoro::Task<void> restartHelperAndPrepareAdapter();
    // One more start; a failure of the `recoverable` kind restarts the helper (and, with
    // `newPorts`, picks the local ports again) for a last start.
    QCoro::Task<void> startAgain(XrayConfig& configuration, QString libPath,
                                 bool (*recoverable)(const QString&), QString recoveryLog,
                                 bool newPorts);
    KillSwitchHold holdOfEngagedKillSwitch() const;
    QCoro::Task<void> cleanupAfterFailedStart(KillSwitchHold hold);
    QCoro::Task<void> keepKillSwitchRoutes(KillSwitchHold hold);
    // The held routes on the current alias, its adapter made again when a helper start
    // removed it; fails as applyTunRoutes does.
    QCoro::Task<void> holdKillSwitchRoutes(QStringList prefixes);
    // holdKillSwitchRoutes with the applied prefixes, mid-start: a failure is only logged.
    QCoro::Task<void> restoreKillSwitchRoutes();
    QCoro::Task<bool> loadKillSwitchPreference();
    void clearWarmState();
    // After a disconnect that stopped a core the helper's process cannot start again: restarts
    // the helper now, off the next click's path. Never while a core is kept warm.
    void restartSpentHelperInBackground();
    // Completes once a background restart of the helper has ended (at once when none runs).
    QCoro::Task<void> awaitBackgroundRestart();
    // Polls the helper's readiness until ready or `limit` has passed.
    QCoro::Task<bool> pollHelperReady(Millis limit);
    QCoro::Task<bool> checkHelperReady();
    // The status of an installed helper of the shipped build; none when missing or outdated.
    QCoro::Task<std::optional<Json>> currentHelperStatus();
    // What the status alone tells, without starting or asking the helper.
    QCoro::Task<bool> helperReadyAsRead();
    void reportRouteConflicts(const std::vector<RouteEntry>& routes,
                              const std::vector<DnsSnapshotEntry>& dns, const QStringList& servers);
    // After the routes went: whether the warm core still answers on its SOCKS port.
    QCoro::Task<bool> warmCoreAnswers();

    QCoro::Task<void> disconnectBody(Generation generation, bool userInitiated);
    QCoro::Task<void> prewarmBody(XrayConfig copy);
    QCoro::Task<void> shutdownBody(Generation generation);
    QCoro::Task<void> repairBody(Generation generation);
    QCoro::Task<void> startupCleanupBody();
    // Exit and repair: routes, app policy and the core go, the network state is cleaned twice
    // with the stop between; the adapters stay.
    QCoro::Task<void> tearDownEverything();

    QCoro::Task<void> onWatchdogTick(std::shared_ptr<bool> busy, int port, Timer* timer);
    void cancelWatchdogTimer(Timer* timer);

    ReadinessProbe makeReadinessProbe(const ReadinessPlan& plan, bool fullMode);
    QCoro::Task<void> externalReadiness(ReadinessProbe probe, QString alias,
                                        std::optional<int> port, QString label);
    NetworkDiagnostics makeDiagnostics();

    // Completes once `previous` has finished, on a later turn of the event loop.
    QCoro::Task<void> awaitTurn(std::shared_ptr<ChainLink> previous);
    template <typename T>
    static QCoro::Task<T> runQueued(WindowsVpnController* self,
                                    std::function<QCoro::Task<T>()> body,
                                    std::shared_ptr<ChainLink> previous,
                                    std::shared_ptr<ChainLink> mine);
    static QCoro::Task<void> runIfCurrent(WindowsVpnController* self, Generation mine,
                                          std::function<QCoro::Task<void>(Generation)> body);
    // Posts `emitter` to a later turn of the event loop.
    void publishLater(std::function<void()> emitter);

    // Calls through it may be made from const members, as through the reference it stands for.
    mutable ClosableChannel m_channel;
    Clock& m_clock;
    TimerFactory& m_timers;
    WindowsVpnTimings m_timings;
    WindowsVpnSettings m_settings;
    LoopbackPortBinder m_loopbackBinder;
    LocalPortBinder* m_portBinder = &m_loopbackBinder;
    // Completion of the last queued operation, errors swallowed.
    std::shared_ptr<ChainLink> m_operationChain;
    VpnConnectSettings m_connect;
    std::unique_ptr<ProxyProbes> m_probes;
    std::unique_ptr<VpnStartPlanning> m_planning;
    // The helper's current process has started its xray core (it starts once per process).
    bool m_helperCoreSpent = false;
    bool m_helperDigestsWarmed = false;
    // The helper restart that runs after a disconnect; null when none was started.
    std::shared_ptr<detail::Outcome<void>> m_backgroundRestart;
};

// Disconnects (user-initiated) through `controller`, the process-wide one when none is given;
// every failure, a missing controller included, is swallowed.
QCoro::Task<void> disconnectVpnQuietly(WindowsVpnController* controller = nullptr);

template <typename T>
QCoro::Task<T> WindowsVpnController::enqueue(std::function<QCoro::Task<T>()> body) {
    auto mine = std::make_shared<ChainLink>();
    auto previous = std::exchange(m_operationChain, mine);
    return runQueued<T>(this, std::move(body), std::move(previous), std::move(mine));
}

template <typename T>
QCoro::Task<T> WindowsVpnController::runQueued(WindowsVpnController* self,
                                               std::function<QCoro::Task<T>()> body,
                                               std::shared_ptr<ChainLink> previous,
                                               std::shared_ptr<ChainLink> mine) {
    co_await self->awaitTurn(std::move(previous));
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body();
            result = true;
        } else {
            result = co_await body();
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The next operation waits for this link only; it starts on a later turn.
    mine->finish();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace zavro
