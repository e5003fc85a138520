#pragma once

// The readiness check of a started session: tunnel routes on the adapter, the tunnel resolver
// on the adapter, the local proxy and, in full mode, name resolution and HTTPS through the
// tunnel. Every operation it uses is injected, so the check runs against the controller's
// snapshots in the product and against plain values in tests.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/async_kit.h"
#include "app/routing/route_entry.h"

namespace zavro {

struct ReadinessReport {
    bool routes = false;
    bool adapterDns = false;
    bool dns = false;
    bool tcp = false;
    bool proxy = false;
    int attempts = 0;
    bool fullMode = false;
    QString detail;

    bool ok() const;
    // "routes=true, adapterDns=…, mode=core, attempts=1[, detail=…]".
    QString describe() const;
};

using RouteSnapshotSource = std::function<QCoro::Task<std::vector<RouteEntry>>()>;
using DnsSnapshotSource = std::function<QCoro::Task<std::vector<DnsSnapshotEntry>>()>;
// Addresses of a host name, any family; may throw.
using HostLookup = std::function<QCoro::Task<QStringList>(QString host)>;
using HttpsCheck = std::function<QCoro::Task<bool>(QString url, Millis timeout)>;
using ProxyCheck = std::function<QCoro::Task<bool>(int port)>;

class ReadinessProbe {
public:
    RouteSnapshotSource routeSnapshot;
    DnsSnapshotSource dnsSnapshot;
    HostLookup lookup;
    HttpsCheck httpsCheck;
    ProxyCheck proxyCheck;
    QStringList expectedDnsServers;
    bool fullMode = false;
    Millis pause{150};
    Millis checkTimeout{700};
    int attempts = 4;
    // The host the lookup resolves and the URL the HTTPS step fetches.
    QString echoHost;
    QString echoHttpsUrl;
    TimerFactory* timers = nullptr;

    // Up to `attempts` passes, `pause` apart; the first ok report ends it, else the last one.
    QCoro::Task<ReadinessReport> run(QString alias, std::optional<int> socksPort) const;

    // Both half-default routes ("0.0.0.0/1", "128.0.0.0/1") on the alias.
    static bool checkTunRoutes(const std::vector<RouteEntry>& routes, const QString& alias);
    // The alias's adapter carries one of the expected resolvers (any resolver when none is
    // expected).
    static bool checkAdapterDns(const std::vector<DnsSnapshotEntry>& entries, const QString& alias,
                                const QStringList& expected);

    // HTTPS GET of `url` with the health user agent; 2xx and 3xx pass. The server must show a
    // certificate for its host from the platform's roots or `extraRoots`. Connecting, sending,
    // the head and the body each fail after `timeout`; the socket is always closed.
    static QCoro::Task<bool> checkHttps(QString url, Millis timeout, TimerFactory& timers,
                                        QList<QSslCertificate> extraRoots = {});
    // The system resolver.
    static QCoro::Task<QStringList> systemLookup(QString host);

private:
    QCoro::Task<bool> checkLookup() const;
};

}  // namespace zavro
