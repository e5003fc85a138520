/*
 * Provides loopback servers and a small client for sending HTTP through a proxy. One server runs a
 * thread that echoes the requested path; the other runs v2ray as a child process with a generated
 * VLESS configuration. Both pick their port in start(), so the addresses built from it are
 * meaningful only after start() has succeeded. stop() ends the thread or child and releases what
 * start() acquired, and the destructors call it too. The client, httpGetViaSocks5, is independent
 * of both servers and takes whatever SOCKS port the caller names.
 */
#include "tools/loopback/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that v2ray inherits
// the environment.
extern char** environ;

namespace zavro::loopback {

namespace {

// Port 0 lets the kernel choose a free port on bind; getsockname then tells which.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an error
// return here instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Reads exactly n bytes, waiting at most 10 s for each chunk.
bool recvExact(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        ssize_t r = recv(fd, buf + got, n - got, 0);
        // A peer that closes before n bytes have arrived counts as a failure, even if part of them
        // was read.
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Readiness probe: the connection succeeds once something listens on the port, and is closed
// without sending anything.
bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Binds to port 0 just to learn a free number, then closes the socket so that another server can
// bind it. Returns 0 when no port could be had.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

LoopbackHttpEchoServer::~LoopbackHttpEchoServer() { stop(); }

// The socket already listens before the thread starts, so a client may connect as soon as this
// returns true; the kernel queues it until accept. On failure the descriptor goes back to -1 and
// no thread exists.
bool LoopbackHttpEchoServer::start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The 50 ms limit lets the loop notice stopping_ even when no client comes. Clients
            // are served one at a time on this thread.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[2048];
            // The whole buffer is searched each time because the blank line may be split across
            // two reads. A client that goes silent or closes early leaves the loop and is still
            // answered.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 5000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            std::string path = "/";
            // The path lies between the first two spaces: "GET /a HTTP/1.1" gives "/a". Without
            // two spaces it stays "/".
            if (auto sp = request.find(' '); sp != std::string::npos) {
                auto sp2 = request.find(' ', sp + 1);
                if (sp2 != std::string::npos) path = request.substr(sp + 1, sp2 - sp - 1);
            }
            ++requests_;
            const std::string body = "echo " + path;
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            close(c);
        }
    });
    return true;
}

// The thread polls listenFd_, so the descriptor is closed only after the join. A second call finds
// nothing left to do.
void LoopbackHttpEchoServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

LocalVpnServer::~LocalVpnServer() { stop(); }

bool LocalVpnServer::start(std::string* error) {
    // Each failure below goes through here, so a false return leaves neither a child process nor a
    // work directory behind. The error pointer may be null.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    char tmpl[] = "/tmp/zv-vpn-server-XXXXXX";
    if (!mkdtemp(tmpl)) return fail("mkdtemp failed");
    workDir_ = tmpl;
    // The port must be known before the configuration is written, since v2ray listens on the
    // number found there and canConnect probes the same one.
    port_ = freeLoopbackPort();
    const std::string config = workDir_ + "/server.json";
    {
        // The enclosing block closes the stream, so the configuration is flushed before v2ray is
        // started to read it.
        std::ofstream f(config);
        f << R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"vless-in","listen":"127.0.0.1","port":)"
          << port_ << R"(,"protocol":"vless","settings":{"clients":[{"id":")" << userId_
          << R"("}],"decryption":"none"},"streamSettings":{"network":"tcp","security":"none"}}],)"
          << R"("outbounds":[{"tag":"direct","protocol":"freedom"}]})";
    }
    const std::string log = workDir_ + "/server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in order in the child: stdout is opened on the log first, then stderr is
    // duplicated from it, so both end up there.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* bin = std::getenv("ZAVRO_V2RAY_BIN");
    // An empty variable counts as unset. posix_spawn does not search PATH, so a full path is
    // expected.
    const std::string binary = bin && *bin ? bin : "/usr/bin/v2ray";
    char* argv[] = {const_cast<char*>("v2ray"), const_cast<char*>("-config"),
                    const_cast<char*>(config.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so rc is used here and not errno.
    if (rc != 0) return fail("cannot start " + binary + ": " + std::strerror(rc));
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!canConnect(port_)) {
        int status = 0;
        // Checks without blocking whether the child has already exited, for instance over its
        // configuration. That call also reaps it, so pid_ is reset to keep stop() from signalling
        // a number that is no longer ours.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // The log has to be read before fail(), whose stop() deletes it.
            std::ifstream f(log);
            std::string text((std::istreambuf_iterator<char>(f)), {});
            return fail("VPN server v2ray exited: " + text);
        }
        if (std::chrono::steady_clock::now() > deadline) return fail("VPN server did not listen");
        usleep(20000);
    }
    return true;
}

