// The small steps that take a session, or part of it, down. None fails its caller: each logs
// or ignores its own channel failure and the next step runs.

#include <QPointer>

#include "app/core/console_log.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

namespace {

QString answerText(const ChannelValue& answer) {
    return QString::fromStdString(xray_json::textForm(&answer).value_or("null"));
}

// The clean-ups answer a failure of the helper (an "ERR|" reply, an unreachable helper, a route
// family it could not clean) inside their map, as a non-zero error code.
bool answersFailure(const ChannelValue& answer) {
    if (!answer.is_object()) return false;
    for (const char* key : {"error", "errorIpv4", "errorIpv6"}) {
        const auto code = answer.find(key);
        if (code != answer.end() && code->is_number() && code->get<double>() != 0) return true;
    }
    return false;
}

// Sends a clean-up that carries no arguments and logs its answer or its failure.
QCoro::Task<void> sendCleanup(WindowsVpnController& controller, WindowsNetworkCommand command,
                              QString donePrefix, QString failurePrefix) {
    try {
        const ChannelValue answer = co_await controller.sendCommandWithoutArguments(command);
        consoleLine((answersFailure(answer) ? failurePrefix : donePrefix) + answerText(answer));
    } catch (...) {
        consoleLine(failurePrefix + describeException(std::current_exception()));
    }
}

}  // namespace

QCoro::Task<void> WindowsVpnController::teardownConnection() {
    cancelWatchdog();
    co_await removeTunRoutes();
    co_await removeAppBypassPolicy();
    connected = false;
    killSwitchEngaged = false;
    // The helper's removeTunRoutes also stops its xray core: keep the warm state only for a
    // core that still answers, so the next connect does not pay a failed fast reconnect.
    const bool warm = xrayWarm && warmConfig;
    bool answers = false;
    if (warm) answers = co_await warmCoreAnswers();
    if (warm && !answers) {
        clearWarmState();
        consoleLine(QStringLiteral("🪟 Windows VPN disconnected; helper xray stopped"));
        co_return;
    }
    if (xrayWarm && warmConfig) {
        startWarmKeepAlive();
        consoleLine(QStringLiteral("🪟 Windows VPN disconnected; warm xray kept alive"));
    } else {
        co_await resetSession(true);
        consoleLine(QStringLiteral("🪟 Windows VPN disconnected; helper xray stopped"));
    }
}

QCoro::Task<void> WindowsVpnController::resetSession(bool cleanup) {
    const bool wasWarm = xrayWarm;
    cancelWatchdog();
    cancelKeepAlive();
    if (cleanup) {
        co_await removeTunRoutes();
        co_await removeAppBypassPolicy();
    }
    if (wasWarm || cleanup) co_await stopHelperXray();
    if (wasWarm) {
        // The helper's xray library starts only once per process: a new start needs a fresh one.
        QString failure;
        try {
            co_await restartHelperService();
        } catch (...) {
            failure = describeException(std::current_exception());
        }
        if (!failure.isNull()) {
            consoleLine(
                QStringLiteral("⚠️ Windows helper process reset after xray stop failed: ") +
                failure);
        }
    }
    if (cleanup) {
        co_await cleanupNetworkState();
        co_await cleanupTunAdapters();
    }
    clearWarmState();
    serverPrefixes.clear();
    if (cleanup) killSwitchEngaged = false;
}

QCoro::Task<void> WindowsVpnController::removeTunRoutes() {
    if (!tunRoutesApplied) co_return;
    const QPointer<WindowsVpnController> self(this);
    const QString alias = adapterAlias;
    QString failure;
    QString stack;
    try {
        co_await sendCommand(WindowsNetworkCommands::removeTunRoutes(alias, appliedBypassPrefixes));
    } catch (...) {
        failure = describeException(std::current_exception());
        stack = currentStack();
    }
    if (!failure.isNull()) {
        logFailure(QStringLiteral("⚠️ Failed to remove Windows TUN routes for \"") + alias +
                       QStringLiteral("\": "),
                   failure, stack);
    }
    if (!self) co_return;
    tunRoutesApplied = false;
    appliedBypassPrefixes.clear();
    serverPrefixes.clear();
}

QCoro::Task<void> WindowsVpnController::removeAppBypassPolicy() {
    try {
        co_await sendCommand(WindowsNetworkCommands::removeAppBypassPolicy());
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Failed to remove Windows app routing policy: ") +
                    describeException(std::current_exception()));
    }
}

QCoro::Task<void> WindowsVpnController::cleanupNetworkState() {
    // A clean-up from outside the chain must not remove the routes of a start in progress.
    if (startInProgress) {
        consoleLine(QStringLiteral("🪟 Windows cleanup skipped: connect is in progress"));
        co_return;
    }
    const QPointer<WindowsVpnController> self(this);
    co_await removeTunRoutes();
    if (!self) co_return;
    co_await removeAppBypassPolicy();
    if (!self) co_return;
    co_await sendCleanup(
        *this, WindowsNetworkCommands::cleanupState(),
        QStringLiteral("✅ Stale Zavro Windows routes cleaned up via native API: "),
        QStringLiteral("⚠️ Could not clean stale Zavro Windows routes via native API: "));
}

QCoro::Task<void> WindowsVpnController::cleanupTunAdapters() {
    const QPointer<WindowsVpnController> self(this);
    co_await sendCleanup(
        *this, WindowsNetworkCommands::cleanupTunAdapters(),
        QStringLiteral("✅ Orphaned WinTun adapters cleaned up via native API: "),
        QStringLiteral("⚠️ Could not clean up orphaned WinTun adapters via native API: "));
    // Gives the system time to forget the removed adapters before one is made again.
    if (self) co_await delay(m_timers, m_timings.adapterCleanupSettle);
}

QCoro::Task<void> WindowsVpnController::stopHelperXray() {
    try {
        co_await m_channel.invoke("stopHelperXray");
    } catch (...) {
        // Nothing to stop is as good as stopped.
    }
}

void WindowsVpnController::startWarmKeepAlive() {
    if (!xrayWarm || connected) return;
    cancelKeepAlive();
    // The helper stops an xray that hears nothing for 45 s.
    keepAliveTimer = m_timers.createTimer();
    keepAliveTimer->start(m_timings.keepAlivePeriod, true,
                          [this] { runDetached(sendHelperHeartbeat()); });
    runDetached(sendHelperHeartbeat());
}

QCoro::Task<void> WindowsVpnController::sendHelperHeartbeat() {
    if (!xrayWarm) co_return;
    const QString prefix = QStringLiteral("⚠️ Windows helper heartbeat failed: ");
    try {
        co_await withTimeout(m_channel.invoke("checkHelperHealth"), m_timings.heartbeatTimeout,
                             m_timers, prefix);
    } catch (...) {
        consoleLine(prefix + describeException(std::current_exception()));
    }
}

}  // namespace zavro
