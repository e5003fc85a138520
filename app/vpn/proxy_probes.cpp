/*
 * Tests a SOCKS5 proxy on the loopback address in two depths: its greeting alone, or a plain HTTP
 * request carried through it to the echo host. The waiting loop repeats the first and the warm-up
 * loop repeats the second, both through virtual methods, so a subclass that replaces a probe
 * changes the loops too. An attempt opens its own socket and stores no result in the object.
 * Exceptions thrown by the socket steps end as false, so callers see a plain yes or no.
 */
#include "app/vpn/proxy_probes.h"

#include <memory>

#include "app/core/console_log.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/probe_socket.h"

namespace zavro {

namespace {

// The explicit length keeps the final zero byte, at which a length taken from the C string would
// stop.
const QByteArray kGreeting("\x05\x01\x00", 3);

// Serves both SOCKS answers: after the greeting the second byte 0 means "no authentication" was
// chosen, after CONNECT it means success. The size test comes first because at() must not be
// called past the end.
bool startsWithSocksOk(const QByteArray& bytes) {
    return bytes.size() >= 2 && bytes.at(0) == 0x05 && bytes.at(1) == 0x00;
}

QString probeErrorText(std::exception_ptr error) { return describeException(error); }

QCoro::Task<QByteArray> readConnectReply(ProbeSocket& socket, Millis stepTimeout) {
    return socket.readUntil(&ProxyProbes::isConnectReplyComplete, stepTimeout);
}

// Touches no probes object: an HTTP probe falls back to it after its owner may have gone.
QCoro::Task<bool> greetSocks(TimerFactory& timers, int port, Millis timeout, bool logFailure) {
    // Both steps below get the full timeout, so one probe can take about twice that long.
    ProbeSocket socket(timers);
    std::exception_ptr failure;
    try {
        co_await socket.connectToLoopback(port, timeout);
        socket.send(kGreeting);
        const QByteArray reply = co_await socket.readAtLeast(2, timeout);
        socket.close();
        co_return startsWithSocksOk(reply);
    } catch (...) {
        // A handler may not contain co_await, and keeping the exception lets the socket be closed
        // before the text is built. An answer that is merely wrong returns above and is not
        // logged.
        failure = std::current_exception();
    }
    socket.close();
    if (logFailure)
        consoleLine(QStringLiteral("⚠️ SOCKS readiness check failed on 127.0.0.1:%1: %2")
                        .arg(port)
                        .arg(probeErrorText(failure)));
    co_return false;
}

}  // namespace

// Timers, clock and timings are held by reference and must outlive this object; the endpoints are
// its own copy.
ProxyProbes::ProxyProbes(TimerFactory& timers, Clock& clock, const VpnConnectTimings& timings,
                         ReadinessEndpoints endpoints)
    : m_timers(timers), m_clock(clock), m_timings(timings), m_endpoints(std::move(endpoints)) {}

// Sizes count 4 header bytes, the address and 2 port bytes: 4+4+2=10 for IPv4, 4+16+2=22 for IPv6.
// A name adds its length byte, so a 13-byte name needs 13+7=20. An unknown type is never complete.
bool ProxyProbes::isConnectReplyComplete(const QByteArray& reply) {
    if (reply.size() < 5) return false;
    switch (quint8(reply.at(3))) {
        case 1:
            return reply.size() >= 10;
        case 3:
            return reply.size() >= qsizetype(quint8(reply.at(4))) + 7;
        case 4:
            return reply.size() >= 22;
        default:
            return false;
    }
}

QCoro::Task<bool> ProxyProbes::probeSocksGreeting(int port, Millis timeout, bool logFailure) {
    return greetSocks(m_timers, port, timeout, logFailure);
}

void ProxyProbes::logLocalProxyReady(int port, int attempt) {
    consoleLine(QStringLiteral("✅ Windows VPN local proxy is ready: socks=127.0.0.1:%1, attempt=%2")
                    .arg(port)
                    .arg(attempt));
}

QCoro::Task<bool> ProxyProbes::waitForLocalProxy(const XrayConfig& config, LocalProxyWait wait) {
    const auto port = socksInboundPort(config);
    if (!port) {
        consoleLine(
            QStringLiteral("⚠️ Windows VPN readiness: SOCKS port was not found in config"));
        co_return false;
    }
    for (int attempt = 1; attempt <= wait.attempts; ++attempt) {
        // Only the first attempt may log its failure, which keeps a slow start from filling the
        // console with the same line.
        const bool ready = co_await probeSocksGreeting(*port, wait.timeout, attempt == 1);
        if (ready) {
            logLocalProxyReady(*port, attempt);
            co_return true;
        }
        // The pause also follows the last failed attempt, so a full failure includes `attempts`
        // pauses.
        co_await delay(m_timers, wait.pause);
    }
    consoleLine(QStringLiteral("⚠️ Windows VPN local proxy did not respond before route apply: "
                               "socks=127.0.0.1:%1")
                    .arg(*port));
    co_return false;
}

QCoro::Task<bool> ProxyProbes::probeHttpThroughSocks(int port, HttpProbeLimits limits) {
    // Copied: the endpoints may change while the probe waits.
    const QByteArray host = m_endpoints.echoHost.toUtf8();
    const int echoPort = m_endpoints.echoHttpPort;
    // Taken before the first suspension, together with the timeout, so that the fallback at the
    // end needs nothing from this object.
    TimerFactory& timers = m_timers;
    const Millis greetingTimeout = m_timings.greetingTimeout;
    bool failed = false;
    {
        ProbeSocket socket(m_timers);
        try {
            co_await socket.connectToLoopback(port, limits.connectTimeout);

            socket.send(kGreeting);
            const QByteArray greeting = co_await socket.readAtLeast(2, limits.stepTimeout);
            // A wrong answer returns false at once; only a thrown failure sets `failed` and can
            // lead to the fallback.
            if (!startsWithSocksOk(greeting)) co_return false;

            // The request holds the name's length in one byte, so a longer name cannot be
            // expressed.
            if (host.size() > 255) co_return false;
            QByteArray request("\x05\x01\x00\x03", 4);
            request.append(char(host.size()));
            request.append(host);
            // The port goes high byte first: 80 becomes 00 50.
            request.append(char((echoPort >> 8) & 0xff));
            request.append(char(echoPort & 0xff));
            socket.send(request);
            const QByteArray reply = co_await readConnectReply(socket, limits.stepTimeout);
            if (!startsWithSocksOk(reply)) co_return false;

            const QByteArray get = "GET / HTTP/1.1\r\nHost: " + host +
                                   "\r\nConnection: close\r\nUser-Agent: zavro-vpn-health\r\n\r\n";
            socket.send(get);
            // Twelve bytes are exactly the length of "HTTP/1.1 200", all that the test below
            // needs.
            const QByteArray head = co_await socket.readAtLeast(12, limits.responseTimeout);
            const QString status = QString::fromUtf8(head);
            co_return status.startsWith(QLatin1String("HTTP/1.1 200")) ||
                status.startsWith(QLatin1String("HTTP/1.0 200"));
        } catch (...) {
            failed = true;
        }
    }
    // Runs after the block, so the first socket is already destroyed. A true from here shows only
    // that the local proxy answers, not that the echo host was reached.
    if (failed && limits.fallbackToGreeting)
        co_return co_await greetSocks(timers, port, greetingTimeout, false);
    co_return false;
}

void ProxyProbes::logRemotePathWarm(const QString& label, int attempt, qint64 elapsedMs) {
    consoleLine(QStringLiteral("✅ Windows proxy remote path warm [%1]: attempt=%2, elapsed=%3ms")
                    .arg(label)
                    .arg(attempt)
                    .arg(elapsedMs));
}

QCoro::Task<void> ProxyProbes::warmRemotePath(const XrayConfig& config, QString label) {
    const auto port = socksInboundPort(config);
    if (!port) co_return;
    const qint64 started = m_clock.monotonicMs();
    for (int attempt = 1; attempt <= m_timings.warmPathAttempts; ++attempt) {
        const bool warm = co_await probeHttpThroughSocks(*port, m_timings.warmPathProbe);
        if (warm) {
            logRemotePathWarm(label, attempt, m_clock.monotonicMs() - started);
            co_return;
        }
        // No pause after the last attempt, so the elapsed time logged below ends with the probe
        // itself.
        if (attempt < m_timings.warmPathAttempts) co_await delay(m_timers, m_timings.warmPathPause);
    }
    consoleLine(
        QStringLiteral("⚠️ Windows proxy remote path was not warm yet [%1]: elapsed=%2ms")
            .arg(label)
            .arg(m_clock.monotonicMs() - started));
}

}  // namespace zavro
