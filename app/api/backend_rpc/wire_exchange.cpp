// The gRPC side of one backend call, in the module loaded at the first call (see
// app/api/backend_wire.h).
#include "app/api/backend_rpc/backend_channel.h"
#include "app/api/backend_wire.h"

#include <coroutine>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include <QCoro/QCoroFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

namespace zavro {

namespace {

// What one finished call leaves behind, handed from the gRPC thread to the Qt thread.
struct Outcome {
    grpc::Status status;
    int messageCount = 0;
    std::string firstMessage;
    // Released on the Qt thread once the call has ended, which shuts the channel.
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
};

// Shared by the coroutine and the reactor; touched only on the Qt thread.
struct Waiter {
    std::coroutine_handle<> handle;
    std::unique_ptr<Outcome> outcome;
};

// Drives one call as a stream so that a missing or second response message can be told apart
// from a single one; the wire form is the same as a unary call's.
class UnaryReactor final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
public:
    UnaryReactor(std::unique_ptr<Outcome> outcome, QObject* context, std::shared_ptr<Waiter> waiter)
        : m_outcome(std::move(outcome)), m_context(context), m_waiter(std::move(waiter)) {}

    grpc::ClientContext& context() { return m_clientContext; }

    void start(const std::string& path, const std::string& requestBytes) {
        grpc::Slice slice(requestBytes);
        m_request = grpc::ByteBuffer(&slice, 1);
        m_outcome->stub->PrepareBidiStreamingCall(&m_clientContext, path, grpc::StubOptions(),
                                                  this);
        StartWriteLast(&m_request, grpc::WriteOptions());
        StartRead(&m_incoming);
        StartCall();
    }

    void OnReadDone(bool ok) override {
        if (!ok) return;
        if (++m_outcome->messageCount == 1) {
            grpc::Slice whole;
            if (m_incoming.TrySingleSlice(&whole).ok() ||
                m_incoming.DumpToSingleSlice(&whole).ok()) {
                m_outcome->firstMessage.assign(reinterpret_cast<const char*>(whole.begin()),
                                               whole.size());
            }
        }
        m_incoming.Clear();
        StartRead(&m_incoming);
    }

    void OnDone(const grpc::Status& status) override {
        m_outcome->status = status;
        std::shared_ptr<Outcome> outcome(std::move(m_outcome));
        std::shared_ptr<Waiter> waiter = std::move(m_waiter);
        QObject* context = m_context;
        // The client context goes first, here where gRPC allows it; only then may the caller's
        // thread drop the channel.
        delete this;
        QMetaObject::invokeMethod(
            context,
            [waiter, outcome]() mutable {
                // Dropping the channel and stub here, on the caller's thread, closes the channel.
                outcome->stub.reset();
                outcome->channel.reset();
                waiter->outcome = std::make_unique<Outcome>(std::move(*outcome));
                if (waiter->handle) std::exchange(waiter->handle, nullptr).resume();
            },
            Qt::QueuedConnection);
    }

private:
    std::unique_ptr<Outcome> m_outcome;
    QObject* m_context;
    std::shared_ptr<Waiter> m_waiter;
    grpc::ClientContext m_clientContext;
    grpc::ByteBuffer m_request;
    grpc::ByteBuffer m_incoming;
};

struct OutcomeAwaiter {
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->outcome != nullptr; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    std::unique_ptr<Outcome> await_resume() { return std::move(waiter->outcome); }
};

// One QObject per thread that makes calls, living as long as that thread: completions are
// posted to it, so they always find the thread's event loop.
QObject* completionContext() {
    static thread_local QObject* context = new QObject();
    return context;
}

WireOutcome failure(int code, std::string message) {
    return WireOutcome{GrpcStatus{code, std::move(message)}, 0, {}};
}

QCoro::Task<WireOutcome> exchange(BackendEndpoint endpoint, std::string path,
                                  std::string requestBytes, CallMetadata metadata,
                                  std::chrono::milliseconds timeout) {
    QString credentialsError;
    auto credentials = backendChannelCredentials(endpoint, &credentialsError);
    if (!credentials) co_return failure(GrpcStatus::kUnavailable, credentialsError.toStdString());

    // Connecting parses the trusted roots when they come as PEM (an extra CA outside the
    // installed root set), tens of milliseconds: the channel is made and starts connecting on a
    // worker, so that work stays off the caller's thread. The call follows at once on the same
    // connection attempt.
    QFuture<std::shared_ptr<grpc::Channel>> opening = QtConcurrent::run([endpoint, credentials] {
        std::shared_ptr<grpc::Channel> channel = openBackendChannel(endpoint, credentials);
        channel->GetState(/*try_to_connect=*/true);
        return channel;
    });
    std::shared_ptr<grpc::Channel> channel = co_await opening;

    auto outcome = std::make_unique<Outcome>();
    outcome->channel = std::move(channel);
    outcome->stub = std::make_unique<grpc::GenericStub>(outcome->channel);
    auto waiter = std::make_shared<Waiter>();
    auto* reactor = new UnaryReactor(std::move(outcome), completionContext(), waiter);

    reactor->context().set_deadline(std::chrono::system_clock::now() + timeout);
    for (const auto& [key, value] : metadata) reactor->context().AddMetadata(key, value);
    reactor->start(path, requestBytes);

    // A named awaiter: GCC 12 can destroy a temporary in a co_await expression twice.
    OutcomeAwaiter awaiter{waiter};
    std::unique_ptr<Outcome> done = co_await awaiter;

    if (!done->status.ok()) {
        co_return failure(static_cast<int>(done->status.error_code()),
                          done->status.error_message());
    }

    WireOutcome result;
    result.messageCount = done->messageCount;
    result.firstMessage = std::move(done->firstMessage);
    co_return result;
}

const BackendWire kWire{&exchange};

}  // namespace

}  // namespace zavro

extern "C" Q_DECL_EXPORT const zavro::BackendWire* zavroBackendWire() { return &zavro::kWire; }
