/*
 * Accepts loopback connections and answers each from a script, moved on by the number of bytes
 * received. The accept handler gives a connection its index, script and buffer, then calls
 * onReadable, which new data and the end of a pause call again. The busy flag keeps replies in
 * order across a pause.
 */
#include "tests/vpn_connect/scripted_socks_server.h"

#include <QTimer>

namespace zavro::testing {

ScriptedSocksServer::ScriptedSocksServer(std::vector<Script> scripts)
    : m_scripts(std::move(scripts)) {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            auto c = std::make_shared<Connection>();
            c->socket = s;
            c->index = m_connections++;
            // With two scripts, the third connection has index 2 and gets script 1.
            c->script =
                m_scripts.empty()
                    ? Script{}
                    : m_scripts[std::min<std::size_t>(std::size_t(c->index), m_scripts.size() - 1)];
            // Must come before onReadable, which finds the buffer by the connection's index.
            m_received.append(QByteArray());
            m_open.push_back(c);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
            // Data may have arrived before the signal was connected, and a step waiting for 0
            // bytes needs none.
            onReadable(c);
        }
    });
}

QByteArray ScriptedSocksServer::connectReplyDomain(const QByteArray& host) {
    // The explicit length keeps the zero bytes.
    QByteArray reply("\x05\x00\x00\x03", 4);
    reply.append(char(host.size()));
    reply.append(host);
    reply.append("\x00\x50", 2);
    return reply;
}

int ScriptedSocksServer::openSockets() const {
    int open = 0;
    for (const auto& c : m_open)
        if (c->socket->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

void ScriptedSocksServer::onReadable(const std::shared_ptr<Connection>& c) {
    m_received[c->index] += c->socket->readAll();
    if (c->busy) return;
    while (c->next < c->script.size() &&
           m_received[c->index].size() >= c->script[c->next].waitForBytes) {
        const ScriptStep step = c->script[c->next++];
        auto play = [c, step] {
            if (!step.reply.isEmpty()) c->socket->write(step.reply);
            c->socket->flush();
            if (step.close) c->socket->disconnectFromHost();
        };
        if (step.pauseMs > 0) {
            c->busy = true;
            QTimer::singleShot(step.pauseMs, this, [this, c, play] {
                play();
                c->busy = false;
                onReadable(c);
            });
            return;
        }
        play();
    }
}

}  // namespace zavro::testing
