/*
 * Runs a TLS gRPC server that accepts any method name, records what arrives and replies with
 * scripted answers. A ServerCall reads one request, hands it to Impl to be recorded and matched
 * with an answer, then writes the messages one after another and finishes with the status. Answers
 * with a delay or a gate go through a scheduler thread first. One mutex guards the recorded calls
 * and the scripts, another the waiting answers, and a third the published values, so a handler can
 * use the backend while it runs. In demo mode the constructor also starts the HTTPS listener and
 * installs the demo's handlers.
 */
#include "tools/dev_backend/dev_backend.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_apple.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/loopback_tls.h"

namespace zavro::dev {

using Clock = std::chrono::steady_clock;

// The comparison is exact and gRPC delivers metadata keys in lower case, so a name written with
// capitals finds nothing.
std::optional<std::string> RecordedCall::header(std::string_view name) const {
    for (const auto& [key, value] : metadata) {
        if (key == name) return value;
    }
    return std::nullopt;
}

Answer Answer::message(const google::protobuf::Message& response) {
    return raw({response.SerializeAsString()});
}

Answer Answer::error(int code, std::string statusMessage) {
    return raw({}, code, std::move(statusMessage));
}

Answer Answer::raw(std::vector<std::string> messages, int code, std::string statusMessage) {
    Answer a;
    a.messages = std::move(messages);
    a.code = code;
    a.statusMessage = std::move(statusMessage);
    return a;
}

// Callable on a temporary, so that it chains onto a factory, as in Answer::message(r).after(50ms).
// Combined with heldBy, both conditions must be met before the answer goes out.
Answer&& Answer::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

Answer&& Answer::heldBy(std::shared_ptr<Gate> holder) && {
    gate = std::move(holder);
    return std::move(*this);
}

namespace {

// The lock and wake-up shared by the delay scheduler and its gates.
struct SchedulerCore {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

// Shares ownership of the core, so releasing a gate after its backend is gone still locks a live
// mutex. A gate stays released: answers that are held by it later are not held back.
class GateImpl final : public Gate {
public:
    explicit GateImpl(std::shared_ptr<SchedulerCore> core) : m_core(std::move(core)) {}
    void release() override {
        std::lock_guard lock(m_core->mutex);
        m_released = true;
        // Wakes the scheduler, which sets no timer for an answer behind a closed gate and would
        // otherwise sleep on.
        m_core->wake.notify_all();
    }
    // Under the core's lock.
    bool released() const { return m_released; }

private:
    std::shared_ptr<SchedulerCore> m_core;
    bool m_released = false;
};

// A request may arrive in several slices; this joins them into one string, or gives an empty one
// when that fails.
std::string bytesOf(const grpc::ByteBuffer& buffer) {
    grpc::Slice slice;
    if (!buffer.DumpToSingleSlice(&slice).ok()) return {};
    return std::string(reinterpret_cast<const char*>(slice.begin()), slice.size());
}

}  // namespace

class ServerCall;

// The service and the owner of the server in one object. `mutex` guards recorded, queued and
// handlers, while `pending` belongs to the core's mutex, which the gates also use.
class DevBackend::Impl final : public grpc::CallbackGenericService {
public:
    explicit Impl(const DevBackendOptions& options);
    ~Impl() override;

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;

    // Records the call and decides its answer (called on a gRPC thread).
    Answer arrived(RecordedCall call);
    void schedule(ServerCall* call, Answer answer);

    LoopbackTls tls;
    mutable std::mutex publishedMutex;
    std::map<std::string, std::string> publishedValues;
    // The demo's listeners, for the backend's lifetime.
    std::vector<std::shared_ptr<void>> kept;
    int port = 0;
    std::unique_ptr<grpc::Server> server;

    mutable std::mutex mutex;
    mutable std::condition_variable callsChanged;
    std::vector<RecordedCall> recorded;
    // Per path, oldest first; an entry stays in the map with an empty queue once its answers are
    // used up.
    std::map<std::string, std::deque<Answer>, std::less<>> queued;
    std::map<std::string, dev::Handler, std::less<>> handlers;