// Waiting after SIGTERM reaps the child, so it no longer writes when its files are removed. rmdir
// needs an empty directory, hence the files go first. Resetting pid_ and workDir_ makes a repeated
// call do nothing.
void LocalVpnServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!workDir_.empty()) {
        std::remove((workDir_ + "/server.json").c_str());
        std::remove((workDir_ + "/server.log").c_str());
        rmdir(workDir_.c_str());
        workDir_.clear();
    }
}

// Transport, security and encryption here and in outboundJson() must match the inbound that
// start() writes; change them together.
std::string LocalVpnServer::proxyUri() const {
    return "vless://" + userId_ + "@127.0.0.1:" + std::to_string(port_) +
           "?type=tcp&security=none&encryption=none#local";
}

std::string LocalVpnServer::outboundJson() const {
    return R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
           std::to_string(port_) + R"(,"users":[{"id":")" + userId_ +
           R"(","encryption":"none","level":8}]}]},"streamSettings":{"network":"tcp","security":"none"}})";
}

// Returns the response body, or an empty string on failure. An empty body looks the same, so tell
// them apart by error, which is left untouched on success.
std::string httpGetViaSocks5(int socksPort, const std::string& host, int port,
                             const std::string& path, std::string* error) {
    auto fail = [&](int fd, const std::string& why) {
        if (fd >= 0) close(fd);
        if (error) *error = why;
        return std::string();
    };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(socksPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail(fd, "cannot reach the SOCKS port");
    char reply[512];
    // The explicit length keeps the zero byte in the string. The greeting offers one method, no
    // authentication, and the proxy must answer 05 00.
    if (!sendAll(fd, std::string("\x05\x01\x00", 3)) || !recvExact(fd, reply, 2) || reply[0] != 5 ||
        reply[1] != 0)
        return fail(fd, "SOCKS greeting refused");
    // A CONNECT with address type 3 sends the host as a name, leaving its resolution to the proxy.
    // The length takes one byte, so host may have at most 255. The port goes high byte first: 8080
    // is 1F 90.
    std::string req("\x05\x01\x00\x03", 4);
    req += char(host.size());
    req += host;
    req += char((port >> 8) & 0xFF);
    req += char(port & 0xFF);
    if (!sendAll(fd, req) || !recvExact(fd, reply, 4) || reply[1] != 0)
        return fail(fd, "SOCKS connect refused");
    // The reply still holds the bound address and a two-byte port: 4 + 2 for IPv4, 16 + 2 for
    // IPv6, or a length byte and name. They must be consumed, or they would end up in front of the
    // HTTP response.
    size_t rest = reply[3] == 1 ? 6 : reply[3] == 4 ? 18 : 0;
    if (reply[3] == 3) {
        if (!recvExact(fd, reply, 1)) return fail(fd, "SOCKS reply cut");
        rest = size_t(uint8_t(reply[0])) + 2;
    }
    if (!recvExact(fd, reply, rest)) return fail(fd, "SOCKS reply cut");
    if (!sendAll(fd,
                 "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"))
        return fail(fd, "request not sent");
    std::string response;
    char buf[4096];
    // The request asks for Connection: close, so the end of the stream marks the end of the
    // response and Content-Length is not consulted.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return fail(fd, "response timed out");
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) return fail(fd, "response failed");
        if (n == 0) break;
        response.append(buf, size_t(n));
    }
    close(fd);
    auto body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos)
        return fail(-1, "unexpected response: " + response.substr(0, 200));
    return response.substr(body + 4);
}

}  // namespace zavro::loopback
