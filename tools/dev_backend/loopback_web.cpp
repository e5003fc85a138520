#include "tools/dev_backend/loopback_web.h"
#include "tools/dev_backend/loopback_https.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <mutex>
#include <stdexcept>

namespace zavro::dev {
namespace {

QSslConfiguration serverTls(const LoopbackTls& tls) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(
        QSslCertificate(QByteArray::fromStdString(tls.serverCertPem), QSsl::Pem));
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(tls.serverKeyPem), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// A thread with an event loop; `make` runs on it and its objects die with it.
class LoopThread {
public:
    LoopThread() { m_thread.start(); }
    ~LoopThread() {
        m_thread.quit();
        m_thread.wait();
    }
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

// ---- HTTP ----

class HttpListener : public QTcpServer {
public:
    HttpListener(std::optional<LoopbackTls> tls, std::mutex& mutex,
                 std::map<std::string, WebRoute>& routes, std::vector<WebRequest>& requests)
        : m_mutex(mutex), m_routes(routes), m_requests(requests) {
        if (tls) m_tls = serverTls(*tls);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, buffer] { onRead(socket, buffer); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
            ssl->setSslConfiguration(*m_tls);
            QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
            ssl->startServerEncryption();
        }
    }

private:
    void onRead(QTcpSocket* socket, QByteArray* buffer) {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > 64 * 1024) socket->abort();
            return;
        }
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->clear();
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        WebRequest request;
        request.method = first.value(0).toStdString();
        request.target = first.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const std::string path = request.target.substr(0, request.target.find('?'));
        WebRoute route{404, "not found", {}, false};
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            auto it = m_routes.find(path);
            if (it != m_routes.end()) route = it->second;
        }
        if (route.hang) return;
        std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " +
                           httpReasonPhrase(route.status) + "\r\n";
        for (const std::string& line : route.headers) head += line + "\r\n";
        head += "Content-Length: " + std::to_string(route.body.size()) +
                "\r\nConnection: close\r\n\r\n";
        socket->write(QByteArray::fromStdString(head));
        if (request.method != "HEAD") socket->write(QByteArray::fromStdString(route.body));
        socket->disconnectFromHost();
    }

    std::optional<QSslConfiguration> m_tls;
    std::mutex& m_mutex;
    std::map<std::string, WebRoute>& m_routes;
    std::vector<WebRequest>& m_requests;
};

class LoopbackWebServer::Impl {
public:
    mutable std::mutex mutex;
    std::map<std::string, WebRoute> routes;
    std::vector<WebRequest> requests;
    LoopThread loop;
    HttpListener* listener = nullptr;
    int port = 0;
};

LoopbackWebServer::LoopbackWebServer(std::optional<LoopbackTls> tls)
    : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    impl->loop.runBlocking([impl, tls] {
        impl->listener = new HttpListener(tls, impl->mutex, impl->routes, impl->requests);
        if (impl->listener->listen(QHostAddress::LocalHost, 0))
            impl->port = impl->listener->serverPort();
    });
    if (impl->port == 0) throw std::runtime_error("loopback web server: cannot listen");
}

LoopbackWebServer::~LoopbackWebServer() {
    Impl* impl = m_impl.get();
    impl->loop.runBlocking([impl] { delete impl->listener; });
}

int LoopbackWebServer::port() const { return m_impl->port; }

std::string LoopbackWebServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(m_impl->port);
}

void LoopbackWebServer::setRoute(const std::string& path, WebRoute route) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[path] = std::move(route);
}

std::vector<WebRequest> LoopbackWebServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

// ---- support chat ----

class LoopbackChatServer::Impl {
public:
    LoopThread loop;
    QWebSocketServer* server = nullptr;
    ChatAuthoriser authorise;
    ChatResponder respond;
    int port = 0;

    void onConnection() {
        while (QWebSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            const QByteArray header = socket->request().rawHeader("authorization");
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
        if (impl->server->listen(QHostAddress::LocalHost, 0))
            impl->port = impl->server->serverPort();
    });
    if (impl->port == 0) throw std::runtime_error("loopback chat server: cannot listen");
}

LoopbackChatServer::~LoopbackChatServer() {
    Impl* impl = m_impl.get();
    impl->loop.runBlocking([impl] { delete impl->server; });
}

int LoopbackChatServer::port() const { return m_impl->port; }

std::string LoopbackChatServer::uri() const {
    return "wss://127.0.0.1:" + std::to_string(m_impl->port) + "/user-manager/support/chat/ws";
}

}  // namespace zavro::dev