    std::shared_ptr<SchedulerCore> core = std::make_shared<SchedulerCore>();
    struct Pending {
        ServerCall* call;
        Answer answer;
        // Earliest time to send, fixed when the answer is scheduled, not when its gate opens.
        Clock::time_point due;
    };
    std::list<Pending> pending;  // under core->mutex
    std::thread scheduler;

private:
    void runScheduler();
};

// One call on the server: read the request, then send the chosen answer.
class ServerCall final : public grpc::ServerGenericBidiReactor {
public:
    // Starting the read here sets the call going; the rest is driven by the callbacks below.
    ServerCall(DevBackend::Impl* backend, grpc::GenericCallbackServerContext* ctx)
        : m_backend(backend), m_ctx(ctx) {
        const auto deadline = ctx->deadline();
        // gRPC reports a call without a deadline as the largest time point, which must not reach
        // the subtraction; m_deadline then stays empty.
        if (deadline != std::chrono::system_clock::time_point::max()) {
            m_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::system_clock::now());
        }
        StartRead(&m_in);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // The client closed its side without sending a message. Such a call is ended here and
            // does not appear among the recorded ones.
            send(Answer::error(grpc::StatusCode::INTERNAL, "dev_backend: no request message"));
            return;
        }
        RecordedCall call;
        call.path = m_ctx->method();
        call.requestBytes = bytesOf(m_in);
        call.deadline = m_deadline;
        call.peer = m_ctx->peer();
        call.arrivedAt = Clock::now();
        for (const auto& [key, value] : m_ctx->client_metadata()) {
            call.metadata.emplace_back(std::string(key.data(), key.size()),
                                       std::string(value.data(), value.size()));
        }
        Answer answer = m_backend->arrived(std::move(call));
        // From schedule on, the scheduler thread or the backend's destructor may send, and the
        // call can finish and delete itself, so nothing here touches it afterwards.
        if (answer.delay.count() > 0 || answer.gate) {
            m_backend->schedule(this, std::move(answer));
        } else {
            send(std::move(answer));
        }
    }

    // To be called once per call, from the gRPC callback or from the scheduler. With two messages
    // the path is write, OnWriteDone, write, OnWriteDone, Finish; with none it goes straight to
    // Finish.
    void send(Answer answer) {
        m_answer = std::move(answer);
        m_next = 0;
        writeNext();
    }

    void OnWriteDone(bool ok) override {
        if (!ok) {
            Finish(grpc::Status(grpc::StatusCode::CANCELLED, "client went away"));
            return;
        }
        writeNext();
    }

    // The last callback gRPC makes on a reactor, so the object created in CreateReactor is
    // released here.
    void OnDone() override { delete this; }

private:
    void writeNext() {
        if (m_next < m_answer.messages.size()) {
            const std::string& bytes = m_answer.messages[m_next++];
            grpc::Slice slice(bytes);
            // The buffer is a member because it must stay valid until OnWriteDone, and one write
            // may be under way at a time.
            m_out = grpc::ByteBuffer(&slice, 1);
            StartWrite(&m_out);
            return;
        }
        Finish(grpc::Status(static_cast<grpc::StatusCode>(m_answer.code), m_answer.statusMessage));
    }

    DevBackend::Impl* m_backend;
    grpc::GenericCallbackServerContext* m_ctx;
    std::optional<std::chrono::milliseconds> m_deadline;
    grpc::ByteBuffer m_in;
    grpc::ByteBuffer m_out;
    Answer m_answer;
    size_t m_next = 0;
};

DevBackend::Impl::Impl(const DevBackendOptions& options)
    : tls(makeLoopbackTls(options.caCommonName)) {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({tls.serverKeyPem, tls.serverCertPem});
    grpc::ServerBuilder builder;
    // gRPC stores the port it bound in `port`, which is how a requested port of 0 becomes a real
    // one. It stays 0 when binding fails.
    builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port),
                             grpc::SslServerCredentials(ssl), &port);
    builder.RegisterCallbackGenericService(this);
    server = builder.BuildAndStart();
    if (!server || port == 0) throw std::runtime_error("dev_backend: cannot listen on 127.0.0.1");
    // Started last, since the checks above may throw and destroying a joinable thread would end
    // the program.
    scheduler = std::thread([this] { runScheduler(); });
}

