/*
 * Serves scripted answers over HTTP/1.1 on a loopback port, with TLS when given a certificate and
 * plain otherwise. An acceptor thread hands each connection to a worker thread of its own, which
 * reads one request head, records it, looks up a handler and writes the answer before closing.
 * Answers can be slowed down, cut short or withheld to imitate a bad server. The mutex guards
 * routes, recorded requests and open descriptors, and the destructor uses those descriptors to
 * wake workers that are blocked on a client.
 */
#include "tools/dev_backend/loopback_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zavro::dev {

HttpsAnswer HttpsAnswer::ok(std::string body, std::string contentType) {
    HttpsAnswer answer;
    answer.body = std::move(body);
    answer.headers.push_back({"Content-Type", std::move(contentType)});
    return answer;
}

HttpsAnswer HttpsAnswer::text(int status, std::string body) {
    HttpsAnswer answer = ok(std::move(body), "text/plain; charset=utf-8");
    answer.status = status;
    return answer;
}

HttpsAnswer HttpsAnswer::redirect(const std::string& location, int status) {
    HttpsAnswer answer;
    answer.status = status;
    answer.headers.push_back({"Location", location});
    return answer;
}

HttpsAnswer HttpsAnswer::notFound() { return text(404, "not found"); }

struct LoopbackHttpsServer::Impl {
    SSL_CTX* ctx = nullptr;  // none: plain HTTP
    int listenFd = -1;
    // Atomic because the accept loop and the chunk delay read it without the mutex.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    std::map<std::string, HttpsHandler> routes;
    std::map<std::string, HttpsRequestHandler> prefixes;
    HttpsHandler fallback;
    std::vector<HttpsRequest> requests;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> workers;
    // Connections still being served, so a stop can wake their blocked reads.
    std::set<int> open;
};

