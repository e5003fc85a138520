/*
 * Carries one request to the backend and turns each expected way of failing into a status. The
 * headers and the request are checked and encoded first, so a bad call ends before any wire work.
 * The gRPC module is then loaded if it is not yet in place, the exchange is awaited, and its
 * outcome is checked for status, message count and decoding, in that order.
 */
#include "app/api/unary_call.h"

#include "app/api/message_access.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zavro {

namespace {

// Used when the chosen deadline is zero or negative.
constexpr std::chrono::milliseconds kFallbackDeadline{std::chrono::seconds(10)};

// Capitals are refused along with an empty name: "x-price" passes, "X-Price" does not.
bool isLegalKey(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The range runs from space (0x20) to tilde (0x7e), so tabs, line breaks and UTF-8 bytes are
// refused, while an empty value passes.
bool isPrintableAscii(const std::string& value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

UnaryResult failure(int code, std::string message) {
    return UnaryResult{GrpcStatus{code, std::move(message)}, nullptr};
}

}  // namespace

std::optional<std::string> metadataProblem(const CallMetadata& metadata) {
    for (const auto& [key, value] : metadata) {
        if (!isLegalKey(key)) return "a call header name is not valid; the call was not sent";
        // In gRPC a name ending in "-bin" marks a binary value, so the text rule does not apply;
        // the name itself has already been checked.
        if (key.ends_with("-bin")) continue;
        if (!isPrintableAscii(value)) {
            return "call header \"" + key +
                   "\" has a value that is not printable ASCII; the call was not sent";
        }
    }
    return std::nullopt;
}

// The descriptor is read again after the awaits, for its path and response prototype, so it must
// live until the task finishes. The request is needed only until its bytes are made.
QCoro::Task<UnaryResult> callUnary(BackendEndpoint endpoint, const RpcDescriptor& rpc,
                                   const google::protobuf::Message& request, CallMetadata metadata,
                                   std::optional<std::chrono::milliseconds> deadline) {
    // Everything that reads `request` runs before the first suspension.
    if (request.GetDescriptor() != rpc.requestPrototype->GetDescriptor()) {
        co_return failure(GrpcStatus::kInternal,
                          "request type " + request.GetTypeName() + " does not match " + rpc.path);
    }
    if (auto problem = metadataProblem(metadata)) {
        co_return failure(GrpcStatus::kInternal, *problem);
    }
    std::string requestBytes;
    if (!request.SerializeToString(&requestBytes)) {
        co_return failure(GrpcStatus::kInternal, "request of " + rpc.path + " cannot be encoded");
    }
    // An explicit deadline wins even when it is zero: 0 ms gives the 10 s fallback, not the
    // descriptor's deadline.
    std::chrono::milliseconds timeout = deadline.value_or(rpc.deadline);
    if (timeout.count() <= 0) timeout = kFallbackDeadline;

    const BackendWire* wire = loadedBackendWire();
    if (!wire) {
        // Loading maps gRPC and the libraries under it: on a worker, off the caller's thread.
        QFuture<std::pair<const BackendWire*, QString>> loading = QtConcurrent::run([] {
            // The error text returns in the pair because this string ends with the worker's
            // function.
            QString error;
            const BackendWire* loaded = loadBackendWire(&error);
            return std::pair{loaded, error};
        });
        const std::pair<const BackendWire*, QString> loaded = co_await loading;
        if (!loaded.first) co_return failure(GrpcStatus::kUnavailable, loaded.second.toStdString());
        wire = loaded.first;
    }
    auto exchange = wire->exchange(std::move(endpoint), rpc.path, std::move(requestBytes),
                                   std::move(metadata), timeout);
    WireOutcome done = co_await exchange;

    // The status is checked before the message count, so a failed call without a message reports
    // its own status and not UNIMPLEMENTED.
    if (!done.status.ok()) co_return failure(done.status.code, std::move(done.status.message));
    if (done.messageCount == 0) {
        co_return failure(GrpcStatus::kUnimplemented, "No response message for " + rpc.path);
    }
    if (done.messageCount > 1) {
        co_return failure(GrpcStatus::kUnimplemented,
                          "More than one response message for " + rpc.path);
    }
    // New() makes an empty message of the prototype's type, leaving the shared prototype
    // untouched; if decoding fails, the partly filled message is dropped with the pointer.
    std::unique_ptr<google::protobuf::Message> response(rpc.responsePrototype->New());
    if (!decodeMessage(done.firstMessage, *response)) {
        co_return failure(GrpcStatus::kDataLoss, "Response of " + rpc.path + " is not a valid " +
                                                     rpc.responsePrototype->GetTypeName());
    }
    co_return UnaryResult{GrpcStatus{}, std::move(response)};
}

}  // namespace zavro
