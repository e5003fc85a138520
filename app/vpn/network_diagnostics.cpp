/*
 * Turns snapshots of routes and resolvers into readable console lines. Each logging task collects
 * its data first, builds its lines in a list and prints them in one go, so a failure on the way
 * leaves a single failure line and no half-written block. The sources are functions set from
 * outside and called through this object, which must therefore outlive a running task.
 */
#include "app/vpn/network_diagnostics.h"

#include <QHostAddress>

#include "app/core/console_log.h"

namespace zavro {

bool NetworkDiagnostics::isDiagnosticRoute(const RouteEntry& route, const QString& alias) {
    static const QStringList kDefaults = {"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1",
                                          "::/0",      "::/1",      "8000::/1"};
    return route.interface == alias || isOwnAdapterAlias(route.interface) ||
           kDefaults.contains(route.destination);
}

bool NetworkDiagnostics::isDiagnosticDns(const DnsSnapshotEntry& entry, const QString& alias) {
    if (entry.interface == alias || isOwnAdapterAlias(entry.interface)) return true;
    // Lower-cased so that "Wi-Fi 2" matches "wi-fi"; the alias comparison above keeps its case.
    const QString name = entry.interface.toLower();
    return name.contains(QLatin1String("ethernet")) || name.contains(QLatin1String("wi-fi")) ||
           name.contains(QLatin1String("wifi"));
}

QString NetworkDiagnostics::routeTail(const RouteEntry& route) {
    // A missing gateway leaves its place empty: interface "Ethernet" with metric 25 gives " via
    // Ethernet gw= metric=25". All three values go into one arg() call, so a "%1" inside an
    // interface name is not replaced.
    return QStringLiteral(" via %1 gw=%2 metric=%3")
        .arg(route.interface, route.gateway.value_or(QString()),
             route.metric ? QString::number(*route.metric) : QStringLiteral("-"));
}

// The texts are taken by value because the caller may be gone before the snapshots arrive.
QCoro::Task<void> NetworkDiagnostics::logNetworkDiagnostics(QString alias, QString label) const {
    try {
        const std::vector<RouteEntry> routes = co_await routeSnapshot();
        const std::vector<DnsSnapshotEntry> dns = co_await dnsSnapshot();
        QStringList lines{QStringLiteral("🧭 Windows network diagnostics [%1], activeAlias=%2")
                              .arg(label, alias)};
        int shown = 0;
        for (const auto& route : routes) {
            if (!isDiagnosticRoute(route, alias)) continue;
            lines << QStringLiteral("   route ") + route.destination + routeTail(route);
            ++shown;
        }
        if (shown == 0) lines << QStringLiteral("   routes: <none>");
        shown = 0;
        for (const auto& entry : dns) {
            if (!isDiagnosticDns(entry, alias)) continue;
            lines << QStringLiteral("   dns %1: %2")
                         .arg(entry.interface, entry.servers.join(QStringLiteral(", ")));
            ++shown;
        }
        if (shown == 0) lines << QStringLiteral("   dns: <none>");
        for (const auto& line : lines) consoleLine(line);
    } catch (...) {
        logFailure(QStringLiteral("⚠️ Windows network diagnostics failed [%1]: ").arg(label),
                   std::current_exception(), currentStack());
    }
}

QCoro::Task<void> NetworkDiagnostics::logSplitRouteDiagnostics(QString label) const {
    try {
        QStringList countries;
        // Without a source the list stays empty, and the task ends below without printing or
        // looking anything up.
        if (bypassCountries) countries = co_await bypassCountries();
        if (!countries.contains(QStringLiteral("ru"))) co_return;
        const std::vector<RouteEntry> routes = co_await routeSnapshot();
        const QString host = referenceHost;
        const QStringList addresses = co_await lookupIpv4(host);
        QStringList lines{QStringLiteral("🧭 Windows split route diagnostics [%1]").arg(label)};
        // All addresses are judged against the one route snapshot taken above. When the lookup
        // finds none, only the heading is printed.
        for (const auto& address : addresses) {
            const auto best = bestRouteFor(address, routes);
            lines << QStringLiteral("   %1 %2 -> %3")
                         .arg(host, address,
                              best ? best->destination + routeTail(*best)
                                   : QStringLiteral("<no route>"));
        }
        for (const auto& line : lines) consoleLine(line);
    } catch (...) {
        logFailure(
            QStringLiteral("⚠️ Windows split route diagnostics failed [%1]: ").arg(label),
            std::current_exception(), currentStack());
    }
}

QCoro::Task<QStringList> NetworkDiagnostics::systemIpv4Lookup(QString host) {
    const QStringList all = co_await ReadinessProbe::systemLookup(std::move(host));
    QStringList ipv4;
    for (const auto& address : all)
        if (QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol) ipv4 << address;
    co_return ipv4;
}

}  // namespace zavro