// Stops the scheduler first, then answers the calls it still held, then shuts the server down.
// Unanswered calls would otherwise keep the shutdown waiting until its two-second limit, after
// which gRPC cancels what is left.
DevBackend::Impl::~Impl() {
    std::list<Pending> left;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        // Taken under the same lock that sets `stopping`, so a call is either in this list or
        // turned away by schedule.
        left.swap(pending);
        core->wake.notify_all();
    }
    scheduler.join();
    for (Pending& p : left) {
        p.call->send(Answer::error(grpc::StatusCode::UNAVAILABLE, "dev_backend stopped"));
    }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server->Wait();
}

grpc::ServerGenericBidiReactor* DevBackend::Impl::CreateReactor(
    grpc::GenericCallbackServerContext* ctx) {
    return new ServerCall(this, ctx);
}

// Picks the answer in a fixed order: the oldest queued one, then UNIMPLEMENTED for a path missing
// from the catalogue, then the handler, then UNIMPLEMENTED again. A queued answer therefore works
// for an unknown path, but a handler set for one is not called.
Answer DevBackend::Impl::arrived(RecordedCall call) {
    const RpcDescriptor* rpc = findRpcByPath(call.path);
    if (rpc) {
        std::shared_ptr<google::protobuf::Message> request(rpc->requestPrototype->New());
        // Bytes that do not parse leave `request` null; the call is still recorded and answered,
        // with the raw bytes kept.
        if (request->ParseFromString(call.requestBytes)) call.request = std::move(request);
    }
    dev::Handler handler;
    std::optional<Answer> answer;
    // One copy goes into the record and one to the handler, which runs after the lock is gone;
    // both share the decoded request.
    RecordedCall copy = call;
    {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(call));
        callsChanged.notify_all();
        auto q = queued.find(copy.path);
        if (q != queued.end() && !q->second.empty()) {
            answer = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto h = handlers.find(copy.path); h != handlers.end()) {
            handler = h->second;
        }
    }
    if (answer) return std::move(*answer);
    if (!rpc) return Answer::error(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + copy.path);
    // Called without the lock, because the mutex is not recursive and a handler may itself call
    // setHandler, enqueue or calls.
    if (handler) return handler(copy);
    return Answer::error(grpc::StatusCode::UNIMPLEMENTED,
                         "dev_backend: nothing scripted for " + copy.path);
}

void DevBackend::Impl::schedule(ServerCall* call, Answer answer) {
    std::lock_guard lock(core->mutex);
    // Once stopping, the scheduler no longer looks at the list, so an answer added now would never
    // be sent.
    if (core->stopping) {
        call->send(Answer::error(grpc::StatusCode::UNAVAILABLE, "dev_backend stopped"));
        return;
    }
    const auto due = Clock::now() + answer.delay;
    pending.push_back(Pending{call, std::move(answer), due});
    core->wake.notify_all();
}

// Each pass collects the answers that are ready, sends them, and otherwise sleeps until the
// nearest due time or a wake-up. With a delay of 100 ms, a gate released at 50 ms lets the answer
// out at 100 ms, and one released at 300 ms at 300 ms.
void DevBackend::Impl::runScheduler() {
    std::unique_lock lock(core->mutex);
    while (!core->stopping) {
        std::vector<Pending> ready;
        std::optional<Clock::time_point> nextDue;
        const auto now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            // The cast relies on gates coming from this backend's newGate, whose released flag is
            // guarded by the lock held here. Another subclass of Gate must not be put into an
            // Answer.
            const auto* gate = static_cast<const GateImpl*>(it->answer.gate.get());
            if (gate && !gate->released()) {
                ++it;
            } else if (it->due <= now) {
                ready.push_back(std::move(*it));
                it = pending.erase(it);
            } else {
                // Only answers whose gate is open or absent set the timer; a closed gate announces
                // itself through release.
                if (!nextDue || it->due < *nextDue) nextDue = it->due;
                ++it;
            }
        }
        if (!ready.empty()) {
            // Sending happens without the lock so that calls arriving meanwhile can be scheduled.
            // The list may have changed by then, hence a fresh pass instead of a wait.
            lock.unlock();
            for (Pending& p : ready) p.call->send(std::move(p.answer));
            lock.lock();
            continue;
        }
        if (nextDue) {
            core->wake.wait_until(lock, *nextDue);
        } else {
            core->wake.wait(lock);
        }
    }
}

