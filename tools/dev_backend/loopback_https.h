#pragma once

// A small HTTPS/1.1 server on 127.0.0.1 for the local stack: update manifests, installers and
// pages. One thread per connection, one request per connection; handlers script each answer,
// including the awkward ones (no length, a stall mid-body, redirects).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

struct HttpsAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Without a length the body ends when the connection closes.
    bool sendLength = true;
    // Sends the headers and this many body bytes, then holds the connection open until the
    // server stops; -1: no stall.
    long stallAfter = -1;
    // The body is sent this many times over (large bodies without holding them whole).
    int repeat = 1;
    // Paces the body: pieces of chunkBytes with a pause after each (0: all at once).
    size_t chunkBytes = 0;
    int chunkDelayMs = 0;

    static HttpsAnswer ok(std::string body, std::string contentType = "application/octet-stream");
    static HttpsAnswer redirect(const std::string& location, int status = 302);
    static HttpsAnswer notFound();
};

using HttpsHandler = std::function<HttpsAnswer(const std::string& path)>;

// The reason phrase of an HTTP status line; "Status" for codes the stack never answers.
const char* httpReasonPhrase(int status);

class LoopbackHttpsServer {
public:
    // Serves with the given certificate (signed by the stack's CA) on a free loopback port.
    explicit LoopbackHttpsServer(const LoopbackTls& tls);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    int port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    // Exact path (without query) first, then the longest matching prefix, then the fallback;
    // unknown paths answer 404.
    void route(const std::string& path, HttpsHandler handler);
    void routePrefix(const std::string& prefix, HttpsHandler handler);
    void setFallback(HttpsHandler handler);
    // Paths requested so far, in order.
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(int fd);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace zavro::dev
