#pragma once

// The backend client's token cache and the call policy every service wrapper runs through:
// metadata and deadline per call mode, one shared token refresh for every call answered
// UNAUTHENTICATED, one retry, the cases that end the session, and the version-gate reports.

#include "app/api/backend_endpoint.h"
#include "app/api/client_info.h"
#include "app/api/error_classification.h"
#include "app/api/grpc_status.h"
#include "app/api/rpc_catalogue.h"
#include "app/api/unary_call.h"
#include "app/api/version_gate.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zavro {

using ApiMillis = std::chrono::milliseconds;

// What a call puts into its metadata when it starts, in this order.
enum class MetadataProvider { addAuthorization, addClientMetadata };

struct CallOptions {
    std::vector<MetadataProvider> providers;
    ApiMillis timeout{0};
    // Fixed headers after the providers' (the traffic-package deposit's, "x-locale").
    CallMetadata headers;
};

// Per-call additions to an RPC's mode.
struct CallExtras {
    CallMetadata headers;
    // The "x-locale" value of a locale-mode call.
    QString locale;
};

class UserManagerApi {
public:
    // The process-wide client, made at first use. Its endpoint is a deployment setting.
    static UserManagerApi& instance();

    explicit UserManagerApi(BackendEndpoint endpoint = {});
    UserManagerApi(const UserManagerApi&) = delete;
    UserManagerApi& operator=(const UserManagerApi&) = delete;

    void setEndpoint(BackendEndpoint endpoint) { m_endpoint = std::move(endpoint); }
    const BackendEndpoint& endpoint() const { return m_endpoint; }

    // Cached values; none until loaded.
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const std::optional<QString>& userId() const { return m_userId; }

    // Raised by every clearSession and storeAuthTokens. A refresh or retry that finishes under
    // another generation belongs to a session that has ended: it neither stores nor clears.
    quint64 sessionGeneration() const { return m_generation; }
    // Refreshes still running, dropped ones included (tests wait for late answers).
    int refreshesRunning() const { return m_refreshesRunning; }
    // Callers now waiting on the shared refresh.
    int refreshWaiters() const;

    // Reads each token field that is still none from the secure store (with migration).
    QCoro::Task<void> loadTokens();
    // Forgets the tokens and deletes their keys; a refresh in flight is dropped (its waiters get
    // false) and its late answer is ignored.
    QCoro::Task<void> clearSession();
    // Keeps the tokens of a successful sign-in answer; drops a refresh in flight.
    QCoro::Task<void> storeAuthTokens(const usermanager::AuthenticateResponse& response);
    // A copy of the request with the installation's device id, name and platform.
    QCoro::Task<usermanager::AuthenticateRequest> attachDeviceIdentity(
        usermanager::AuthenticateRequest request);

    CallOptions clientCallOptions(ApiMillis deadline) const;
    CallOptions authorizedCallOptions(ApiMillis deadline) const;
    // Runs the options' providers in order, then appends their fixed headers.
    QCoro::Task<CallMetadata> buildMetadata(CallOptions options);
    QCoro::Task<void> addClientMetadata(CallMetadata* metadata);
    QCoro::Task<void> addAuthorization(CallMetadata* metadata);

    // One attempt whose answer or error is shown to the version gate first.
    template <class R>
    QCoro::Task<R> runGuardedCall(std::function<QCoro::Task<R>()> rpc);
    // The authorised policy: attempt, one shared refresh on UNAUTHENTICATED, one retry.
    template <class R>
    QCoro::Task<R> callWithAuthRetry(ApiMillis deadline,
                                     std::function<QCoro::Task<R>(CallOptions)> rpc);

    // Single flight: callers while a refresh runs share its outcome.
    QCoro::Task<bool> refreshTokensOnce(ApiMillis deadline);
    QCoro::Task<bool> refreshTokens(ApiMillis deadline);

    // Calls an RPC in its catalogue mode with its catalogue deadline.
    template <class Req, class Resp>
    QCoro::Task<Resp> call(RpcMethod<Req, Resp> method, Req request, CallExtras extras = {});
    // One attempt with the given options, no policy.
    template <class Req, class Resp>
    QCoro::Task<Resp> callWithOptions(RpcMethod<Req, Resp> method, Req request,
                                      CallOptions options);

