#pragma once

// A short-lived TCP connection for the readiness probes: every wait (connect, each chunk of
// data, the TLS handshake) is bounded on the injected timers, and the socket is always closed
// when the probe lets go of it.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

#include "app/core/async_kit.h"

class QTcpSocket;
class QSslSocket;

namespace zavro {

// A refused connection, a time-out or a broken TLS handshake.
class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ProbeSocket {
public:
    explicit ProbeSocket(TimerFactory& timers);
    // Aborts the connection; the socket object is released on a later loop turn, so a probe
    // may end from inside one of the socket's own signals.
    ~ProbeSocket();
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    // Throws ProbeError when the connection is refused or not made within `timeout`.
    QCoro::Task<void> connectToLoopback(int port, Millis timeout);
    QCoro::Task<void> connectToHost(QString host, int port, Millis timeout);
    // TLS to host:port, trusting the platform's roots and `extraRoots`; the handshake gets its
    // own `timeout`.
    QCoro::Task<void> connectEncrypted(QString host, int port, Millis timeout,
                                       QList<QSslCertificate> extraRoots = {});

    // Writes and flushes; false when the socket is no longer open.
    bool send(const QByteArray& bytes);

    // Collects received bytes until `complete` holds for all of them. Each wait for more data
    // fails with ProbeError after `stepTimeout`; the end of the stream ends the collecting with
    // what has arrived.
    QCoro::Task<QByteArray> readUntil(std::function<bool(const QByteArray&)> complete,
                                      Millis stepTimeout);
    // readUntil for at least `count` bytes. (Plain functions: the predicate is built outside
    // any co_await expression, which g++ 12 mishandles with temporaries.)
    QCoro::Task<QByteArray> readAtLeast(qsizetype count, Millis stepTimeout);
    // Bytes until the peer closes, each wait bounded by `stepTimeout`; stops early once
    // `limit` bytes have arrived.
    QCoro::Task<QByteArray> readToEnd(Millis stepTimeout, qsizetype limit) {
        return readAtLeast(limit, stepTimeout);
    }

    void close();
    QTcpSocket& socket() { return *m_socket; }

private:
    // Waits for the next change on the socket; false on time-out.
    QCoro::Task<bool> nextEvent(Millis timeout);

    TimerFactory& m_timers;
    QTcpSocket* m_socket = nullptr;
    QSslSocket* m_ssl = nullptr;
};

}  // namespace zavro
