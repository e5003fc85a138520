#pragma once

// The local stack's support chat WebSocket on 127.0.0.1 (TLS with the backend's CA). It runs on a
// thread of its own, so tests can await it from their Qt loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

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
