/*
 * Keeps the session's tokens in memory over the secure store and sends gRPC calls with them.
 * callMessage picks the policy for a call's mode, and callMessageWithOptions builds the metadata,
 * makes one attempt and throws on a bad status. Authorised calls answered UNAUTHENTICATED share
 * one PendingRefresh through refreshTokensOnce. Sign-in and logout raise m_generation; token reads
 * and refreshes compare it across their suspensions, so an old session's result does not replace a
 * newer one in memory. The state has no lock, so it must be used from one thread.
 */
#include "app/api/user_manager_api.h"

#include "app/api/device_identity.h"
#include "app/core/secure_store.h"

namespace zavro {

// The outcome of one token refresh, shared by everyone who waits for it. It is finished once:
// by the refresh itself, or with false when a new session generation drops it.
struct UserManagerApi::PendingRefresh {
    // Until this is true, result and error carry no meaning.
    bool done = false;
    bool result = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // The outcome is stored before the waiters run, because each one reads it inside resume(). If
    // clearSession has already finished this with false, a late finish(true) from driveRefresh
    // changes nothing.
    void finish(bool value, std::exception_ptr failure) {
        if (done) return;
        done = true;
        result = value;
        error = std::move(failure);
        // The list is emptied first, so the loop walks its own vector whatever the resumed
        // coroutines do.
        for (auto waiter : std::exchange(waiters, {})) waiter.resume();
    }
};

// Holds a plain pointer and is always a named local: GCC 12 mishandles awaiter temporaries
// with destructors inside co_await expressions. The awaiting frame keeps the outcome alive.
struct UserManagerApi::PendingRefreshAwaiter {
    PendingRefresh* pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> waiter) { pending->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

namespace {

QCoro::Task<std::optional<QString>> readStoredAccessToken() {
    co_return co_await SecureStore::read(SecureKeys::grpcAccessToken, /*migrateLegacy=*/true);
}

QCoro::Task<std::optional<QString>> readStoredUserId() {
    co_return co_await SecureStore::read(SecureKeys::grpcUserId, /*migrateLegacy=*/true);
}

QCoro::Task<std::optional<QString>> readStoredRefreshToken() {
    co_return co_await SecureStore::read(SecureKeys::grpcRefreshToken, /*migrateLegacy=*/true);
}

// An empty field counts as not sent: "" with old "r1" gives "r1", and "" with none gives an empty
// string.
QString nonEmptyOr(const std::string& value, const std::optional<QString>& old) {
    return value.empty() ? old.value_or(QString()) : QString::fromStdString(value);
}

}  // namespace

UserManagerApi& UserManagerApi::instance() {
    static UserManagerApi api;
    return api;
}

UserManagerApi::UserManagerApi(BackendEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}

// Waiters of a dropped refresh are not counted, because startNewGeneration has already detached
// it.
int UserManagerApi::refreshWaiters() const {
    return m_pendingRefresh ? static_cast<int>(m_pendingRefresh->waiters.size()) : 0;
}

// The caller must pass the result to finishDropped once its own work is done, or the waiters of
// the detached refresh stay suspended.
std::shared_ptr<UserManagerApi::PendingRefresh> UserManagerApi::startNewGeneration() {
    ++m_generation;
    return std::exchange(m_pendingRefresh, nullptr);
}

void UserManagerApi::finishDropped(const std::shared_ptr<PendingRefresh>& dropped) {
    if (dropped) dropped->finish(false, nullptr);
}

// None means not loaded yet, while an empty string means the store was read and had no value.
// Caching the empty string spares later calls another read.
QCoro::Task<void> UserManagerApi::loadTokens() {
    // A value read while the session changed belongs to the old one and is not cached.
    if (!m_accessToken) {
        const quint64 generation = m_generation;
        const std::optional<QString> value = co_await readStoredAccessToken();
        // The second test matters when two loads overlap: whichever finishes later keeps the value
        // that is already there.
        if (generation == m_generation && !m_accessToken) m_accessToken = value.value_or(QString());
    }
    if (!m_refreshToken) {
        const quint64 generation = m_generation;
        const std::optional<QString> value = co_await readStoredRefreshToken();
        if (generation == m_generation && !m_refreshToken) {
            m_refreshToken = value.value_or(QString());
        }
    }
    if (!m_userId) {
        const quint64 generation = m_generation;
        const std::optional<QString> value = co_await readStoredUserId();
        if (generation == m_generation && !m_userId) m_userId = value.value_or(QString());
    }
}

// Passing none deletes a key. If the first write throws, the second is not tried.
QCoro::Task<void> UserManagerApi::saveAccessTokenAndUserId(std::optional<QString> accessToken,
                                                           std::optional<QString> userId) {
    co_await SecureStore::write(SecureKeys::grpcAccessToken, std::move(accessToken));
    co_await SecureStore::write(SecureKeys::grpcUserId, std::move(userId));
}

QCoro::Task<void> UserManagerApi::saveRefreshToken(std::optional<QString> refreshToken) {
    co_await SecureStore::write(SecureKeys::grpcRefreshToken, std::move(refreshToken));
}

QCoro::Task<void> UserManagerApi::clearSession() {
    const auto dropped = startNewGeneration();
    // Taken after the raise, so it names the logged-out state. If logout moves 5 to 6 and a
    // sign-in during the deletes makes it 7, the second reset below is skipped and the new tokens
    // stay.
    const quint64 generation = m_generation;
    m_accessToken.reset();
    m_refreshToken.reset();
    m_userId.reset();
    // The error is held back so that the second reset and finishDropped still run; otherwise a
    // failed delete would leave waiters suspended for good.
    std::exception_ptr failure;
    try {
        co_await saveAccessTokenAndUserId(std::nullopt, std::nullopt);
        co_await saveRefreshToken(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reads that started while the keys were being deleted may have cached the old tokens;
    // unless a sign-in stored new ones meanwhile, forget whatever they cached.
    if (generation == m_generation) {
        // Raising it again makes reads that are still suspended fail their generation check when
        // they resume.
        ++m_generation;
        m_accessToken.reset();
        m_refreshToken.reset();
        m_userId.reset();
    }
    finishDropped(dropped);
    if (failure) std::rethrow_exception(failure);
}

// An unsuccessful answer, or one without an access token, changes neither the tokens nor the
// generation.
QCoro::Task<void> UserManagerApi::storeAuthTokens(
    const usermanager::AuthenticateResponse& response) {
    if (!response.success() || response.access_token().empty()) co_return;
    const QString accessToken = QString::fromStdString(response.access_token());
    const QString refreshToken = nonEmptyOr(response.refresh_token(), m_refreshToken);
    const QString userId = nonEmptyOr(response.user_id(), m_userId);
    const auto dropped = startNewGeneration();
    // Memory is updated before the first suspension, so a call that starts during the writes
    // already uses the new session.
    m_accessToken = accessToken;
    if (!response.refresh_token().empty()) m_refreshToken = refreshToken;
    if (!response.user_id().empty()) m_userId = userId;
    std::exception_ptr failure;
    try {
        co_await saveAccessTokenAndUserId(accessToken, userId);
        co_await saveRefreshToken(refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiters get false although new tokens exist, so their calls end with their first
    // UNAUTHENTICATED error and are not retried under the new session.
    finishDropped(dropped);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<usermanager::AuthenticateRequest> UserManagerApi::attachDeviceIdentity(
    usermanager::AuthenticateRequest request) {
    const DeviceIdentity device = co_await loadDeviceIdentity();
    request.set_client_device_id(device.clientDeviceId.toStdString());
    request.set_client_device_name(device.deviceName.toStdString());
    request.set_client_platform(device.platform.toStdString());
    co_return request;
}

// Leaves out the authorization header, which lets refreshTokens use these options when the access
// token is no longer accepted.
CallOptions UserManagerApi::clientCallOptions(ApiMillis deadline) const {
    return CallOptions{{MetadataProvider::addClientMetadata}, deadline, {}};
}

CallOptions UserManagerApi::authorizedCallOptions(ApiMillis deadline) const {
    return CallOptions{
        {MetadataProvider::addAuthorization, MetadataProvider::addClientMetadata}, deadline, {}};
}

// The options are taken by value so that they live in this frame across the suspensions. An
// authorised call with extra headers gets authorization, then the client headers, then the extras.
QCoro::Task<CallMetadata> UserManagerApi::buildMetadata(CallOptions options) {
    CallMetadata metadata;
    for (const MetadataProvider provider : options.providers) {
        switch (provider) {
            case MetadataProvider::addAuthorization:
                co_await addAuthorization(&metadata);
                break;
            case MetadataProvider::addClientMetadata:
                co_await addClientMetadata(&metadata);
                break;
        }
    }
    for (auto& header : options.headers) metadata.push_back(std::move(header));
    co_return metadata;
}

QCoro::Task<void> UserManagerApi::addClientMetadata(CallMetadata* metadata) {
    const ClientInfo info = co_await m_clientInfo.load();
    for (const auto& [name, value] : clientMetadataHeaders(info)) {
        metadata->emplace_back(name.toStdString(), value.toStdString());
    }
}

QCoro::Task<void> UserManagerApi::addAuthorization(CallMetadata* metadata) {
    QString token = m_accessToken.value_or(QString());
    // Unlike loadTokens, this reads the store again when the cached value is empty, not just when
    // it is none.
    if (token.isEmpty()) {
        const quint64 generation = m_generation;
        token = (co_await readStoredAccessToken()).value_or(QString());
        if (generation == m_generation) {
            m_accessToken = token;
        } else {
            // The session changed during the read, so the stored value may be the old one. After a
            // logout this gives an empty token and the call goes out without the header; after a
            // sign-in it gives the new token.
            token = m_accessToken.value_or(QString());
        }
    }
    if (!token.isEmpty()) metadata->emplace_back("authorization", "Bearer " + token.toStdString());
}

QCoro::Task<bool> UserManagerApi::refreshTokensOnce(ApiMillis deadline) {
    std::shared_ptr<PendingRefresh> pending = m_pendingRefresh;
    if (!pending) {
        pending = std::make_shared<PendingRefresh>();
        // Registered before the start, because the task runs at once up to its first suspension.
        // If it even finishes there, driveRefresh clears this field and the local pointer still
        // holds the outcome.
        m_pendingRefresh = pending;
        // Started without an awaiting caller; its outcome (failures included) lands in
        // `pending`. The caller that started it lends its deadline.
        driveRefresh(pending, deadline);
    }
    co_return co_await awaitRefresh(std::move(pending));
}

// The pointer is taken by value, so the outcome outlives its removal from m_pendingRefresh. A
// failure is rethrown to each waiter.
QCoro::Task<bool> UserManagerApi::awaitRefresh(std::shared_ptr<PendingRefresh> pending) {
    PendingRefreshAwaiter finished{pending.get()};
    co_await finished;
    if (pending->error) std::rethrow_exception(pending->error);
    co_return pending->result;
}

QCoro::Task<void> UserManagerApi::driveRefresh(std::shared_ptr<PendingRefresh> pending,
                                               ApiMillis deadline) {
    bool result = false;
    std::exception_ptr failure;
    ++m_refreshesRunning;
    // Nobody awaits this task, so an exception that left it would never reach the waiting callers.
    try {
        result = co_await refreshTokens(deadline);
    } catch (...) {
        failure = std::current_exception();
    }
    --m_refreshesRunning;
    // After a drop, a newer refresh may be registered here, and it must stay. Clearing comes
    // before finish so that a resumed waiter asking again starts a new refresh.
    if (m_pendingRefresh == pending) m_pendingRefresh.reset();
    pending->finish(result, failure);
}

// False means no usable new tokens, and the caller then reports its own UNAUTHENTICATED error. An
// exception means the refresh itself failed, and the stored tokens are kept.
QCoro::Task<bool> UserManagerApi::refreshTokens(ApiMillis deadline) {
    co_await loadTokens();
    const quint64 generation = m_generation;
    const QString oldRefreshToken = m_refreshToken.value_or(QString());
    if (oldRefreshToken.isEmpty()) co_return false;

    const DeviceIdentity device = co_await loadDeviceIdentity();
    if (generation != m_generation) co_return false;
    usermanager::RefreshTokenRequest request;
    request.set_refresh_token(oldRefreshToken.toStdString());
    request.set_client_device_id(device.clientDeviceId.toStdString());

    std::optional<usermanager::RefreshTokenResponse> response;
    std::exception_ptr failure;
    try {
        // Goes through callWithOptions and not call, so the refresh has no auth retry and cannot
        // start another refresh.
        response = co_await callWithOptions(rpcs::RefreshToken, std::move(request),
                                            clientCallOptions(deadline));
    } catch (...) {
        failure = std::current_exception();
    }
    // The session this refresh was for has ended (logout or a new sign-in): its answer, good or
    // bad, must not touch the tokens of what came after.
    if (generation != m_generation) co_return false;

    if (failure) {
        const ApiFailure error = ApiFailure::of(failure);
        if (error.isGrpcStatus() && (error.code == GrpcStatus::kUnauthenticated ||
                                     error.code == GrpcStatus::kInvalidArgument)) {
            // clearSession detaches this very refresh and gives its waiters false; the finish in
            // driveRefresh then has no effect.
            if (isSessionInvalidatingGrpcError(error)) co_await clearSession();
            co_return false;
        }
        std::rethrow_exception(failure);
    }

    if (response->success() && !response->access_token().empty()) {
        // The generation is not raised, since this is still the same session. A retry that fails
        // afterwards can therefore still end it in callWithAuthRetry.
        m_accessToken = QString::fromStdString(response->access_token());
        m_refreshToken = nonEmptyOr(response->refresh_token(), m_refreshToken);
        m_userId = nonEmptyOr(response->user_id(), m_userId);
        // The writes use copies, because clearSession may reset the members while a write is
        // suspended.
        const QString accessToken = *m_accessToken;
        const QString refreshToken = *m_refreshToken;
        const QString userId = *m_userId;
        co_await SecureStore::write(SecureKeys::grpcAccessToken, accessToken);
        // Checked after each write: if a logout lands during the first one, the user id and
        // refresh token of the old session are not written.
        if (generation != m_generation) co_return false;
        co_await SecureStore::write(SecureKeys::grpcUserId, userId);
        if (generation != m_generation) co_return false;
        co_await saveRefreshToken(refreshToken);
        co_return generation == m_generation;
    }

    // A successful answer with an empty access token gets here too; the session ends only if its
    // error code says so.
    if (isSessionInvalidatingErrorCode(QString::fromStdString(response->error_code()))) {
        co_await clearSession();
    }
    co_return false;
}

QCoro::Task<std::unique_ptr<google::protobuf::Message>> UserManagerApi::callMessageWithOptions(
    const RpcDescriptor& rpc, const google::protobuf::Message& request, CallOptions options) {
    const ApiMillis timeout = options.timeout;
    CallMetadata metadata = co_await buildMetadata(std::move(options));
    // The task is named so no temporary spans the co_await (GCC 12 may destroy those twice).
    auto call = callUnary(m_endpoint, rpc, request, std::move(metadata), timeout);
    UnaryResult result = co_await call;
    // This is the type callWithAuthRetry catches to recognise UNAUTHENTICATED.
    if (!result.ok()) throw GrpcStatusError(std::move(result.status));
    co_return std::move(result.response);
}

QCoro::Task<std::unique_ptr<google::protobuf::Message>> UserManagerApi::callMessage(
    const RpcDescriptor& rpc, const google::protobuf::Message& request, CallExtras extras) {
    using Answer = std::unique_ptr<google::protobuf::Message>;
    // RefreshToken has no deadline of its own (it borrows the caller's); alone it gets 10 s.
    const ApiMillis deadline = rpc.deadline.count() > 0 ? rpc.deadline : ApiMillis(10'000);
    switch (rpc.mode) {
        case CallMode::Authorised:
            // The deadline applies to each attempt, not to the whole: with 10 s, the first try, a
            // refresh started by this call and the retry can take about 30 s together.
            co_return co_await callWithAuthRetry<Answer>(
                deadline, [this, &rpc, &request, &extras](CallOptions options) {
                    // Copied, not moved, because the policy may run this lambda a second time for
                    // the retry.
                    options.headers = extras.headers;
                    return callMessageWithOptions(rpc, request, std::move(options));
                });
        case CallMode::ClientMetadata: {
            CallOptions options = clientCallOptions(deadline);
            options.headers = std::move(extras.headers);
            // Unguarded calls report neither their answer nor their error to the version gate.
            if (rpc.versionGate == VersionGate::Unguarded) {
                co_return co_await callMessageWithOptions(rpc, request, std::move(options));
            }
            co_return co_await runGuardedCall<Answer>(
                [&] { return callMessageWithOptions(rpc, request, std::move(options)); });
        }
        case CallMode::Plain: {
            // Options are named locals: GCC 12 can destroy a temporary inside a co_await
            // expression twice.
            CallOptions options{{}, deadline, std::move(extras.headers)};
            co_return co_await callMessageWithOptions(rpc, request, std::move(options));
        }
        // Sends x-locale alone; extras.headers is not used in this mode.
        case CallMode::Locale: {
            CallOptions options{{}, deadline, {{"x-locale", extras.locale.toStdString()}}};
            co_return co_await callMessageWithOptions(rpc, request, std::move(options));
        }
    }
    throw GrpcStatusError(GrpcStatus{GrpcStatus::kInternal, "unknown call mode"});
}

}  // namespace zavro
