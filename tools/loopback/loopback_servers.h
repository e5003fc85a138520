// Loopback stand-ins for the far side of a VPN connection: a v2ray VLESS server and an HTTP
// echo host. Plain C++ so that any test (Qt or not) can use them.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zavro::loopback {

// A TCP port that was free on 127.0.0.1 a moment ago.
int freeLoopbackPort();

// Answers every HTTP request with 200 and the body "echo <path>", then closes the connection.
class LoopbackHttpEchoServer {
public:
    LoopbackHttpEchoServer() = default;
    LoopbackHttpEchoServer(const LoopbackHttpEchoServer&) = delete;
    LoopbackHttpEchoServer& operator=(const LoopbackHttpEchoServer&) = delete;
    ~LoopbackHttpEchoServer();
    bool start();
    void stop();
    int port() const { return port_; }
    int requestCount() const { return requests_.load(); }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The VPN server: a second v2ray with one VLESS inbound (no encryption, plain TCP) on loopback
// and a direct outbound.
class LocalVpnServer {
public:
    LocalVpnServer() = default;
    LocalVpnServer(const LocalVpnServer&) = delete;
    LocalVpnServer& operator=(const LocalVpnServer&) = delete;
    ~LocalVpnServer();
    // Returns once the server accepts connections; false with a reason otherwise.
    bool start(std::string* error = nullptr);
    void stop();
    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& userId() const { return userId_; }
    // "vless://<id>@127.0.0.1:<port>?type=tcp&security=none&encryption=none#local"
    std::string proxyUri() const;
    // The xray outbound that reaches this server, tagged "proxy".
    std::string outboundJson() const;

private:
    int pid_ = -1;
    int port_ = 0;
    std::string userId_ = "4f7c1e2a-9b3d-4e8f-a6c5-0d1e2f3a4b5c";
    std::string workDir_;
};

// Sends "GET <path>" to host:port through a SOCKS5 proxy on 127.0.0.1:socksPort and returns
// the response body; empty with a reason in *error on failure.
std::string httpGetViaSocks5(int socksPort, const std::string& host, int port,
                             const std::string& path, std::string* error = nullptr);

}  // namespace zavro::loopback
