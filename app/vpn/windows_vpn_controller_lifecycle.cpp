// Disconnect, prewarm, exit shutdown, repair and the start-up clean-up.
#include "app/vpn/windows_vpn_controller.h"

#include "app/vpn/vpn_start_planning.h"

#include <QPointer>

#include "app/core/console_log.h"
#include "app/routing/geo_files.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/routing/xray_config_validator.h"
#include "app/vpn/vpn_errors.h"

namespace zavro {

// Queues the VPN controller's stop, prewarm, exit, repair and start-up jobs, and each public entry
// point hands its work to a matching body coroutine. Disconnect, exit and repair open a new
// generation, and their bodies return at once if a later request has replaced it; prewarm and
// start-up clean-up join the queue without one. Bodies decide from the shared flags connected,
// tunRoutesApplied, xrayWarm and killSwitchEngaged when they run, not when they were requested.
// Exit and repair share one unconditional teardown, while disconnect may deliberately leave the
// tunnel routes in place.
QCoro::Task<void> WindowsVpnController::disconnect(bool userInitiated) {
    if (userInitiated) markUserStop();
    return enqueueNewGeneration([this, userInitiated](Generation generation) {
        return disconnectBody(generation, userInitiated);
    });
}

QCoro::Task<void> WindowsVpnController::disconnectBody(Generation generation, bool userInitiated) {
    if (!isCurrentGeneration(generation)) co_return;
    if (!userInitiated && killSwitchEngaged) {
        // Not the user's stop (a connect time-out, a routing change): the kill switch keeps
        // holding traffic in the tunnel until the user releases it.
        const bool keep = co_await loadKillSwitchPreference();
        // The flag is read again because the await above can let other code release the kill
        // switch in the meantime.
        if (keep && killSwitchEngaged) {
            cancelWatchdog();
            cancelKeepAlive();
            // tunRoutesApplied is left alone, so a later user disconnect finds connected false but
            // routes true and still takes the full teardown branch below.
            connected = false;
            consoleLine(
                QStringLiteral("🛡️ Windows Kill Switch is engaged; preserving Zavro TUN "
                               "routes until reconnect "
                               "replaces them."));
            publishConnected(false);
            co_return;
        }
    }
    if (connected || tunRoutesApplied)
        co_await teardownConnection();
    else
        co_await resetSession(true);
    publishConnected(false);
    restartSpentHelperInBackground();
}

QCoro::Task<void> WindowsVpnController::prewarm(XrayConfig configuration) {
    // Deep copy taken now: the caller may change its map after the call.
    XrayConfig copy = XrayConfig::parse(configuration.dump());
    // The lambda and the by-value parameter each hold their own configuration, so the coroutine
    // never refers to the caller's object while it waits in the queue.
    return enqueue<void>([this, copy] { return prewarmBody(copy); });
}

QCoro::Task<void> WindowsVpnController::prewarmBody(XrayConfig copy) {
    if (connected || tunRoutesApplied) co_return;
    // The home prewarms when it opens: the helper's digests are computed now rather than at
    // the first click.
    warmHelperDigests();
    co_await awaitBackgroundRestart();
    // C++ forbids co_await inside a catch handler, so the exception is kept here and the awaited
    // reset runs after the try block.
    std::exception_ptr failure;
    bool reachedHelper = false;
    try {
        // The helper runs this file with its privileges: the same checks as a full start,
        // before anything is written or sent.
        XrayConfigValidator::validate(copy);
        // From here on a failure resets the session; a configuration rejected by the validator
        // leaves an existing warm core as it was.
        reachedHelper = true;
        const AppRoutingState appRouting = co_await m_planning->loadAppRoutingPolicy();
        SplitRoutingPlan plan = co_await m_planning->buildSplitRoutingPlan(copy);
        serverPrefixes = plan.serverPrefixes;
        if (xrayWarm &&
            m_planning->canReuseWarmXray(copy, appRouting.fingerprint, currentBypassFingerprint)) {
            startWarmKeepAlive();
            consoleLine(QStringLiteral("🪟 Windows xray already warm for selected config"));
            co_return;
        }
        // A core is warm but does not match this configuration, routing policy or bypass set. It
        // is reset, and the plan is built again so the steps below use values computed after the
        // reset.
        if (xrayWarm) {
            co_await resetSession(false);
            plan = co_await m_planning->buildSplitRoutingPlan(copy);
            serverPrefixes = plan.serverPrefixes;
        }
        // Timing starts after validation, planning and any reset: if the reset took 400 ms and the
        // start 900 ms, the log reports about 900 ms.
        const qint64 started = m_clock.monotonicMs();
        consoleLine(QStringLiteral("🪟 Prewarming Windows xray without TUN routes..."));
        requireWintunDll();
        const QString libPath = locateLibXray();
        co_await prepareTunConfig(copy);
        if (appRouting.policy.isEnabled())
            m_planning->applyAppRoutingRules(copy, appRouting.policy,
                                             appRouting.activeInterface.value_or(QString()));
        co_await ensureWintunAdapter(adapterAlias);
        copyGeoFiles(m_connect.supportFolder, *m_connect.assets);
        co_await startXrayWithRetry(copy, libPath);
        // Set before the readiness wait, so if the proxy never answers, the reset after the catch
        // runs with the core already marked warm.
        xrayWarm = true;
        const bool ready =
            co_await m_probes->waitForLocalProxy(copy, m_timings.connect.prewarmProxyWait);
        if (!ready) throw VpnStateError("Warm Windows xray proxy did not become ready.");
        QString warmLabel = QStringLiteral("prewarm");
        co_await m_probes->warmRemotePath(copy, std::move(warmLabel));
        // What the warm core was started with is recorded only once the probes have passed. Later
        // reuse checks and warmCoreAnswers depend on these values describing the running core.
        connected = false;
        warmLocation.reset();
        warmConfig = copy;
        bypassPrefixes = plan.bypassPrefixes;
        serverPrefixList = serverPrefixes;
        warmBypassFingerprint = currentBypassFingerprint;
        warmAppRoutingFingerprint = appRouting.fingerprint;
        startWarmKeepAlive();
        consoleLine(QStringLiteral("✅ Windows xray prewarmed in %1ms")
                        .arg(m_clock.monotonicMs() - started));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is logged and not rethrown, so a failed prewarm does not surface as an error to
    // whoever awaits it.
    logFailure(QStringLiteral("⚠️ Windows xray prewarm skipped/failed: "), failure,
               currentStack());
    // A refused configuration stops here: nothing was written or sent for it.
    if (reachedHelper) co_await resetSession(false);
}

QCoro::Task<void> WindowsVpnController::shutdownForExit() {
    return enqueueNewGeneration([this](Generation generation) { return shutdownBody(generation); });
}

QCoro::Task<void> WindowsVpnController::shutdownBody(Generation generation) {
    if (!isCurrentGeneration(generation)) co_return;
    consoleLine(QStringLiteral("🚪 App quit requested; shutting down VPN completely..."));
    cancelKeepAlive();
    co_await tearDownEverything();
    consoleLine(QStringLiteral("✅ VPN shutdown complete; app can exit"));
}

QCoro::Task<void> WindowsVpnController::repairNetworkState() {
    return enqueueNewGeneration([this](Generation generation) { return repairBody(generation); });
}

// Repair ends disconnected: it drops a live session and releases the kill switch without
// consulting the saved preference.
QCoro::Task<void> WindowsVpnController::repairBody(Generation generation) {
    if (!isCurrentGeneration(generation)) co_return;
    consoleLine(QStringLiteral("🛠️ Repairing Zavro Windows network state..."));
    co_await tearDownEverything();
    consoleLine(QStringLiteral("✅ Zavro Windows network state repaired"));
}

// Runs every step whatever the flags say, so it also covers state the flags no longer reflect. The
// background helper restart must finish first, or it could overlap with the stop below.
QCoro::Task<void> WindowsVpnController::tearDownEverything() {
    co_await awaitBackgroundRestart();
    // Cancelled before the routes go, so the watchdog cannot react to their removal as if the
    // connection had failed.
    cancelWatchdog();
    co_await removeTunRoutes();
    co_await removeAppBypassPolicy();
    co_await cleanupNetworkState();
    co_await stopHelperXray();
    // The second pass covers network state that is still present once xray has stopped.
    co_await cleanupNetworkState();
    clearWarmState();
    // The flags change only after every awaited step has finished. If one throws, tunRoutesApplied
    // keeps its value and a later disconnect can still choose the full teardown.
    tunRoutesApplied = false;
    killSwitchEngaged = false;
    appliedBypassPrefixes.clear();
    serverPrefixes.clear();
    publishConnected(false);
}

QCoro::Task<void> WindowsVpnController::startupCleanup() {
    return enqueue<void>([this] { return startupCleanupBody(); });
}

QCoro::Task<void> WindowsVpnController::startupCleanupBody() {
    // Tested when the job runs, because a connection queued earlier may have come up by then and
    // must not be torn down.
    if (connected || tunRoutesApplied) {
        consoleLine(
            QStringLiteral("🪟 Startup cleanup skipped: Windows VPN session is already active"));
        co_return;
    }
    co_await stopHelperXray();
    co_await cleanupNetworkState();
}

// Without a warm configuration, or with one that has no SOCKS inbound port, the answer is false
// and no probe is sent.
QCoro::Task<bool> WindowsVpnController::warmCoreAnswers() {
    const auto port = warmConfig ? socksInboundPort(*warmConfig) : std::nullopt;
    if (!port) co_return false;
    co_return co_await m_probes->probeSocksGreeting(*port,
                                                    m_timings.connect.warmCheckAfterTeardown);
}

// A null argument falls back to the shared instance, and if that is null too the task simply
// completes. Exceptions are swallowed, so callers cannot tell a failed disconnect from a
// successful one. The controller must outlive the task.
QCoro::Task<void> disconnectVpnQuietly(WindowsVpnController* controller) {
    try {
        if (!controller) controller = WindowsVpnController::instance();
        if (!controller) co_return;
        co_await controller->disconnect();
    } catch (...) {
    }
}

}  // namespace zavro
