// The clean-up before a full start and the check that refuses a start while another VPN routes
// our servers.

#include "app/core/console_log.h"
#include "app/vpn/route_conflict_analyzer.h"
#include "app/vpn/vpn_conflict_error.h"
#include "app/vpn/windows_vpn_controller.h"

#include <QPointer>

#include <utility>

namespace zavro {

QCoro::Task<void> WindowsVpnController::prepareStart(XrayConfig configuration) {
    // The helper's commands below go to the fresh process of a restart after the disconnect.
    co_await awaitBackgroundRestart();
    if (!xrayWarm) co_await stopHelperXray();
    if (!killSwitchEngaged) {
        co_await cleanupNetworkState();
        co_await cleanupTunAdapters();
    } else {
        consoleLine(QStringLiteral(
            "🛡️ Windows Kill Switch is engaged; preserving Zavro TUN routes until reconnect "
            "replaces them."));
        // A helper started since the hold (after a crash, or by the readiness check) removed
        // the adapter and its routes: the reconnect begins with them back in place.
        if (tunRoutesApplied) co_await restoreKillSwitchRoutes();
    }
    co_await checkRouteConflicts(std::move(configuration));
}

QCoro::Task<void> WindowsVpnController::checkRouteConflicts(
    std::optional<XrayConfig> configuration) {
    const QPointer<WindowsVpnController> self(this);
    const std::vector<RouteEntry> routes = co_await getRouteSnapshot();
    if (!self) co_return;
    const std::vector<DnsSnapshotEntry> dns = co_await getDnsSnapshot();
    if (!self) co_return;
    QStringList servers;
    if (configuration) servers = co_await serverBypassPrefixes(*configuration);
    if (!self) co_return;
    reportRouteConflicts(routes, dns, servers);
}

void WindowsVpnController::reportRouteConflicts(const std::vector<RouteEntry>& routes,
                                                const std::vector<DnsSnapshotEntry>& dns,
                                                const QStringList& servers) {
    const RouteConflictReport report = RouteConflictAnalyzer::analyze(routes, dns, servers);
    if (!report.preserved.isEmpty()) {
        consoleLine(QStringLiteral("🛡️ Preserving existing VPN/private routes: ") +
                    report.preserved.join(QStringLiteral(", ")));
    }
    if (report.conflicts.isEmpty()) return;
    consoleLine(QStringLiteral("⚠️ Blocking VPN start because another VPN route is active."));
    throw VpnConflictError(conflictMessage(report));
}

}  // namespace zavro
