/*
 * Runs a TLS WebSocket server on its own Qt thread and passes text frames to the caller's
 * callbacks. The constructor waits until the listen attempt on that thread has finished, so the
 * port is settled before anyone can read it. A connection must present an accepted bearer token
 * before its frames reach the responder, whose replies go back in order on the same socket. Both
 * callbacks run on the server's thread, so state they share with other threads needs its own
 * locking.
 */
#include "tools/dev_backend/loopback_web.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>

namespace zavro::dev {
namespace {

QSslConfiguration serverTls(const LoopbackTls& tls) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(
        QSslCertificate(QByteArray::fromStdString(tls.serverCertPem), QSsl::Pem));
    // The key type has to match the P-256 key the certificate was made with.
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(tls.serverKeyPem), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// A thread with an event loop; `make` runs on it and its objects die with it.
class LoopThread {
public:
    LoopThread() { m_thread.start(); }
    ~LoopThread() {
        // The thread must have finished before its QThread is destroyed, so quitting the loop is
        // followed by a wait.
        m_thread.quit();
        m_thread.wait();
    }
    // The context object's thread decides where the work runs. The caller blocks until it is done,
    // so calling this from the loop thread itself would deadlock.
    void runBlocking(const std::function<void()>& work) {
        QObject context;
        context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
};

}  // namespace

class LoopbackChatServer::Impl {
public:
    LoopThread loop;
    QWebSocketServer* server = nullptr;
    ChatAuthoriser authorise;
    ChatResponder respond;
    int port = 0;

    void onConnection() {
        while (QWebSocket* socket = server->nextPendingConnection()) {
            // Connected before the token check so that refused sockets are freed too; deletion is
            // deferred because the socket is still emitting the signal.
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            const QByteArray header = socket->request().rawHeader("authorization");
            // "Bearer abc" yields "abc"; a missing header or another scheme yields an empty token,
            // which is refused without asking the authoriser.
            const std::string token =
                header.startsWith("Bearer ") ? header.mid(7).toStdString() : std::string();
            if (token.empty() || !authorise(token)) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("unauthorized"));
                continue;
            }
            QObject::connect(
                socket, &QWebSocket::textMessageReceived, socket,
                [this, socket, token](const QString& text) {
                    for (const std::string& frame : respond(token, text.toStdString())) {
                        socket->sendTextMessage(QString::fromStdString(frame));
                    }
                });
        }
    }
};

LoopbackChatServer::LoopbackChatServer(LoopbackTls tls, ChatAuthoriser authorise,
                                       ChatResponder respond)
    : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    impl->authorise = std::move(authorise);
    impl->respond = std::move(respond);
    impl->loop.runBlocking([impl, tls] {
        impl->server =
            new QWebSocketServer(QStringLiteral("zavro-dev-chat"), QWebSocketServer::SecureMode);
        impl->server->setSslConfiguration(serverTls(tls));
        QObject::connect(impl->server, &QWebSocketServer::newConnection,
                         [impl] { impl->onConnection(); });
        // Port 0 lets the system pick a free one. If listening fails, the stored port stays 0 and
        // the constructor throws.
        if (impl->server->listen(QHostAddress::LocalHost, 0))
            impl->port = impl->server->serverPort();
    });
    if (impl->port == 0) throw std::runtime_error("loopback chat server: cannot listen");
}

LoopbackChatServer::~LoopbackChatServer() {
    Impl* impl = m_impl.get();
    // The server lives on the loop thread, so it is deleted there, while that thread's event loop
    // still runs.
    impl->loop.runBlocking([impl] { delete impl->server; });
}

int LoopbackChatServer::port() const { return m_impl->port; }

std::string LoopbackChatServer::uri() const {
    return "wss://127.0.0.1:" + std::to_string(m_impl->port) + "/user-manager/support/chat/ws";
}

}  // namespace zavro::dev