    // The untyped forms of call and callWithOptions, which the typed ones run through: the
    // policy's coroutines are made once, not once for each RPC. `request` must outlive the call;
    // the answer is of the RPC's response type.
    QCoro::Task<std::unique_ptr<google::protobuf::Message>> callMessage(
        const RpcDescriptor& rpc, const google::protobuf::Message& request, CallExtras extras);
    QCoro::Task<std::unique_ptr<google::protobuf::Message>> callMessageWithOptions(
        const RpcDescriptor& rpc, const google::protobuf::Message& request, CallOptions options);

private:
    struct PendingRefresh;
    struct PendingRefreshAwaiter;

    std::shared_ptr<PendingRefresh> startNewGeneration();
    static void finishDropped(const std::shared_ptr<PendingRefresh>& dropped);
    QCoro::Task<void> driveRefresh(std::shared_ptr<PendingRefresh> pending, ApiMillis deadline);
    QCoro::Task<bool> awaitRefresh(std::shared_ptr<PendingRefresh> pending);
    QCoro::Task<void> saveAccessTokenAndUserId(std::optional<QString> accessToken,
                                               std::optional<QString> userId);
    QCoro::Task<void> saveRefreshToken(std::optional<QString> refreshToken);

    BackendEndpoint m_endpoint;
    ClientInfoProvider m_clientInfo;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_userId;
    quint64 m_generation = 0;
    std::shared_ptr<PendingRefresh> m_pendingRefresh;
    int m_refreshesRunning = 0;
};

// ---- templates ----

template <class R>
QCoro::Task<R> UserManagerApi::runGuardedCall(std::function<QCoro::Task<R>()> rpc) {
    std::exception_ptr failure;
    try {
        R response = co_await rpc();
        if constexpr (std::is_base_of_v<google::protobuf::Message, R>) {
            co_await reportResponseToVersionGate(&response);
        } else if constexpr (std::is_same_v<R, std::unique_ptr<google::protobuf::Message>>) {
            co_await reportResponseToVersionGate(response.get());
        }
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportCallErrorToVersionGate(failure);
    std::rethrow_exception(failure);
}

template <class R>
QCoro::Task<R> UserManagerApi::callWithAuthRetry(ApiMillis deadline,
                                                 std::function<QCoro::Task<R>(CallOptions)> rpc) {
    co_await loadTokens();
    std::exception_ptr unauthenticated;
    try {
        co_return co_await runGuardedCall<R>([&] { return rpc(authorizedCallOptions(deadline)); });
    } catch (const GrpcStatusError& e) {
        // PERMISSION_DENIED and every other code go straight to the caller.
        if (e.code() != GrpcStatus::kUnauthenticated) throw;
        unauthenticated = std::current_exception();
    }

    const quint64 generation = m_generation;
    if (!co_await refreshTokensOnce(deadline)) std::rethrow_exception(unauthenticated);

    std::exception_ptr retryFailure;
    try {
        co_return co_await runGuardedCall<R>([&] { return rpc(authorizedCallOptions(deadline)); });
    } catch (...) {
        retryFailure = std::current_exception();
    }
    // A retry that fails after a logout or a new sign-in says nothing about the new session.
    if (generation == m_generation &&
        isSessionInvalidatingGrpcError(ApiFailure::of(retryFailure))) {
        co_await clearSession();
    }
    std::rethrow_exception(retryFailure);
}

template <class Req, class Resp>
QCoro::Task<Resp> UserManagerApi::callWithOptions(RpcMethod<Req, Resp> method, Req request,
                                                  CallOptions options) {
    auto call = callMessageWithOptions(method.descriptor(), request, std::move(options));
    std::unique_ptr<google::protobuf::Message> response = co_await call;
    co_return std::move(static_cast<Resp&>(*response));
}

template <class Req, class Resp>
QCoro::Task<Resp> UserManagerApi::call(RpcMethod<Req, Resp> method, Req request,
                                       CallExtras extras) {
    auto call = callMessage(method.descriptor(), request, std::move(extras));
    std::unique_ptr<google::protobuf::Message> response = co_await call;
    co_return std::move(static_cast<Resp&>(*response));
}

}  // namespace zavro
