/*
 * Decides whether a started tunnel is usable by running a chain of checks in passes until one pass
 * succeeds or the passes run out. Each pass takes route and resolver snapshots and asks the proxy;
 * full mode goes on to a name lookup and then an HTTPS request, each only if what comes before it
 * passed. The static helpers judge plain data or do the real network work, while run reaches the
 * outside through the injected functions. A failing task counts as a failed check and does not end
 * the run.
 */
#include "app/vpn/readiness_probe.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSet>
#include <QUrl>

#include <coroutine>

#include "app/vpn/probe_socket.h"

namespace zavro {

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString sameAlias(const QString& alias) { return alias.trimmed().toLower(); }

// Resumes with the system resolver's answer; the lookup itself has no limit, the caller adds one.
class HostLookupAwaiter {
public:
    // Has to stay alive until the callback has run, because the callback writes through `this`;
    // systemLookup keeps it as a local in its coroutine frame.
    explicit HostLookupAwaiter(QString host) : m_host(std::move(host)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The application object as context makes the callback run in that object's thread.
        QHostInfo::lookupHost(m_host, QCoreApplication::instance(),
                              [this, handle](const QHostInfo& info) {
                                  m_info = info;
                                  // Must stay the last statement: the resumed coroutine may finish
                                  // and destroy this awaiter together with the frame that holds
                                  // it.
                                  handle.resume();
                              });
    }
    QHostInfo await_resume() const { return m_info; }

private:
    QString m_host;
    QHostInfo m_info;
};

// The task's value, or none when it fails. (Callers name the task first: g++ 12 mishandles
// temporaries inside a co_await expression.)
template <typename T>
QCoro::Task<std::optional<T>> quietly(QCoro::Task<T> task) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

// Without full mode, dns and tcp are ignored, so routes, adapterDns and proxy alone give true even
// though the other two are still false.
bool ReadinessReport::ok() const {
    const bool core = routes && adapterDns && proxy;
    return fullMode ? core && dns && tcp : core;
}

QString ReadinessReport::describe() const {
    QString text = QStringLiteral(
                       "routes=%1, adapterDns=%2, dns=%3, tcp=%4, proxy=%5, mode=%6, "
                       "attempts=%7")
                       .arg(flag(routes), flag(adapterDns), flag(dns), flag(tcp), flag(proxy),
                            fullMode ? QStringLiteral("full") : QStringLiteral("core"))
                       .arg(attempts);
    if (!detail.isEmpty()) text += QStringLiteral(", detail=") + detail;
    return text;
}

// The two halves cover 0.x to 127.x and 128.x to 255.x, so one alone leaves half of IPv4 outside
// the tunnel and fails. Destinations are compared as trimmed text, aliases also without regard to
// case.
bool ReadinessProbe::checkTunRoutes(const std::vector<RouteEntry>& routes, const QString& alias) {
    const QString wanted = sameAlias(alias);
    auto has = [&](const QString& destination) {
        for (const auto& route : routes)
            if (route.destination.trimmed() == destination && sameAlias(route.interface) == wanted)
                return true;
        return false;
    };
    return has(QStringLiteral("0.0.0.0/1")) && has(QStringLiteral("128.0.0.0/1"));
}

bool ReadinessProbe::checkAdapterDns(const std::vector<DnsSnapshotEntry>& entries,
                                     const QString& alias, const QStringList& expected) {
    // Blank entries are dropped, so a list of blanks counts as an empty one and then any resolver
    // on the adapter is accepted.
    QSet<QString> wanted;
    for (const auto& server : expected)
        if (!server.trimmed().isEmpty()) wanted.insert(server.trimmed());
    const QString name = sameAlias(alias);
    for (const auto& entry : entries) {
        if (sameAlias(entry.interface) != name) continue;
        for (const auto& server : entry.servers) {
            const QString s = server.trimmed();
            if (s.isEmpty()) continue;
            // One match is enough; other resolvers on the same adapter do no harm to the result.
            if (wanted.isEmpty() || wanted.contains(s)) return true;
        }
    }
    return false;
}

QCoro::Task<QStringList> ReadinessProbe::systemLookup(QString host) {
    HostLookupAwaiter lookup(std::move(host));
    const QHostInfo info = co_await lookup;
    // An error becomes an exception, so an empty list can only mean a lookup that succeeded
    // without addresses.
    if (info.error() != QHostInfo::NoError) throw ProbeError(info.errorString());
    QStringList addresses;
    for (const auto& address : info.addresses()) addresses << address.toString();
    co_return addresses;
}

QCoro::Task<bool> ReadinessProbe::checkLookup() const {
    // Timers are needed for the limit, so without them the lookup does not run and full mode
    // cannot succeed.
    if (!lookup || !timers) co_return false;
    try {
        auto lookupTask = lookup(echoHost);
        QString latePrefix = QStringLiteral("⚠️ Readiness lookup failed late: ");
        const QStringList addresses =
            co_await withTimeout(std::move(lookupTask), checkTimeout, *timers, latePrefix);
        co_return !addresses.isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> ReadinessProbe::checkHttps(QString url, Millis timeout, TimerFactory& timers,
                                             QList<QSslCertificate> extraRoots) {
    const QUrl target(url);
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty())
        co_return false;
    ProbeSocket socket(timers);
    try {
        QString host = target.host();
        // The port is 443 unless the URL names one. Every network step gets the whole `timeout`
        // anew, so the check as a whole can last longer than that.
        co_await socket.connectEncrypted(std::move(host), target.port(443), timeout,
                                         std::move(extraRoots));
        QByteArray path = target.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty()) path = "/";
        if (target.hasQuery()) path += "?" + target.query(QUrl::FullyEncoded).toUtf8();
        if (!socket.send("GET " + path + " HTTP/1.1\r\nHost: " + target.host().toUtf8() +
                         "\r\nuser-agent: zavro-vpn-health\r\nConnection: close\r\n\r\n"))
            co_return false;
        std::function<bool(const QByteArray&)> headDone = [](const QByteArray& b) {
            return b.contains("\r\n\r\n");
        };
        const QByteArray head = co_await socket.readUntil(std::move(headDone), timeout);
        if (!head.contains("\r\n\r\n")) co_return false;
        // "HTTP/1.1 204 …"
        const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
        if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/")) co_return false;
        bool number = false;
        const int status = statusLine[1].toInt(&number);
        if (!number) co_return false;
        // The body is drained (bounded) so a server that stalls mid-body counts as failed.
        co_await socket.readToEnd(timeout, 1 << 20);
        socket.close();
        co_return status >= 200 && status <= 399;
    } catch (...) {
    }
    socket.close();
    co_return false;
}

QCoro::Task<ReadinessReport> ReadinessProbe::run(QString alias,
                                                 std::optional<int> socksPort) const {
    // This is a const coroutine that reads members after each suspension, so the probe object must
    // live until the task ends.
    ReadinessReport report;
    for (int pass = 1; pass <= attempts; ++pass) {
        // Without timers the passes follow one another directly.
        if (pass > 1 && timers) co_await delay(*timers, pause);
        // Starts every pass from false, so a check that passed earlier cannot hide a failure or a
        // skipped step now.
        report = ReadinessReport{};
        report.attempts = pass;
        report.fullMode = fullMode;

        // The two snapshot functions must be set: calling an empty std::function throws here,
        // outside quietly. The other three functions may be missing, and their checks then stay
        // false.
        auto routeTask = routeSnapshot();
        const auto routes = co_await quietly(std::move(routeTask));
        report.routes = routes && checkTunRoutes(*routes, alias);
        auto dnsTask = dnsSnapshot();
        const auto dnsEntries = co_await quietly(std::move(dnsTask));
        report.adapterDns = dnsEntries && checkAdapterDns(*dnsEntries, alias, expectedDnsServers);
        // Without a port the proxy flag stays false, so no pass can be ok.
        if (socksPort && proxyCheck) {
            auto proxyTask = proxyCheck(*socksPort);
            const auto alive = co_await quietly(std::move(proxyTask));
            report.proxy = alive.value_or(false);
        }
        // The costlier steps wait for the core checks. If routes is false, for example, dns and
        // tcp stay false without any traffic.
        if (fullMode && report.routes && report.adapterDns && report.proxy)
            report.dns = co_await checkLookup();
        if (fullMode && report.dns && httpsCheck) {
            auto httpsTask = httpsCheck(echoHttpsUrl, checkTimeout);
            const auto reached = co_await quietly(std::move(httpsTask));
            report.tcp = reached.value_or(false);
        }
        if (report.ok()) co_return report;
    }
    // Carries the flags of the last pass only; with `attempts` below 1 it is the untouched default
    // report, which is not ok.
    co_return report;
}

}  // namespace zavro
