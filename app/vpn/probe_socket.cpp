/*
 * Lets a coroutine use a Qt socket step by step. Each operation is a loop that looks at the
 * socket's state, returns or throws if that settles the matter, and otherwise waits in nextEvent()
 * for any change or the time limit. The wait does not say which change came, so the state is
 * always looked at again. Nothing returns to the event loop between that look and the wait, so no
 * change is missed.
 */
#include "app/vpn/probe_socket.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <coroutine>
#include <memory>
#include <vector>

namespace zavro {

namespace {

// Resumes its coroutine at the first of: data, connected, encrypted, disconnected, an error,
// or the time limit. Every connection is dropped before the coroutine goes on.
class SocketEventAwaiter {
public:
    SocketEventAwaiter(QTcpSocket* socket, TimerFactory& timers, Millis limit)
        : m_socket(socket), m_timers(timers), m_limit(limit) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        m_state = std::make_shared<State>();
        m_state->handle = handle;
        // The callbacks hold the state weakly, so one that comes after the awaiter is gone does
        // nothing.
        std::weak_ptr<State> weak = m_state;
        auto fire = [weak](bool timedOut) {
            // This shared hold keeps the state alive through resume(), which may run the coroutine
            // to its end and destroy the awaiter.
            auto state = weak.lock();
            if (!state || state->fired) return;
            // Set before resuming, because the resumed coroutine may cause further socket signals,
            // and a coroutine handle must be resumed only once per wait.
            state->fired = true;
            state->timedOut = timedOut;
            for (auto& c : state->connections) QObject::disconnect(c);
            state->connections.clear();
            state->handle.resume();
        };
        auto* s = m_socket;
        auto& c = m_state->connections;
        c.push_back(QObject::connect(s, &QIODevice::readyRead, [fire] { fire(false); }));
        c.push_back(QObject::connect(s, &QAbstractSocket::connected, [fire] { fire(false); }));
        c.push_back(QObject::connect(s, &QAbstractSocket::disconnected, [fire] { fire(false); }));
        c.push_back(QObject::connect(s, &QAbstractSocket::errorOccurred,
                                     [fire](QAbstractSocket::SocketError) { fire(false); }));
        // A TLS socket reports the end of its handshake by a signal that a plain socket lacks.
        if (auto* ssl = qobject_cast<QSslSocket*>(s))
            c.push_back(QObject::connect(ssl, &QSslSocket::encrypted, [fire] { fire(false); }));
        m_state->timer = m_timers.createTimer();
        m_state->timer->start(m_limit, false, [fire] { fire(true); });
    }

    bool await_resume() {
        // Drops the timer, so a wait ended by the socket leaves no time limit running.
        m_state->timer.reset();
        return !m_state->timedOut;
    }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool fired = false;
        bool timedOut = false;
        std::vector<QMetaObject::Connection> connections;
        std::unique_ptr<Timer> timer;
    };

    QTcpSocket* m_socket;
    TimerFactory& m_timers;
    Millis m_limit;
    std::shared_ptr<State> m_state;
};

// For example "connect timed out after 700ms".
QString timedOut(const char* what, Millis limit) {
    return QStringLiteral("%1 timed out after %2ms").arg(QLatin1String(what)).arg(limit.count());
}

}  // namespace

ProbeSocket::ProbeSocket(TimerFactory& timers) : m_timers(timers) {}

ProbeSocket::~ProbeSocket() {
    if (!m_socket) return;
    m_socket->abort();
    m_socket->deleteLater();
}

QCoro::Task<bool> ProbeSocket::nextEvent(Millis timeout) {
    SocketEventAwaiter wait(m_socket, m_timers, timeout);
    co_return co_await wait;
}

QCoro::Task<void> ProbeSocket::connectToLoopback(int port, Millis timeout) {
    // Kept in a named variable so that no temporary is built inside the co_await expression.
    QString loopback = QHostAddress(QHostAddress::LocalHost).toString();
    co_await connectToHost(std::move(loopback), port, timeout);
}

QCoro::Task<void> ProbeSocket::connectToHost(QString host, int port, Millis timeout) {
    // Made on first use and without a parent, so the destructor has to release it.
    if (!m_socket) m_socket = new QTcpSocket;
    m_socket->connectToHost(host, quint16(port));
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Unconnected after connectToHost() means the attempt has failed, possibly before the
        // first wait, so this is checked before waiting.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throw ProbeError(m_socket->errorString());
        const bool changed = co_await nextEvent(timeout);
        if (!changed) throw ProbeError(timedOut("connect", timeout));
    }
}

QCoro::Task<void> ProbeSocket::connectEncrypted(QString host, int port, Millis timeout,
                                                QList<QSslCertificate> extraRoots) {
    m_ssl = new QSslSocket;
    // Both pointers name one object; the shared operations and the destructor go through m_socket.
    m_socket = m_ssl;
    // The extra roots are added to this socket's configuration alone and must be set before the
    // handshake starts.
    if (!extraRoots.isEmpty()) {
        QSslConfiguration trust = m_ssl->sslConfiguration();
        trust.addCaCertificates(extraRoots);
        m_ssl->setSslConfiguration(trust);
    }
    m_ssl->connectToHostEncrypted(host, quint16(port));
    while (!m_ssl->isEncrypted()) {
        if (m_ssl->state() == QAbstractSocket::UnconnectedState)
            throw ProbeError(m_ssl->errorString());
        // The TCP connection ends one wait and the handshake gets a new one. With a timeout of
        // 1000 ms, connecting in 800 and a handshake of 900 both fit.
        const bool changed = co_await nextEvent(timeout);
        if (!changed) throw ProbeError(timedOut("TLS connect", timeout));
    }
}

bool ProbeSocket::send(const QByteArray& bytes) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    // True means only that the socket took all the bytes, not that the peer has received them.
    if (m_socket->write(bytes) != bytes.size()) return false;
    m_socket->flush();
    return true;
}

QCoro::Task<QByteArray> ProbeSocket::readUntil(std::function<bool(const QByteArray&)> complete,
                                               Millis stepTimeout) {
    QByteArray received;
    // Without a connection the result is empty, not an error.
    if (!m_socket) co_return received;
    for (;;) {
        received += m_socket->readAll();
        // The predicate sees everything collected so far, not just the newest piece, and is asked
        // once before any wait. The result may be longer than needed: for at least 4 bytes, pieces
        // of 3 and 2 return 5.
        if (complete(received)) co_return received;
        // A closed stream returns what there is even if `complete` never held, so callers must
        // check the length themselves.
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            received += m_socket->readAll();
            co_return received;
        }
        // The limit starts anew with each wait: at 500 ms, a peer sending something every 400 ms
        // does not time out.
        const bool changed = co_await nextEvent(stepTimeout);
        if (!changed) throw ProbeError(timedOut("read", stepTimeout));
    }
}

QCoro::Task<QByteArray> ProbeSocket::readAtLeast(qsizetype count, Millis stepTimeout) {
    // `count` is captured by value because the predicate is used after this function has returned.
    return readUntil([count](const QByteArray& b) { return b.size() >= count; }, stepTimeout);
}

void ProbeSocket::close() {
    // Drops the connection at once, with any unsent bytes, but keeps the socket object for the
    // destructor to release.
    if (m_socket) m_socket->abort();
}

}  // namespace zavro