// The HTTPS listener borrows the gRPC server's certificate, so a client that trusts the one CA
// reaches both.
DevBackend::DevBackend(DevBackendOptions options) : m_impl(std::make_unique<Impl>(options)) {
    if (options.demo) {
        // Before the demo: its payment pages and echo host are routes of this listener.
        m_https = std::make_unique<LoopbackHttpsServer>(m_impl->tls);
        m_revokeDemoSessions =
            installDemo(*this, {options.exitHost, options.exitPort, options.exitUserId},
                        options.telegramConfirmDelay, options.telegramOutcome)
                .revokeSessions;
        // Needs the listener already running, since the manifest contains its address and port.
        installDemoUpdate(*this, *m_https, options.update);
        installDemoAppleIdentity(*m_https);
        // The proxy it names is the demo's own address: Telegram is not part of the stack.
        m_https->route(kDemoTelegramProxyPath,
                       HttpsAnswer::redirect("tg://proxy?server=127.0.0.1&port=443&secret="
                                             "dd000102030405060708090a0b0c0d0e0f"));
        publish("telegram proxy page", m_https->url(kDemoTelegramProxyPath));
    }
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it. Members go in
// reverse order, so the HTTPS listener stops before the gRPC server.
DevBackend::~DevBackend() = default;

std::optional<DemoTelegramOutcome> demoTelegramOutcomeFrom(std::string_view name) {
    if (name == "confirm") return DemoTelegramOutcome::confirm;
    if (name == "expire") return DemoTelegramOutcome::expire;
    if (name == "consume") return DemoTelegramOutcome::consume;
    if (name == "cancel") return DemoTelegramOutcome::cancel;
    return std::nullopt;
}

bool DevBackend::revokeDemoSessions(const std::string& email) {
    // The function is empty outside the demo, which makes the result false without a call.
    return m_revokeDemoSessions && m_revokeDemoSessions(email);
}

int DevBackend::port() const { return m_impl->port; }

const std::string& DevBackend::caPem() const { return m_impl->tls.caPem; }

const LoopbackTls& DevBackend::tls() const { return m_impl->tls; }

void DevBackend::publish(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_impl->publishedMutex);
    m_impl->publishedValues[name] = value;
}

std::optional<std::string> DevBackend::published(const std::string& name) const {
    std::lock_guard lock(m_impl->publishedMutex);
    auto it = m_impl->publishedValues.find(name);
    if (it == m_impl->publishedValues.end()) return std::nullopt;
    return it->second;
}

void DevBackend::keepAlive(std::shared_ptr<void> object) {
    std::lock_guard lock(m_impl->publishedMutex);
    m_impl->kept.push_back(std::move(object));
}

bool DevBackend::writeCaFile(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << m_impl->tls.caPem;
    // Flushing before the check makes a failed write show up in the result, along with a file that
    // could not be opened.
    return static_cast<bool>(out.flush());
}

void DevBackend::enqueue(std::string_view path, Answer answer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->queued[std::string(path)].push_back(std::move(answer));
}

void DevBackend::setHandler(std::string_view path, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    // Replaces an earlier handler for the path; answers already queued there are still used up
    // first.
    m_impl->handlers[std::string(path)] = std::move(handler);
}

std::shared_ptr<Gate> DevBackend::newGate() { return std::make_shared<GateImpl>(m_impl->core); }

std::vector<RecordedCall> DevBackend::calls() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedCall> DevBackend::calls(std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : m_impl->recorded) {
        if (c.path == path) out.push_back(c);
    }
    return out;
}

bool DevBackend::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // Counts the calls of all paths still on record, including those that came before the wait, so
    // clearCalls starts the count again from zero.
    return m_impl->callsChanged.wait_for(lock, timeout,
                                         [&] { return m_impl->recorded.size() >= count; });
}

void DevBackend::clearCalls() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

}  // namespace zavro::dev
