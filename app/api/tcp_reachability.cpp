#include "app/api/tcp_reachability.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTcpSocket>

#include <coroutine>
#include <memory>

namespace zavro {

namespace {

// The outcome of one connect attempt: set once by the socket or by the time limit.
struct ConnectOutcome {
    bool done = false;
    bool connected = false;
    std::coroutine_handle<> waiter;

    void finish(bool ok) {
        if (done) return;
        done = true;
        connected = ok;
        // Resumed on a later turn of the loop, never inside the socket's own signal.
        if (auto handle = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

// A named local only (see the GCC 12 note in async_kit.h). The frame keeps the outcome alive.
struct ConnectAwaiter {
    ConnectOutcome* outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) { outcome->waiter = handle; }
    void await_resume() const noexcept {}
};

struct SocketCloser {
    void operator()(QTcpSocket* socket) const {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
};

}  // namespace

QString ReachabilityResult::toString() const {
    if (!reachable) return QStringLiteral("unreachable");
    return QStringLiteral("%1 ms").arg(latencyMs.value_or(0));
}

QCoro::Task<ReachabilityResult> probeTcpReachability(QString host, int port,
                                                     TcpProbeTimings timings, TimerFactory& timers,
                                                     const Clock& clock) {
    if (port < 1 || port > 65535 || host.trimmed().isEmpty()) co_return ReachabilityResult{};
    try {
        const qint64 startedMs = clock.monotonicMs();
        auto outcome = std::make_shared<ConnectOutcome>();
        std::unique_ptr<QTcpSocket, SocketCloser> socket(new QTcpSocket);
        QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(),
                         [outcome] { outcome->finish(true); });
        QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(),
                         [outcome](QAbstractSocket::SocketError) { outcome->finish(false); });
        std::unique_ptr<Timer> limit = timers.createTimer();
        limit->start(timings.connectLimit, /*periodic=*/false,
                     [outcome] { outcome->finish(false); });
        socket->connectToHost(host, static_cast<quint16>(port));

        ConnectAwaiter finished{outcome.get()};
        co_await finished;
        limit->stop();
        if (!outcome->connected) co_return ReachabilityResult{};
        // The socket is destroyed at once by its closer; only the connect was measured.
        co_return ReachabilityResult{clock.monotonicMs() - startedMs, true};
    } catch (...) {
        co_return ReachabilityResult{};
    }
}

}  // namespace zavro
