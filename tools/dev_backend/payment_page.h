#pragma once

// The demo's payment pages: a small HTTPS server on 127.0.0.1 (an ephemeral port) with the local
// stack's certificate. GET /pay/<depositId> pays that deposit; the page says how it went.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zavro::dev {

struct LoopbackTls;

class PaymentPageServer {
public:
    // Answers whether the deposit exists (paying it, when it is still pending).
    using OpenDeposit = std::function<bool(const std::string& depositId)>;

    // Throws std::runtime_error when the certificate or the socket cannot be set up.
    PaymentPageServer(const LoopbackTls& tls, OpenDeposit openDeposit);
    ~PaymentPageServer();
    PaymentPageServer(const PaymentPageServer&) = delete;
    PaymentPageServer& operator=(const PaymentPageServer&) = delete;

    int port() const { return m_port; }
    // "https://127.0.0.1:<port>"
    std::string base() const;

private:
    struct Tls;
    void serve();
    void answer(int client);

    std::unique_ptr<Tls> m_tls;
    OpenDeposit m_openDeposit;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace zavro::dev
