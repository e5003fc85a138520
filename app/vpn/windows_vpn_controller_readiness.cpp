// Readiness gates of a start: the post-route check, the Internet check a start leaves running,
// and the diagnostics lines.
#include "app/vpn/windows_vpn_controller.h"

#include "app/vpn/vpn_start_planning.h"

#include <QPointer>

#include "app/core/console_log.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/vpn_errors.h"

namespace zavro {

namespace {

// Snapshot readers that outlive nothing: a probe left running after the controller is gone
// reads empty snapshots.
RouteSnapshotSource routeSource(QPointer<WindowsVpnController> self) {
    // self is read only before the await. Keep it so: the captures live in the closure, not in the
    // coroutine's frame, and the closure may be gone when the snapshot arrives.
    return [self]() -> QCoro::Task<std::vector<RouteEntry>> {
        if (!self) co_return {};
        co_return co_await self->getRouteSnapshot();
    };
}

DnsSnapshotSource dnsSource(QPointer<WindowsVpnController> self) {
    return [self]() -> QCoro::Task<std::vector<DnsSnapshotEntry>> {
        if (!self) co_return {};
        co_return co_await self->getDnsSnapshot();
    };
}

}  // namespace

// Binds one probe run to this controller through a QPointer, so a check that starts after the
// controller is gone answers false or empty instead of touching it. The plan sets only the pace
// (pause, timeout, passes); fullMode decides how deep the proxy check goes.
ReadinessProbe WindowsVpnController::makeReadinessProbe(const ReadinessPlan& plan, bool fullMode) {
    ReadinessProbe probe;
    QPointer<WindowsVpnController> self(this);
    probe.routeSnapshot = routeSource(self);
    probe.dnsSnapshot = dnsSource(self);
    probe.lookup = m_connect.lookup;
    probe.httpsCheck = m_connect.httpsCheck;
    // Full mode wants an HTTP request carried through the SOCKS port. The greeting shows only that
    // the local proxy answers, which says nothing of the way beyond it.
    if (fullMode)
        probe.proxyCheck = [self](int port) -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->m_probes->probeHttpThroughSocks(port);
        };
    else
        probe.proxyCheck = [self](int port) -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->m_probes->probeSocksGreeting(port);
        };
    probe.expectedDnsServers = dnsServerPair();
    probe.fullMode = fullMode;
    probe.pause = plan.pause;
    probe.checkTimeout = plan.checkTimeout;
    probe.attempts = plan.passes;
    probe.echoHost = m_probes->endpoints().echoHost;
    probe.echoHttpsUrl = m_probes->endpoints().echoHttpsUrl;
    probe.timers = &m_timers;
    return probe;
}

// Returning normally means the routes passed. A failure leaves as VpnStateError; nothing is rolled
// back here, so that falls to whoever awaits this.
QCoro::Task<void> WindowsVpnController::verifyPostRouteReadiness(XrayConfig configuration) {
    const ReadinessProbe probe = makeReadinessProbe(m_timings.connect.postRouteReadiness, false);
    const ReadinessReport report =
        co_await probe.run(adapterAlias, socksInboundPort(configuration));
    if (report.ok()) {
        consoleLine(QStringLiteral("✅ Windows VPN post-route readiness OK: ") + report.describe());
        co_return;
    }
    consoleLine(QStringLiteral("🚨 Windows VPN post-route readiness failed: ") + report.describe());
    QString diagnosticsLabel = QStringLiteral("post-route-readiness-failed");
    // Awaited before the throw, so the log describes the network as the probe found it, before
    // error handling can change it.
    co_await logNetworkDiagnostics(adapterAlias, std::move(diagnosticsLabel));
    throw VpnStateError(
        "Windows VPN не прошёл проверку DNS/маршрутов после подключения. Zavro откатит сетевые "
        "настройки и восстановит обычный интернет.");
}

// Returns at once and leaves the check running. The configuration is used only here, to read the
// port, and the alias is handed over as it is now, which lets the check recognise its own session
// later.
void WindowsVpnController::runExternalReadiness(const XrayConfig& configuration, QString label) {
    runDetached(externalReadiness(makeReadinessProbe(m_timings.connect.externalReadiness, true),
                                  adapterAlias, socksInboundPort(configuration), label),
                QStringLiteral("⚠️ Windows VPN external readiness failed: "));
}

// Takes its arguments by value because it outlives the call that started it. A report that is not
// ok is logged and never thrown: the connection stays up.
QCoro::Task<void> WindowsVpnController::externalReadiness(ReadinessProbe probe, QString alias,
                                                          std::optional<int> port, QString label) {
    QPointer<WindowsVpnController> self(this);
    const qint64 started = m_clock.monotonicMs();
    const ReadinessReport report = co_await probe.run(alias, port);
    // A disconnect or another start may have run meanwhile: report only on the same session.
    if (!self || !connected || adapterAlias != alias) co_return;
    // Read only after the guard above, since m_clock belongs to the controller. The time covers
    // the whole run, pauses between passes included.
    const qint64 elapsed = m_clock.monotonicMs() - started;
    if (report.ok()) {
        // The two-string arg fills %1 and %2 in one pass; elapsed then takes the lowest marker
        // left, %3.
        consoleLine(QStringLiteral("✅ Windows VPN external readiness OK [%1]: %2, elapsed=%3ms")
                        .arg(label, report.describe())
                        .arg(elapsed));
        co_return;
    }
    consoleLine(QStringLiteral("⚠️ Windows VPN external readiness still warming up [%1]: %2, "
                               "elapsed=%3ms")
                    .arg(label, report.describe())
                    .arg(elapsed));
    QString diagnosticsLabel = QStringLiteral("external-readiness-warming-up");
    co_await logNetworkDiagnostics(alias, std::move(diagnosticsLabel));
}

NetworkDiagnostics WindowsVpnController::makeDiagnostics() {
    NetworkDiagnostics d;
    QPointer<WindowsVpnController> self(this);
    d.routeSnapshot = routeSource(self);
    d.dnsSnapshot = dnsSource(self);
    // Loaded when the diagnostics ask for it, so the list is the one stored at that moment.
    d.bypassCountries = [self]() -> QCoro::Task<QStringList> {
        if (!self) co_return {};
        co_return co_await self->m_planning->loadBypassCountries();
    };
    d.lookupIpv4 = m_connect.lookupIpv4;
    d.referenceHost = m_connect.ruReferenceHost;
    return d;
}

QCoro::Task<void> WindowsVpnController::logNetworkDiagnostics(QString alias, QString label) {
    // d sits in this coroutine's frame, which keeps it and its closures alive until the awaited
    // logging ends.
    const NetworkDiagnostics d = makeDiagnostics();
    co_await d.logNetworkDiagnostics(alias, label);
}

QCoro::Task<void> WindowsVpnController::logSplitRouteDiagnostics(QString label) {
    const NetworkDiagnostics d = makeDiagnostics();
    co_await d.logSplitRouteDiagnostics(label);
}

}  // namespace zavro
