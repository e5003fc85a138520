/*
 * The constructor creates the certificates and starts listening; each accepted socket goes to
 * serve(), which gathers the request head, records its path and hands the matching reply to
 * respond(). Clients need url() for the address and caCertificates() to accept the server's
 * certificate. The test's event loop must run for anything to be answered.
 */
#pragma once

// A small HTTPS server on 127.0.0.1 with a CA of its own: each path answers as the test sets it
// (status, headers, body, or a body that drips one byte at a time), and every request is
// counted. Runs on the test's Qt loop.

#include "tools/dev_backend/loopback_tls.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace zavro::testing {

class LoopbackHttpsServer {
public:
    struct Reply {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sends the head, then one byte every 20 ms without end.
        bool drip = false;
    };

    LoopbackHttpsServer() : m_tls(dev::makeLoopbackTls("Proxy page test CA")) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(m_tls.serverCertPem)));
        config.setPrivateKey(QSslKey(QByteArray::fromStdString(m_tls.serverKeyPem), QSsl::Ec));
        m_server.setSslConfiguration(config);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            // Takes every waiting connection, since several may be pending by the time the slot
            // runs.
            while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection()))
                serve(socket);
        });
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QList<QSslCertificate> caCertificates() const {
        return QSslCertificate::fromData(QByteArray::fromStdString(m_tls.caPem));
    }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Replies are looked up when a request arrives, so a path can be given a new one between
    // requests.
    void answer(const QString& path, Reply reply) { m_replies[path] = std::move(reply); }
    // Paths in the order asked.
    QStringList requests;

private:
    void serve(QSslSocket* socket) {
        // Shared with the slot so that a partial head survives from one readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // A head may arrive in pieces; nothing is answered before the blank line that ends it.
            if (!buffer->contains("\r\n\r\n") || buffer->isEmpty()) return;
            // "GET /a HTTP/1.1" splits into three fields, and the second, "/a", is the key,
            // compared exactly and with any query included.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
            requests << path;
            respond(socket, m_replies.value(path, Reply{404, {}, "no such page"}));
        });
    }

    static void respond(QSslSocket* socket, const Reply& reply) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        // A drip announces far more than it sends: at one byte per 20 ms, 100,000,000 bytes would
        // take about 23 days, so the client keeps seeing an unfinished body.
        const qint64 length = reply.drip ? 100'000'000 : reply.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
        socket->write(head);
        if (!reply.drip) {
            socket->write(reply.body);
            // Closes only after the pending bytes are written.
            socket->disconnectFromHost();
            return;
        }
        // Owned by the socket, so the drip stops when the socket is deleted after disconnecting.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(20);
    }

    dev::LoopbackTls m_tls;
    QSslServer m_server;
    QMap<QString, Reply> m_replies;
};

}  // namespace zavro::testing
