#pragma once

// The "🧭" lines a start leaves behind: the routes and resolvers that matter for the tunnel,
// and which route the Russian reference host takes while "ru" is bypassed. Callers do not
// wait for them; failures become log lines.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

#include "app/vpn/readiness_probe.h"

namespace zavro {

// IPv4 addresses of a host name; may throw.
using Ipv4Lookup = std::function<QCoro::Task<QStringList>(QString host)>;
using BypassCountriesSource = std::function<QCoro::Task<QStringList>()>;

class NetworkDiagnostics {
public:
    RouteSnapshotSource routeSnapshot;
    DnsSnapshotSource dnsSnapshot;
    // The bypassed countries, normalised (trimmed, lower case).
    BypassCountriesSource bypassCountries;
    Ipv4Lookup lookupIpv4;
    // A host in Russia whose route shows whether the "ru" bypass works.
    QString referenceHost = QStringLiteral("ya.ru");

    QCoro::Task<void> logNetworkDiagnostics(QString alias, QString label) const;
    QCoro::Task<void> logSplitRouteDiagnostics(QString label) const;

    // The routes and DNS entries the network lines show.
    static bool isDiagnosticRoute(const RouteEntry& route, const QString& alias);
    static bool isDiagnosticDns(const DnsSnapshotEntry& entry, const QString& alias);
    // " via <interface> gw=<gateway> metric=<metric or ->".
    static QString routeTail(const RouteEntry& route);

    // IPv4 addresses from the system resolver.
    static QCoro::Task<QStringList> systemIpv4Lookup(QString host);
};

}  // namespace zavro
