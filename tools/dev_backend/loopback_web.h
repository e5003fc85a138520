#pragma once

// The local stack's web listeners on 127.0.0.1: a small HTTP/1.1 server (plain or TLS with the
// backend's CA) answering fixed routes, and the support chat WebSocket. Both run on a thread of
// their own, so tests can await them from their Qt loop and the demo program needs no loop.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

struct WebRoute {
    int status = 200;
    std::string body;
    // Extra header lines ("Location: /x").
    std::vector<std::string> headers;
    // Accept the request and never answer.
    bool hang = false;
};

struct WebRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-cased names
};

class LoopbackWebServer {
public:
    // TLS with this certificate when given, else plain HTTP. Listens at once on a free port.
    explicit LoopbackWebServer(std::optional<LoopbackTls> tls = std::nullopt);
    ~LoopbackWebServer();
    LoopbackWebServer(const LoopbackWebServer&) = delete;
    LoopbackWebServer& operator=(const LoopbackWebServer&) = delete;

    int port() const;
    // "127.0.0.1:<port>".
    std::string hostAndPort() const;
    // Answers for a path (query ignored); unknown paths get 404.
    void setRoute(const std::string& path, WebRoute route);
    std::vector<WebRequest> requests() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// One support chat frame exchange as the demo answers it: given the bearer token and a decoded
// client frame, the frames to send back (JSON texts). Runs on the chat server's thread.
using ChatResponder = std::function<std::vector<std::string>(const std::string& accessToken,
                                                             const std::string& frameText)>;
// Decides at the handshake whether a bearer token may open the chat.
using ChatAuthoriser = std::function<bool(const std::string& accessToken)>;

class LoopbackChatServer {
public:
    // WSS with this certificate, serving "/user-manager/support/chat/ws".
    LoopbackChatServer(LoopbackTls tls, ChatAuthoriser authorise, ChatResponder respond);
    ~LoopbackChatServer();
    LoopbackChatServer(const LoopbackChatServer&) = delete;
    LoopbackChatServer& operator=(const LoopbackChatServer&) = delete;

    int port() const;
    // "wss://127.0.0.1:<port>/user-manager/support/chat/ws".
    std::string uri() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zavro::dev
