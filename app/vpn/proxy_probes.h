#pragma once

// Probes of xray's local SOCKS inbound on 127.0.0.1: the SOCKS5 greeting, an HTTP request
// through the proxy to the IP echo host, the wait for the proxy after a start and the
// warm-up of the remote path before the routes change.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/core/async_kit.h"
#include "app/routing/xray_json.h"
#include "app/vpn/vpn_connect_timings.h"

namespace zavro {

// The outside hosts the readiness checks talk to. Loopback in tests and the demo.
struct ReadinessEndpoints {
    // Answers its caller's address over plain HTTP on echoHttpPort and over HTTPS.
    QString echoHost = QStringLiteral("api.ipify.org");
    int echoHttpPort = 80;
    QString echoHttpsUrl = QStringLiteral("https://api.ipify.org?format=json");
};

class ProxyProbes {
public:
    ProxyProbes(TimerFactory& timers, Clock& clock, const VpnConnectTimings& timings,
                ReadinessEndpoints endpoints = {});
    // Replaceable so the engine's own tests run without sockets.
    virtual ~ProxyProbes() = default;

    const ReadinessEndpoints& endpoints() const { return m_endpoints; }
    void setEndpoints(ReadinessEndpoints endpoints) { m_endpoints = std::move(endpoints); }

    // SOCKS5 greeting "05 01 00"; true when the answer starts "05 00".
    virtual QCoro::Task<bool> probeSocksGreeting(int port, Millis timeout, bool logFailure = false);
    QCoro::Task<bool> probeSocksGreeting(int port) {
        return probeSocksGreeting(port, m_timings.greetingTimeout);
    }

    // Greeting probes on the configuration's SOCKS port until one answers.
    virtual QCoro::Task<bool> waitForLocalProxy(const XrayConfig& config, LocalProxyWait wait);
    // The line of a greeting answered at `attempt`.
    static void logLocalProxyReady(int port, int attempt);

    // GET / of the echo host through the proxy; true on "HTTP/1.x 200". A refused or
    // timed-out step falls back to the greeting probe when the limits say so.
    virtual QCoro::Task<bool> probeHttpThroughSocks(int port, HttpProbeLimits limits);
    QCoro::Task<bool> probeHttpThroughSocks(int port) {
        return probeHttpThroughSocks(port, m_timings.httpProbe);
    }

    // Two short HTTP probes so the first real traffic finds the remote path open. Logs the
    // outcome; never fails.
    virtual QCoro::Task<void> warmRemotePath(const XrayConfig& config, QString label);
    // The line of a warm-up answered at `attempt`, `elapsedMs` into the step.
    static void logRemotePathWarm(const QString& label, int attempt, qint64 elapsedMs);

    // The CONNECT reply is complete: 5 bytes at least and as long as its address type says.
    static bool isConnectReplyComplete(const QByteArray& reply);

private:
    TimerFactory& m_timers;
    Clock& m_clock;
    const VpnConnectTimings& m_timings;
    ReadinessEndpoints m_endpoints;
};

}  // namespace zavro
