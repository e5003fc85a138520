#pragma once

// A loopback TCP server on the test's own event loop that plays a fixed script per
// connection: wait for so many bytes, answer with these, maybe pause, maybe close.

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace zavro::testing {

struct ScriptStep {
    int waitForBytes = 0;  // total bytes received on this connection before the step runs
    QByteArray reply;
    int pauseMs = 0;  // before the reply
    bool close = false;
};

using Script = std::vector<ScriptStep>;

class ScriptedSocksServer : public QObject {
public:
    // Each new connection plays the next script; the last one repeats.
    explicit ScriptedSocksServer(std::vector<Script> scripts);
    int port() const { return int(m_server.serverPort()); }
    int connections() const { return m_connections; }
    // Everything received per connection, in order of acceptance.
    const QList<QByteArray>& received() const { return m_received; }
    // Sockets still open on the server side.
    int openSockets() const;

    // The usual answers.
    static QByteArray ok() { return QByteArray("\x05\x00", 2); }
    static QByteArray connectReplyIpv4() {
        return QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
    }
    static QByteArray connectReplyDomain(const QByteArray& host);
    // Bytes of the greeting (3) and of the CONNECT request for host.
    static int connectRequestSize(const QByteArray& host) { return 3 + 4 + 1 + host.size() + 2; }

private:
    struct Connection {
        QTcpSocket* socket;
        Script script;
        std::size_t next = 0;
        int index;
        bool busy = false;
    };
    void onReadable(const std::shared_ptr<Connection>& c);

    QTcpServer m_server;
    std::vector<Script> m_scripts;
    int m_connections = 0;
    QList<QByteArray> m_received;
    std::vector<std::shared_ptr<Connection>> m_open;
};

}  // namespace zavro::testing
