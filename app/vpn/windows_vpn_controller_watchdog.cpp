// Kill-switch watchdog: a health request and a SOCKS greeting every period while connected;
// when the proxy stops answering, fail over by the kill-switch preference read at that moment.
#include "app/vpn/windows_vpn_controller.h"

#include "app/vpn/vpn_start_planning.h"

#include <QPointer>
#include <QSet>

#include "app/core/console_log.h"
#include "app/routing/windows_tun_rewrite.h"

namespace zavro {

// Applied prefixes that are not server prefixes, trimmed, without repeats and in their first
// order. Applied [" A", "B", "A"] with server ["B "] gives ["A"]. The match is on text, so two
// spellings of one network count as different.
QStringList directBypassPrefixes(const QStringList& appliedPrefixes,
                                 const QStringList& serverPrefixes) {
    QSet<QString> server;
    for (const auto& p : serverPrefixes)
        if (!p.trimmed().isEmpty()) server.insert(p.trimmed());
    QStringList direct;
    for (const auto& p : appliedPrefixes) {
        const QString t = p.trimmed();
        if (!t.isEmpty() && !server.contains(t) && !direct.contains(t)) direct << t;
    }
    return direct;
}

// Whatever watchdog or keep-alive ran before is cancelled first, even when the configuration has
// no SOCKS port and no new watchdog follows.
void WindowsVpnController::startKillSwitchWatchdog(const XrayConfig& configuration) {
    cancelWatchdog();
    cancelKeepAlive();
    const auto port = socksInboundPort(configuration);
    if (!port) return;
    // One flag for all ticks of this timer. A later watchdog gets its own, so an old tick still
    // waiting cannot hold it up.
    auto busy = std::make_shared<bool>(false);
    watchdogTimer = m_timers.createTimer();
    const int socksPort = *port;
    // Only identifies the timer to cancelWatchdogTimer, which compares the pointer and does not
    // follow it.
    Timer* self = watchdogTimer.get();
    watchdogTimer->start(m_timings.watchdogPeriod, true, [this, busy, socksPort, self] {
        runDetached(onWatchdogTick(busy, socksPort, self),
                    QStringLiteral("⚠️ Windows kill switch watchdog tick failed: "));
    });
}

void WindowsVpnController::cancelWatchdogTimer(Timer* timer) {
    // Only this watchdog's own timer: a newer start may have replaced it.
    if (watchdogTimer.get() == timer) cancelWatchdog();
}

QCoro::Task<void> WindowsVpnController::onWatchdogTick(std::shared_ptr<bool> busy, int port,
                                                       Timer* timer) {
    // A tick that falls while another waits is dropped, not queued. This must stay ahead of
    // Release, or the dropped tick would clear the flag of the running one.
    if (*busy) co_return;
    // The controller may go while a tick waits: every step after an await checks it first.
    const QPointer<WindowsVpnController> self(this);
    *busy = true;
    // Clears the flag on every way out, errors included.
    struct Release {
        std::shared_ptr<bool> flag;
        ~Release() { *flag = false; }
    } release{busy};
    if (!connected) {
        cancelWatchdogTimer(timer);
        co_return;
    }
    co_await sendHelperHeartbeat();
    if (!self) co_return;
    const bool alive = co_await m_probes->probeSocksGreeting(port);
    // connected is read again because a disconnect during the probe also silences the proxy, and
    // that is no reason to fail over.
    if (!self || alive || !connected) co_return;

    // Cleared, and the timer stopped, before the next await: whatever runs meanwhile sees the
    // session as down, and this timer begins no second failover.
    connected = false;
    cancelWatchdogTimer(timer);
    const bool preserve = co_await loadKillSwitchPreference();
    if (!self) co_return;
    if (preserve) {
        // Kept rather than let out, so that the helper is still stopped and the state still
        // published when holding the routes fails.
        std::exception_ptr failure;
        try {
            co_await enforceKillSwitchRoutes();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Engaged only with its routes in force: one claimed without them would let a later
        // start skip the clean-up while traffic leaves on the physical route.
        killSwitchEngaged = tunRoutesApplied;
        if (failure)
            logFailure(QStringLiteral("🚨 Windows Kill Switch route enforcement failed: "), failure,
                       currentStack());
        else
            consoleLine(
                QStringLiteral("🛡️ LibXray stopped unexpectedly — Windows Kill Switch "
                               "engaged; only Zavro TUN "
                               "routes and the VPN endpoint route are kept."));
    } else {
        consoleLine(
            QStringLiteral("⚠️ LibXray stopped unexpectedly — removing TUN routes..."));
        co_await removeTunRoutes();
        if (!self) co_return;
        killSwitchEngaged = false;
    }
    // The core is gone, so nothing warm may be reused: without warmConfig, canReuseWarmXray
    // answers false.
    xrayWarm = false;
    warmLocation.reset();
    warmConfig.reset();
    bypassPrefixes.clear();
    serverPrefixList.clear();
    co_await stopHelperXray();
    if (!self) co_return;
    // Skipped while the kill switch holds, since this clean-up would take away the routes just
    // kept.
    if (!preserve) {
        co_await cleanupNetworkState();
        if (!self) co_return;
        co_await cleanupTunAdapters();
        if (!self) co_return;
    }
    // Published last, so listeners hear of the stop when the routes and the helper are already
    // dealt with.
    publishUnexpectedStop();
    publishConnected(false);
}

QCoro::Task<void> WindowsVpnController::enforceKillSwitchRoutes() {
    if (!tunRoutesApplied) co_return;
    const QPointer<WindowsVpnController> self(this);
    // serverPrefixes holds the control-plane prefixes beside the server ones
    // (buildSplitRoutingPlan puts both in), so neither kind is removed here.
    const QStringList direct = directBypassPrefixes(appliedBypassPrefixes, serverPrefixes);
    if (!direct.isEmpty()) {
        co_await removeCountryBypassRoutes(direct);
        if (!self) co_return;
        consoleLine(QStringLiteral("🛡️ Windows Kill Switch removed direct bypass routes: %1")
                        .arg(direct.size()));
    }
    co_await holdKillSwitchRoutes(serverPrefixes);
}

// A failed command is logged and not thrown, so enforceKillSwitchRoutes still goes on to hold the
// tunnel routes. A list that is empty after trimming sends no command.
QCoro::Task<void> WindowsVpnController::removeCountryBypassRoutes(QStringList prefixes) {
    QStringList set;
    for (const auto& p : prefixes)
        if (!p.trimmed().isEmpty() && !set.contains(p.trimmed())) set << p.trimmed();
    if (set.isEmpty()) co_return;
    std::exception_ptr failure;
    try {
        const WindowsNetworkCommand command =
            WindowsNetworkCommands::removeCountryBypassRoutes(set);
        co_await sendCommand(command);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    consoleLine(QStringLiteral("⚠️ Failed to remove Windows bypass routes: ") +
                describeException(failure));
}

}  // namespace zavro
