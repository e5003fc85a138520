#pragma once

// The local backend: the four gRPC services over TLS on 127.0.0.1 with a CA of its own.
// Tests script answers per method and read back every call; the demo mode (scripts/run)
// answers from a small in-memory account store.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "tools/dev_backend/demo_update.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

struct LoopbackTls;

// One call as the server saw it.
struct RecordedCall {
    std::string path;
    std::string requestBytes;
    // The request decoded as the RPC's request type; null for an unknown path or bad bytes.
    std::shared_ptr<const google::protobuf::Message> request;
    std::vector<std::pair<std::string, std::string>> metadata;
    // Time left until the call's deadline when it arrived; none when the call had no deadline.
    std::optional<std::chrono::milliseconds> deadline;
    // When the server read the request.
    std::chrono::steady_clock::time_point arrivedAt;
    // The client's address as gRPC names it ("ipv4:127.0.0.1:50123").
    std::string peer;

    // First value of a header, or none.
    std::optional<std::string> header(std::string_view name) const;
    template <class T>
    const T& requestAs() const {
        return dynamic_cast<const T&>(*request);
    }
};

// Holds scripted answers back until the test releases it.
class Gate {
public:
    virtual ~Gate() = default;
    virtual void release() = 0;
};

// What the server does with one call: the messages it sends (raw bytes, in order), then the
// status it ends with, optionally after a delay or once a gate is released.
struct Answer {
    std::vector<std::string> messages;
    int code = 0;
    std::string statusMessage;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Gate> gate;

    // OK with `response` as the one message.
    static Answer message(const google::protobuf::Message& response);
    // A non-OK status and no message.
    static Answer error(int code, std::string statusMessage);
    // Any bytes: malformed messages, several messages or none, then the given status.
    static Answer raw(std::vector<std::string> messages, int code = 0,
                      std::string statusMessage = {});

    Answer&& after(std::chrono::milliseconds wait) &&;
    Answer&& heldBy(std::shared_ptr<Gate> holder) &&;
};

using Handler = std::function<Answer(const RecordedCall&)>;

// The demo's Telegram challenge, once its delay is over: confirmed by the demo's Telegram user,
// or ended as expired, consumed (by another exchange) or cancelled.
enum class DemoTelegramOutcome { confirm, expire, consume, cancel };
// "confirm", "expire", "consume" or "cancel"; none for anything else.
std::optional<DemoTelegramOutcome> demoTelegramOutcomeFrom(std::string_view name);

struct DevBackendOptions {
    int port = 0;  // 0: any free port
    bool demo = false;
    // The demo's exit server: the VLESS server its route links point at (port 0: none).
    std::string exitHost = "127.0.0.1";
    int exitPort = 0;
    std::string exitUserId = "4f7c1e2a-9b3d-4e8f-a6c5-0d1e2f3a4b5c";
    std::string caCommonName = "Zavro dev backend CA";
    // The demo's version policy and update (demo only).
    DemoUpdateSettings update{};
    // The demo confirms each Telegram challenge itself this long after creating it.
    std::chrono::milliseconds telegramConfirmDelay{3000};
    // What happens to each Telegram challenge at that time instead, to show how a challenge ends.
    DemoTelegramOutcome telegramOutcome = DemoTelegramOutcome::confirm;
};

class DevBackend {
public:
    // Makes the CA and the server certificate and starts listening on 127.0.0.1.
    explicit DevBackend(DevBackendOptions options = {});
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    int port() const;
    // The demo's HTTPS listener (same CA); null outside the demo.
    LoopbackHttpsServer* https() const { return m_https.get(); }
    // PEM of the CA that signed the server certificate.
    const std::string& caPem() const;
    // The CA and the server certificate for loopback, for other listeners of the stack.
    const LoopbackTls& tls() const;
    bool writeCaFile(const std::string& path) const;

    // Answers in the order queued, one per call of `path`, before any handler.
    void enqueue(std::string_view path, Answer answer);
    // Answers every call of `path` for which nothing is queued.
    void setHandler(std::string_view path, Handler handler);
    std::shared_ptr<Gate> newGate();

    // Demo only: ends every session of the account with that address (see DemoControl); false
    // when there is no such account or no demo.
    bool revokeDemoSessions(const std::string& email);
    // Named addresses the demo publishes for its clients ("echo host", "support chat").
    void publish(const std::string& name, const std::string& value);
    std::optional<std::string> published(const std::string& name) const;
    // Keeps an object alive as long as the backend (the demo's listeners).
    void keepAlive(std::shared_ptr<void> object);

    std::vector<RecordedCall> calls() const;
    std::vector<RecordedCall> calls(std::string_view path) const;
    // Waits until at least `count` calls have arrived; false on timeout. It blocks the thread:
    // for calls made from this thread's Qt loop, spin the loop instead (QTest::qWaitFor).
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout) const;
    void clearCalls();

private:
    friend class ServerCall;
    class Impl;
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<LoopbackHttpsServer> m_https;
    std::function<bool(const std::string&)> m_revokeDemoSessions;
};

}  // namespace zavro::dev
