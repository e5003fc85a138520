#include "tools/dev_backend/payment_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <stdexcept>

#include "tools/dev_backend/demo_store.h"
#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

namespace {

constexpr size_t kMaxRequestBytes = 8 * 1024;
constexpr int kPollMs = 100;
constexpr int kClientTimeoutSeconds = 5;

// Deposit ids are the demo's own ("dep-12"); anything else is not looked up.
bool isPlainId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

std::string response(int status, const char* reason, const std::string& title) {
    const std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head><body><h1>" + title + "</h1></body></html>";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

struct PaymentPageServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context) SSL_CTX_free(context);
    }
};

PaymentPageServer::PaymentPageServer(const LoopbackTls& tls, OpenDeposit openDeposit)
    : m_tls(std::make_unique<Tls>()), m_openDeposit(std::move(openDeposit)) {
    m_tls->context = SSL_CTX_new(TLS_server_method());
    if (!m_tls->context) throw std::runtime_error("payment page: no TLS context");
    SSL_CTX_set_min_proto_version(m_tls->context, TLS1_2_VERSION);
    BIO* certBio = BIO_new_mem_buf(tls.serverCertPem.data(), int(tls.serverCertPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(tls.serverKeyPem.data(), int(tls.serverKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool loaded = cert && key && SSL_CTX_use_certificate(m_tls->context, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(m_tls->context, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) throw std::runtime_error("payment page: the certificate does not load");

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        throw std::runtime_error("payment page: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

PaymentPageServer::~PaymentPageServer() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
}

std::string PaymentPageServer::base() const {
    return "https://127.0.0.1:" + std::to_string(m_port);
}

void PaymentPageServer::serve() {
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0) continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A client that stalls must not hold the page for the others for long.
        timeval timeout{kClientTimeoutSeconds, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        answer(client);
        ::close(client);
    }
}

void PaymentPageServer::answer(int client) {
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        const int read = SSL_read(ssl, buffer, sizeof(buffer));
        if (read <= 0) break;
        request.append(buffer, size_t(read));
    }
    std::string reply;
    const std::string prefix = "GET /pay/";
    const size_t lineEnd = request.find("\r\n");
    if (lineEnd == std::string::npos || !request.starts_with(prefix)) {
        reply = response(404, "Not Found", "Not found");
    } else {
        const std::string line = request.substr(0, lineEnd);
        const size_t idEnd = line.find(' ', prefix.size());
        const std::string id =
            idEnd == std::string::npos ? "" : line.substr(prefix.size(), idEnd - prefix.size());
        if (isPlainId(id) && m_openDeposit(id)) {
            reply = response(200, "OK", "Payment received");
        } else {
            reply = response(404, "Not Found", "Unknown payment");
        }
    }
    SSL_write(ssl, reply.data(), int(reply.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

void installDemoPaymentPage(DevBackend& backend, const std::shared_ptr<DemoStore>& store) {
    // The server must not keep the store alive: the store owns the server.
    std::weak_ptr<DemoStore> weak = store;
    auto server = std::make_shared<PaymentPageServer>(backend.tls(), [weak](const std::string& id) {
        auto owner = weak.lock();
        if (!owner) return false;
        std::lock_guard lock(owner->mutex);
        owner->payDeposit(id);
        for (const auto& [userId, user] : owner->users) {
            for (const DemoDeposit& deposit : user.deposits) {
                if (deposit.depositId == id) return true;
            }
        }
        return false;
    });
    std::lock_guard lock(store->mutex);
    store->paymentPageBase = server->base();
    store->keepAlive = std::move(server);
}

}  // namespace zavro::dev
