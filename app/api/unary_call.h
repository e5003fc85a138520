#pragma once

// The one routine through which every backend RPC is made: a fresh TLS channel, one request
// message out, exactly one response message back, completion on the caller's Qt thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/api/backend_endpoint.h"
#include "app/api/backend_wire.h"
#include "app/api/grpc_status.h"
#include "app/api/rpc_catalogue.h"

namespace zavro {

struct UnaryResult {
    GrpcStatus status;
    // Set exactly when status is OK; of the descriptor's response type.
    std::unique_ptr<google::protobuf::Message> response;

    bool ok() const { return status.ok() && response != nullptr; }
};

// gRPC aborts the whole process on a header it cannot send, and some values come from outside
// (locale, stored token, rollout hash, backend data). Every header is checked first: names
// must be lower-case letters, digits, "-", "_" or "."; values of text headers printable
// ASCII. Returns the reason a header is refused, naming the header but never its value.
std::optional<std::string> metadataProblem(const CallMetadata& metadata);

// Calls `rpc` once over a channel of its own, closed when the call ends on every path.
// deadline: the time the call may take from its start; when not given, the RPC's own deadline
// (and 10 s for RefreshToken, which should be given the deadline of the call behind it).
// The result is never thrown: failures come back as a status.
//  - a header refused by metadataProblem: INTERNAL (13), nothing is sent;
//  - the gRPC module cannot be loaded: UNAVAILABLE (14), as for a backend out of reach;
//  - a transport failure, an expired deadline or a non-OK answer: that status;
//  - OK without a response message, or with more than one: UNIMPLEMENTED (12);
//  - response bytes that do not decode as the response type: DATA_LOSS (15).
// A zero-byte response message is a valid response with every field unset.
// Must be called on a thread with a running Qt event loop; completes on that thread.
QCoro::Task<UnaryResult> callUnary(BackendEndpoint endpoint, const RpcDescriptor& rpc,
                                   const google::protobuf::Message& request, CallMetadata metadata,
                                   std::optional<std::chrono::milliseconds> deadline = {});

// Typed form: the response, or a GrpcStatusError with the failure's status.
template <class Request, class Response>
QCoro::Task<Response> callRpc(BackendEndpoint endpoint, RpcMethod<Request, Response> method,
                              Request request, CallMetadata metadata,
                              std::optional<std::chrono::milliseconds> deadline = {}) {
    // The task is named so no temporary spans the co_await (GCC 12 may destroy those twice).
    auto call =
        callUnary(std::move(endpoint), method.descriptor(), request, std::move(metadata), deadline);
    UnaryResult result = co_await call;
    if (!result.ok()) throw GrpcStatusError(std::move(result.status));
    co_return std::move(static_cast<Response&>(*result.response));
}

}  // namespace zavro
