#pragma once

// The local stack's small HTTP/1.1 server on 127.0.0.1: update manifests, installers, payment
// pages, the echo host and whatever a test scripts. TLS with the stack's certificate, or plain
// HTTP for tests. One thread per connection, one request per connection; handlers script each
// answer, including the awkward ones (no length, a stall mid-body, no answer at all, redirects).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

struct HttpsRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::string path;                            // the target without its query
    std::map<std::string, std::string> headers;  // lower-cased names
};

struct HttpsAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Without a length the body ends when the connection closes.
    bool sendLength = true;
    // Reads the request and never answers until the server stops.
    bool hang = false;
    // Sends the headers and this many body bytes, then holds the connection open until the
    // server stops; -1: no stall.
    long stallAfter = -1;
    // The body is sent this many times over (large bodies without holding them whole).
    int repeat = 1;
    // Paces the body: pieces of chunkBytes with a pause after each (0: all at once).
    size_t chunkBytes = 0;
    int chunkDelayMs = 0;

    static HttpsAnswer ok(std::string body, std::string contentType = "application/octet-stream");
    static HttpsAnswer text(int status, std::string body);
    static HttpsAnswer redirect(const std::string& location, int status = 302);
    static HttpsAnswer notFound();
};

using HttpsHandler = std::function<HttpsAnswer(const std::string& path)>;
// For routes whose answer depends on more than the path (the method, the query, headers).
using HttpsRequestHandler = std::function<HttpsAnswer(const HttpsRequest& request)>;

class LoopbackHttpsServer {
public:
    // HTTPS with the given certificate (signed by the stack's CA) on a free loopback port.
    explicit LoopbackHttpsServer(const LoopbackTls& tls);
    // Plain HTTP, for tests of clients that must also reach http:// addresses.
    LoopbackHttpsServer();
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    int port() const { return m_port; }
    // "127.0.0.1:<port>".
    std::string hostAndPort() const;
    // "https://127.0.0.1:<port>" (or "http://") followed by `path`.
    std::string url(const std::string& path) const;

    // Exact path (without query) first, then the longest matching prefix, then the fallback;
    // anything else answers 404. A HEAD request gets the headers only.
    void route(const std::string& path, HttpsHandler handler);
    void route(const std::string& path, HttpsAnswer answer);
    void routePrefix(const std::string& prefix, HttpsHandler handler);
    void routePrefix(const std::string& prefix, HttpsRequestHandler handler);
    void setFallback(HttpsHandler handler);
    // Requests so far, in order.
    std::vector<HttpsRequest> requests() const;

private:
    void start();
    void acceptLoop();
    void serve(int fd);
    HttpsRequestHandler handlerFor(const std::string& path) const;

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace zavro::dev