namespace {

// Tested before each read of up to 4096 bytes, so a head can end slightly above this.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Limits each single receive, not the connection as a whole.
constexpr int kClientTimeoutSeconds = 5;

// Codes not listed get a filler word; clients go by the number.
const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// One accepted connection, over TLS or plain.
class Connection {
public:
    // Does not own the descriptor: SSL_set_fd leaves closing it to the caller, here serve.
    Connection(SSL_CTX* ctx, int fd) : m_fd(fd) {
        if (!ctx) return;
        m_ssl = SSL_new(ctx);
        SSL_set_fd(m_ssl, fd);
    }
    ~Connection() {
        if (m_ssl) SSL_free(m_ssl);
        // OpenSSL keeps its errors in a queue per thread; emptying it stops a failed handshake
        // from colouring later calls on this thread.
        ERR_clear_error();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the TLS handshake; a plain connection is ready at once.
    bool open() { return !m_ssl || SSL_accept(m_ssl) == 1; }
    int read(char* buffer, int size) {
        return m_ssl ? SSL_read(m_ssl, buffer, size)
                     : static_cast<int>(::recv(m_fd, buffer, static_cast<size_t>(size), 0));
    }
    // Repeats until everything is sent, since one call may take only part of the data. Pieces are
    // capped at 1 MiB, which also keeps the length within the int SSL_write takes.
    bool write(const char* data, size_t size) {
        while (size > 0) {
            const int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
            const int sent = m_ssl ? SSL_write(m_ssl, data, piece)
                                   : static_cast<int>(::send(m_fd, data, static_cast<size_t>(piece),
                                                             MSG_NOSIGNAL));
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }
    void close() {
        // Sends the TLS closing alert, by which a client can tell a finished answer from a broken
        // connection.
        if (m_ssl) SSL_shutdown(m_ssl);
    }

private:
    int m_fd;
    SSL* m_ssl = nullptr;
};

template <class T, class F>
T* fromPem(const std::string& pem, F read) {
    // The BIO reads straight from `pem` without copying, so it is freed before the string can go
    // away. The caller owns the returned object.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* value = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!value) throw std::runtime_error("loopback https: bad PEM");
    return value;
}

// Needs a first line with two spaces before its line end; otherwise there is no request. For "GET
// /a?x=1 HTTP/1.1" the method is GET, the target /a?x=1 and the path /a.
std::optional<HttpsRequest> parseHead(const std::string& head) {
    const auto lineEnd = head.find("\r\n");
    const auto firstSpace = head.find(' ');
    // Without any space, firstSpace + 1 wraps round to 0 and this search finds nothing either, so
    // the check below covers both cases.
    const auto secondSpace = head.find(' ', firstSpace + 1);
    if (lineEnd == std::string::npos || secondSpace == std::string::npos || secondSpace > lineEnd)
        return std::nullopt;
    HttpsRequest request;
    request.method = head.substr(0, firstSpace);
    request.target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    for (auto at = lineEnd + 2; at < head.size();) {
        const auto end = std::min(head.find("\r\n", at), head.size());
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        const auto colon = line.find(':');
        // Skips lines without a colon, among them the empty line that ends the head.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto valueStart = line.find_first_not_of(' ', colon + 1);
        // Names are stored in lower case, so lookups must use lower case too. A repeated header
        // keeps its last value, and one with nothing after the colon becomes an empty string.
        request.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    return request;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const LoopbackTls& tls)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->ctx = SSL_CTX_new(TLS_server_method());
    if (!m_impl->ctx) throw std::runtime_error("loopback https: no TLS context");
    SSL_CTX_set_min_proto_version(m_impl->ctx, TLS1_2_VERSION);
    X509* cert = fromPem<X509>(tls.serverCertPem, PEM_read_bio_X509);
    EVP_PKEY* key = fromPem<EVP_PKEY>(tls.serverKeyPem, PEM_read_bio_PrivateKey);
    // The certificate goes first so that OpenSSL can reject a key that does not belong to it.
    const bool loaded = SSL_CTX_use_certificate(m_impl->ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(m_impl->ctx, key) == 1;
    // The context holds references of its own, so both are released here whether or not loading
    // worked.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        SSL_CTX_free(m_impl->ctx);
        throw std::runtime_error("loopback https: the certificate does not load");
    }
    start();
}

LoopbackHttpsServer::LoopbackHttpsServer() : m_impl(std::make_unique<Impl>()) { start(); }

void LoopbackHttpsServer::start() {
    m_impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back into `address`.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_impl->listenFd < 0 ||
        ::bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_impl->listenFd, 64) != 0 ||
        ::getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws gets no destructor call, so the socket and the context are
        // released by hand.
        if (m_impl->listenFd >= 0) ::close(m_impl->listenFd);
        if (m_impl->ctx) SSL_CTX_free(m_impl->ctx);
        throw std::runtime_error("loopback https: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_impl->acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters: set the flag and wake the blocked workers, join the acceptor so that no new
// worker can appear, then join the workers, and free the context they use last.
LoopbackHttpsServer::~LoopbackHttpsServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        // Set under the mutex so that a worker about to wait for the stop cannot miss the
        // notification.
        m_impl->stopping = true;
        for (const int fd : m_impl->open) ::shutdown(fd, SHUT_RDWR);
    }
    m_impl->stopped.notify_all();
    ::shutdown(m_impl->listenFd, SHUT_RDWR);
    // The listening descriptor is closed only after this, so the loop never polls a number the
    // system has given to something else.
    m_impl->acceptor.join();
    ::close(m_impl->listenFd);
    for (auto& worker : m_impl->workers) worker.join();
    if (m_impl->ctx) SSL_CTX_free(m_impl->ctx);
}

std::string LoopbackHttpsServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
    // The path is appended as it is and has to bring its leading slash.
    return (m_impl->ctx ? "https://" : "http://") + hostAndPort() + path;
}

void LoopbackHttpsServer::route(const std::string& path, HttpsHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    // A second route for the same path replaces the first, also while the server is running.
    m_impl->routes[path] = std::move(handler);
}

void LoopbackHttpsServer::route(const std::string& path, HttpsAnswer answer) {
    // The answer is stored once and copied for each request.
    route(path, [answer = std::move(answer)](const std::string&) { return answer; });
}

void LoopbackHttpsServer::routePrefix(const std::string& prefix, HttpsHandler handler) {
    routePrefix(prefix, [handler = std::move(handler)](const HttpsRequest& request) {
        return handler(request.path);
    });
}

void LoopbackHttpsServer::routePrefix(const std::string& prefix, HttpsRequestHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->prefixes[prefix] = std::move(handler);
}

void LoopbackHttpsServer::setFallback(HttpsHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->fallback = std::move(handler);
}

std::vector<HttpsRequest> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

// Expects the caller to hold the mutex, and returns a copy that stays usable after the lock is
// released, even if the route is replaced. An exact path wins over a prefix, and a prefix over the
// fallback.
HttpsRequestHandler LoopbackHttpsServer::handlerFor(const std::string& path) const {
    auto byPath = [](HttpsHandler handler) -> HttpsRequestHandler {
        // Wrapping an empty handler would yield one that looks callable and throws; passing the
        // emptiness on lets serve answer 404.
        if (!handler) return {};
        return [handler = std::move(handler)](const HttpsRequest& request) {
            return handler(request.path);
        };
    };
    if (const auto it = m_impl->routes.find(path); it != m_impl->routes.end())
        return byPath(it->second);
    // The map is ordered, so of the prefixes matching, the last one is the longest.
    const HttpsRequestHandler* best = nullptr;
    // With the prefixes /a/ and /a/b/, the path /a/b/c matches both, and /a/b/ comes later in the
    // order and replaces /a/.
    for (const auto& [prefix, handler] : m_impl->prefixes) {
        if (path.starts_with(prefix)) best = &handler;
    }
    return best ? *best : byPath(m_impl->fallback);
}

void LoopbackHttpsServer::acceptLoop() {
    while (!m_impl->stopping) {
        pollfd pfd{m_impl->listenFd, POLLIN, 0};
        // The 100 ms limit means the stop flag is looked at regularly even when no client
        // connects.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const int fd = ::accept4(m_impl->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_impl->mutex);
        // Checked again under the lock: a connection is either in `open` before the destructor
        // goes through it, or closed here.
        if (m_impl->stopping) {
            ::close(fd);
            break;
        }
        m_impl->open.insert(fd);
        m_impl->workers.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles one request per connection and always announces that it will close. A head that cannot
// be parsed, or a failed handshake, gets no answer at all.
void LoopbackHttpsServer::serve(int fd) {
    // A handshake or read that never completes must not hold the server's end.
    timeval timeout{kClientTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Parks the worker until the server stops, which is how an answer that hangs or stalls keeps
    // its connection open.
    auto waitForStop = [this] {
        std::unique_lock lock(m_impl->mutex);
        m_impl->stopped.wait(lock, [this] { return m_impl->stopping.load(); });
    };
    {
        // The inner scope frees the TLS state before the descriptor is closed below.
        Connection connection(m_impl->ctx, fd);
        std::string head;
        if (connection.open()) {
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
                const int got = connection.read(buffer, sizeof buffer);
                // End of stream, an error and the receive timeout all end the reading; what came
                // in so far is still tried as a head.
                if (got <= 0) break;
                head.append(buffer, static_cast<size_t>(got));
            }
        }
        if (auto request = parseHead(head)) {
            HttpsRequestHandler handler;
            {
                std::lock_guard lock(m_impl->mutex);
                // Recorded before the handler runs, so a request shows up in requests() even while
                // its answer is being held back.
                m_impl->requests.push_back(*request);
                handler = handlerFor(request->path);
            }
            // Runs without the lock, so a handler may add routes or read the requests, and a slow
            // one does not block other connections.
            const HttpsAnswer answer = handler ? handler(*request) : HttpsAnswer::notFound();
            // A HEAD request gets the same headers as a GET, including the full length, but no
            // body.
            const bool withBody = request->method != "HEAD";
            if (answer.hang) {
                waitForStop();
            } else {
                std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                  reasonOf(answer.status) + "\r\nConnection: close\r\n";
                for (const auto& [name, value] : answer.headers)
                    out += name + ": " + value + "\r\n";
                // A repeated body is counted in full: 1 MiB sent three times is announced as
                // 3145728 bytes. A negative repeat counts as zero.
                const size_t total =
                    answer.body.size() * static_cast<size_t>(std::max(answer.repeat, 0));
                if (answer.sendLength) out += "Content-Length: " + std::to_string(total) + "\r\n";
                out += "\r\n";
                bool open = connection.write(out.data(), out.size());
                if (answer.stallAfter >= 0) {
                    const size_t first = std::min(total, static_cast<size_t>(answer.stallAfter));
                    if (open && withBody && first > 0)
                        open = connection.write(answer.body.data(), first);
                    waitForStop();
                } else if (withBody) {
                    // Without a chunk size the body goes out in one piece. With 65536, a body of
                    // 150000 bytes is sent as 65536, 65536 and 18928. An empty body makes this 0,
                    // but the inner loop then never runs.
                    const size_t piece = answer.chunkBytes ? answer.chunkBytes : answer.body.size();
                    for (int i = 0; open && i < answer.repeat; ++i) {
                        for (size_t at = 0; open && at < answer.body.size(); at += piece) {
                            open = connection.write(answer.body.data() + at,
                                                    std::min(piece, answer.body.size() - at));
                            // Once the server is stopping the pauses are skipped, so a slow
                            // download holds up the destructor for at most the pause in progress.
                            if (answer.chunkDelayMs > 0 && !m_impl->stopping)
                                std::this_thread::sleep_for(
                                    std::chrono::milliseconds(answer.chunkDelayMs));
                        }
                    }
                }
                // Skipped after a failed write, since OpenSSL does not allow a shutdown on a
                // connection that has broken.
                if (open) connection.close();
            }
        }
    }
    // Removing and closing under one lock keeps the destructor from shutting down a number that
    // has already been reused.
    std::lock_guard lock(m_impl->mutex);
    m_impl->open.erase(fd);
    ::close(fd);
}

}  // namespace zavro::dev
