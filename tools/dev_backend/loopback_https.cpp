#include "tools/dev_backend/loopback_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace zavro::dev {

const char* httpReasonPhrase(int status) {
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
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

HttpsAnswer HttpsAnswer::ok(std::string body, std::string contentType) {
    HttpsAnswer answer;
    answer.body = std::move(body);
    answer.headers.push_back({"Content-Type", std::move(contentType)});
    return answer;
}

HttpsAnswer HttpsAnswer::redirect(const std::string& location, int status) {
    HttpsAnswer answer;
    answer.status = status;
    answer.headers.push_back({"Location", location});
    return answer;
}

HttpsAnswer HttpsAnswer::notFound() {
    HttpsAnswer answer;
    answer.status = 404;
    answer.body = "not found";
    return answer;
}

struct LoopbackHttpsServer::Impl {
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    std::map<std::string, HttpsHandler> routes;
    std::map<std::string, HttpsHandler> prefixRoutes;
    HttpsHandler fallback;
    std::vector<std::string> requests;
    std::vector<std::thread> workers;
};

namespace {

bool writeAll(SSL* ssl, const char* data, size_t size) {
    while (size > 0) {
        const int sent = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

template <class T, class F>
T* fromPem(const std::string& pem, F read) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* value = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!value) throw std::runtime_error("loopback https: bad PEM");
    return value;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const LoopbackTls& tls)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->ctx = SSL_CTX_new(TLS_server_method());
    X509* cert = fromPem<X509>(tls.serverCertPem, PEM_read_bio_X509);
    EVP_PKEY* key = fromPem<EVP_PKEY>(tls.serverKeyPem, PEM_read_bio_PrivateKey);
    SSL_CTX_use_certificate(m_impl->ctx, cert);
    SSL_CTX_use_PrivateKey(m_impl->ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    m_impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_impl->listenFd, 64) != 0)
        throw std::runtime_error("loopback https: cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_impl->acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopped.notify_all();
    ::shutdown(m_impl->listenFd, SHUT_RDWR);
    m_impl->acceptor.join();
    ::close(m_impl->listenFd);
    for (auto& worker : m_impl->workers) worker.join();
    SSL_CTX_free(m_impl->ctx);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHttpsServer::route(const std::string& path, HttpsHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[path] = std::move(handler);
}

void LoopbackHttpsServer::routePrefix(const std::string& prefix, HttpsHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->prefixRoutes[prefix] = std::move(handler);
}

void LoopbackHttpsServer::setFallback(HttpsHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->fallback = std::move(handler);
}

std::vector<std::string> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

void LoopbackHttpsServer::acceptLoop() {
    while (!m_impl->stopping) {
        pollfd pfd{m_impl->listenFd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const int fd = ::accept4(m_impl->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_impl->mutex);
        m_impl->workers.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(m_impl->ctx);
    SSL_set_fd(ssl, fd);
    // A handshake or read that never completes must not hold the server's end.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) break;
            head.append(buffer, static_cast<size_t>(got));
        }
        const auto firstSpace = head.find(' ');
        const auto secondSpace = head.find(' ', firstSpace + 1);
        if (firstSpace != std::string::npos && secondSpace != std::string::npos) {
            std::string path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);
            HttpsHandler handler;
            {
                std::lock_guard lock(m_impl->mutex);
                m_impl->requests.push_back(path);
                const auto it = m_impl->routes.find(path);
                handler = it != m_impl->routes.end() ? it->second : m_impl->fallback;
                if (it == m_impl->routes.end()) {
                    // The longest prefix sorts last among those that match.
                    for (const auto& [prefix, prefixHandler] : m_impl->prefixRoutes) {
                        if (path.rfind(prefix, 0) == 0) handler = prefixHandler;
                    }
                }
            }
            const HttpsAnswer answer = handler ? handler(path) : HttpsAnswer::notFound();
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                              httpReasonPhrase(answer.status) + "\r\nConnection: close\r\n";
            for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
            const size_t total =
                answer.body.size() * static_cast<size_t>(std::max(answer.repeat, 0));
            if (answer.sendLength) out += "Content-Length: " + std::to_string(total) + "\r\n";
            out += "\r\n";
            bool open = writeAll(ssl, out.data(), out.size());
            if (answer.stallAfter >= 0) {
                const size_t first = std::min(total, static_cast<size_t>(answer.stallAfter));
                if (open && first > 0) open = writeAll(ssl, answer.body.data(), first);
                std::unique_lock lock(m_impl->mutex);
                m_impl->stopped.wait(lock, [this] { return m_impl->stopping.load(); });
            } else {
                for (int i = 0; open && i < answer.repeat; ++i) {
                    const size_t piece = answer.chunkBytes ? answer.chunkBytes : answer.body.size();
                    for (size_t at = 0; open && at < answer.body.size(); at += piece) {
                        open = writeAll(ssl, answer.body.data() + at,
                                        std::min(piece, answer.body.size() - at));
                        if (answer.chunkDelayMs > 0 && !m_impl->stopping)
                            std::this_thread::sleep_for(
                                std::chrono::milliseconds(answer.chunkDelayMs));
                    }
                }
            }
            if (open) SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace zavro::dev
