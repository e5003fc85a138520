/*
 * Turns Qt arguments into protobuf requests and sends them through UserManagerApi::call, which
 * applies each RPC's own mode and deadline. Methods that need nothing first return the call's task
 * directly, while those that need the device or client details await them and then send. Sign-in
 * answers pass through keepTokens, which stores the tokens before the caller resumes. Answers are
 * returned as received, even unsuccessful ones, except in getSupportInfo, which throws. The
 * UserManagerApi object must outlive the tasks; the wrapper object need not.
 */
#include "app/api/user_manager_calls.h"

#include "app/api/client_info.h"
#include "app/api/device_identity.h"
#include "app/api/message_access.h"

#include <utility>

namespace zavro {

namespace {

// toStdString encodes as UTF-8, which protobuf string fields expect; a null QString becomes an
// empty string.
std::string text(const QString& value) { return value.toStdString(); }

// Sign-in answers keep their tokens before the caller sees them, unless the guard says the
// caller's flow has been overtaken while the call ran.
QCoro::Task<usermanager::AuthenticateResponse> keepTokens(
    UserManagerApi* api, QCoro::Task<usermanager::AuthenticateResponse> call, TokenGuard guard) {
    // If the call throws, the error goes straight to the caller and the tokens of the current
    // session stay as they were.
    usermanager::AuthenticateResponse response = co_await std::move(call);
    // An empty guard means always keep. The guard runs after the answer has arrived and with no
    // suspension before the store, so it judges the state at that moment. When it refuses, the
    // caller still gets the whole answer, but the session and its generation do not change.
    if (guard && !guard(response)) co_return response;
    // Unsuccessful answers need no test here, because storeAuthTokens ignores them. It takes the
    // response by reference, which is valid since this frame waits for it.
    auto store = api->storeAuthTokens(response);
    // Waiting here means a caller can start an authorised call as soon as it has the answer. If
    // the secure store fails, the caller gets that exception in place of the answer.
    co_await std::move(store);
    co_return response;
}

}  // namespace

// Not a coroutine: m_api is read before the return and the request moves into the call's own
// frame, so nothing touches the wrapper afterwards. The other methods that return m_api->call
// directly work the same way.
QCoro::Task<usermanager::GetMeResponse> UserManagerCalls::getMe() {
    return m_api->call(rpcs::GetMe, usermanager::GetMeRequest());
}

QCoro::Task<usermanager::GetSelfInfoResponse> UserManagerCalls::getSelfInfo() {
    return m_api->call(rpcs::GetSelfInfo, usermanager::GetSelfInfoRequest());
}

QCoro::Task<usermanager::ListSubscriptionsResponse> UserManagerCalls::listSubscriptions() {
    return m_api->call(rpcs::ListSubscriptions, usermanager::ListSubscriptionsRequest());
}

// The idempotency key comes from the caller and is not made or remembered here. A caller that
// repeats a purchase after an unclear failure has to pass the same key for the repeat to be
// recognisable. A retry inside the call policy sends this same request, key included.
QCoro::Task<usermanager::PurchaseSubscriptionWithBalanceResponse>
UserManagerCalls::purchaseSubscriptionWithBalance(QString subscriptionId, QString idempotencyKey) {
    usermanager::PurchaseSubscriptionWithBalanceRequest request;
    request.set_subscription_id(text(subscriptionId));
    request.set_idempotency_key(text(idempotencyKey));
    return m_api->call(rpcs::PurchaseSubscriptionWithBalance, std::move(request));
}

QCoro::Task<usermanager::GetReferralInfoResponse> UserManagerCalls::getReferralInfo() {
    return m_api->call(rpcs::GetReferralInfo, usermanager::GetReferralInfoRequest());
}

QCoro::Task<usermanager::GetChannelSubscriptionRewardStatusResponse>
UserManagerCalls::getChannelSubscriptionRewardStatus() {
    return m_api->call(rpcs::GetChannelSubscriptionRewardStatus,
                       usermanager::GetChannelSubscriptionRewardStatusRequest());
}

QCoro::Task<usermanager::ClaimChannelSubscriptionRewardResponse>
UserManagerCalls::claimChannelSubscriptionReward() {
    return m_api->call(rpcs::ClaimChannelSubscriptionReward,
                       usermanager::ClaimChannelSubscriptionRewardRequest());
}

QCoro::Task<usermanager::GetTrafficAutoTopUpStatusResponse>
UserManagerCalls::getTrafficAutoTopUpStatus() {
    return m_api->call(rpcs::GetTrafficAutoTopUpStatus,
                       usermanager::GetTrafficAutoTopUpStatusRequest());
}

// The new setting is not cached here, so a caller that shows it has to use the answer or ask
// getTrafficAutoTopUpStatus again.
QCoro::Task<usermanager::SetTrafficAutoTopUpResponse> UserManagerCalls::setTrafficAutoTopUp(
    bool enabled) {
    usermanager::SetTrafficAutoTopUpRequest request;
    request.set_enabled(enabled);
    return m_api->call(rpcs::SetTrafficAutoTopUp, std::move(request));
}

QCoro::Task<usermanager::GetAutoRenewStatusResponse> UserManagerCalls::getAutoRenewStatus() {
    return m_api->call(rpcs::GetAutoRenewStatus, usermanager::GetAutoRenewStatusRequest());
}

QCoro::Task<usermanager::SetAutoRenewResponse> UserManagerCalls::setAutoRenew(bool enabled) {
    usermanager::SetAutoRenewRequest request;
    request.set_enabled(enabled);
    return m_api->call(rpcs::SetAutoRenew, std::move(request));
}

QCoro::Task<usermanager::ListAccountDevicesResponse> UserManagerCalls::listAccountDevices() {
    return m_api->call(rpcs::ListAccountDevices, usermanager::ListAccountDevicesRequest());
}

// Local tokens are left alone whichever device is named, this installation included.
QCoro::Task<usermanager::RemoveAccountDeviceResponse> UserManagerCalls::removeAccountDevice(
    QString deviceId) {
    usermanager::RemoveAccountDeviceRequest request;
    request.set_device_id(text(deviceId));
    return m_api->call(rpcs::RemoveAccountDevice, std::move(request));
}

// The key follows the same rule as in purchaseSubscriptionWithBalance: one key for one intended
// purchase, reused when that purchase is repeated.
QCoro::Task<usermanager::PurchaseExtraDeviceSeatResponse> UserManagerCalls::purchaseExtraDeviceSeat(
    QString idempotencyKey) {
    usermanager::PurchaseExtraDeviceSeatRequest request;
    request.set_idempotency_key(text(idempotencyKey));
    return m_api->call(rpcs::PurchaseExtraDeviceSeat, std::move(request));
}

QCoro::Task<usermanager::CancelExtraDeviceSeatResponse> UserManagerCalls::cancelExtraDeviceSeat(
    QString seatId) {
    usermanager::CancelExtraDeviceSeatRequest request;
    request.set_seat_id(text(seatId));
    return m_api->call(rpcs::CancelExtraDeviceSeat, std::move(request));
}

// Login and password are sent exactly as given, with no trimming or checks, and the answer does
// not alter the stored tokens.
QCoro::Task<usermanager::SetAccountLoginPasswordResponse> UserManagerCalls::setAccountLoginPassword(
    QString login, QString password) {
    usermanager::SetAccountLoginPasswordRequest request;
    request.set_login(text(login));
    request.set_password(text(password));
    return m_api->call(rpcs::SetAccountLoginPassword, std::move(request));
}

QCoro::Task<usermanager::RequestAccountEmailLinkCodeResponse>
UserManagerCalls::requestAccountEmailLinkCode(QString email) {
    usermanager::RequestAccountEmailLinkCodeRequest request;
    request.set_email(text(email));
    return m_api->call(rpcs::RequestAccountEmailLinkCode, std::move(request));
}

// Nothing is remembered from requestAccountEmailLinkCode, so the caller must pass the address
// again together with the code.
QCoro::Task<usermanager::ConfirmAccountEmailLinkResponse> UserManagerCalls::confirmAccountEmailLink(
    QString email, QString code) {
    usermanager::ConfirmAccountEmailLinkRequest request;
    request.set_email(text(email));
    request.set_code(text(code));
    return m_api->call(rpcs::ConfirmAccountEmailLink, std::move(request));
}

// Uses a challenge id and secret like exchangeTelegramAuthChallenge, but the answer does not go
// through keepTokens, so the current session continues with its own tokens.
QCoro::Task<usermanager::LinkTelegramAccountResponse> UserManagerCalls::linkTelegramAccount(
    QString challengeId, QString challengeSecret) {
    usermanager::LinkTelegramAccountRequest request;
    request.set_challenge_id(text(challengeId));
    request.set_challenge_secret(text(challengeSecret));
    return m_api->call(rpcs::LinkTelegramAccount, std::move(request));
}

QCoro::Task<usermanager::GetDiagnosticProbeManifestResponse>
UserManagerCalls::getDiagnosticProbeManifest() {
    return m_api->call(rpcs::GetDiagnosticProbeManifest,
                       usermanager::GetDiagnosticProbeManifestRequest());
}

// The request is sent as the caller built it; no device or client fields are filled in here.
// Passing it with std::move avoids copying a large report.
QCoro::Task<usermanager::UploadDiagnosticReportResponse> UserManagerCalls::uploadDiagnosticReport(
    usermanager::UploadDiagnosticReportRequest request) {
    return m_api->call(rpcs::UploadDiagnosticReport, std::move(request));
}

QCoro::Task<usermanager::CreateBugReportResponse> UserManagerCalls::createBugReport(
    usermanager::CreateBugReportRequest request) {
    return m_api->call(rpcs::CreateBugReport, std::move(request));
}

QCoro::Task<usermanager::SearchServiceRoutingCatalogResponse>
UserManagerCalls::searchServiceRoutingCatalog(qint64 page, QString query) {
    usermanager::SearchServiceRoutingCatalogRequest request;
    request.set_query(text(query));
    request.set_platform("ios");
    request.set_locale("");
    request.set_page(uint32Arg(page));
    // The page size is fixed, so longer results are walked by page: 250 entries at 100 each take
    // three calls, the last with 50.
    request.set_page_size(100);
    request.set_min_confidence(0);
    // The task gets a name before it is awaited, following the rule in user_manager_api.cpp about
    // temporaries inside co_await expressions.
    auto call = m_api->call(rpcs::SearchServiceRoutingCatalog, std::move(request));
    co_return co_await std::move(call);
}

QCoro::Task<usermanager::CreateSupportTelegramLinkResponse>
UserManagerCalls::createSupportTelegramLink() {
    // The wrapper object may be gone once this frame first suspends.
    UserManagerApi* api = m_api;
    auto identity = loadDeviceIdentity();
    // If the identity cannot be loaded, the exception leaves from here and no link is requested.
    const DeviceIdentity device = co_await std::move(identity);
    usermanager::CreateSupportTelegramLinkRequest request;
    request.set_platform(text(device.platform));
    request.set_device_id(text(device.clientDeviceId));
    auto call = api->call(rpcs::CreateSupportTelegramLink, std::move(request));
    co_return co_await std::move(call);
}

QCoro::Task<SupportInfo> UserManagerCalls::getSupportInfo(QString locale) {
    usermanager::GetSupportInfoRequest request;
    request.set_locale(text(locale));
    // The locale travels twice, in the request field above and here for the x-locale header, which
    // callMessage sends when the RPC is in locale mode. That is why the parameter is copied and
    // not moved.
    CallExtras extras{{}, locale};
    auto call = m_api->call(rpcs::GetSupportInfo, std::move(request), std::move(extras));
    const usermanager::GetSupportInfoResponse response = co_await std::move(call);
    // A refusal arrives as a normal answer with success false. It is turned into an exception
    // carrying the server's message, so a returned SupportInfo always comes from a successful
    // answer.
    if (!response.success()) throw SupportInfoException(QString::fromStdString(response.message()));
    co_return SupportInfo::fromResponse(response);
}

QCoro::Task<usermanager::RequestEmailCodeResponse> UserManagerCalls::requestEmailCode(
    QString email) {
    usermanager::RequestEmailCodeRequest request;
    request.set_email(text(email));
    return m_api->call(rpcs::RequestEmailCode, std::move(request));
}

QCoro::Task<usermanager::AuthenticateResponse> UserManagerCalls::authenticate(
    usermanager::AuthenticateRequest request, TokenGuard keepTokensIf) {
    // Copied into the frame because it is needed again after the first co_await, when the wrapper
    // may no longer exist.
    UserManagerApi* api = m_api;
    // Device id, name and platform set by the caller are overwritten with those of this
    // installation.
    auto attach = api->attachDeviceIdentity(std::move(request));
    usermanager::AuthenticateRequest withDevice = co_await std::move(attach);
    // The call is already under way when keepTokens receives it; the guard is asked later, once
    // the answer is in.
    auto call = keepTokens(api, api->call(rpcs::Authenticate, std::move(withDevice)),
                           std::move(keepTokensIf));
    co_return co_await std::move(call);
}

QCoro::Task<usermanager::CreateTelegramAuthChallengeResponse>
UserManagerCalls::createTelegramAuthChallenge() {
    // The wrapper object may be gone once this frame first suspends.
    UserManagerApi* api = m_api;
    auto identity = loadDeviceIdentity();
    const DeviceIdentity device = co_await std::move(identity);
    usermanager::CreateTelegramAuthChallengeRequest request;
    request.set_device_id(text(device.clientDeviceId));
    request.set_inviter_user_id("");
    request.set_referral_click_id("");
    request.set_device_name(text(device.deviceName));
    request.set_platform(text(device.platform));
    auto call = api->call(rpcs::CreateTelegramAuthChallenge, std::move(request));
    co_return co_await std::move(call);
}

// Asks for the state once and does not wait for it to change; a caller that waits for the user's
// confirmation has to repeat the call.
QCoro::Task<usermanager::GetTelegramAuthChallengeResponse>
UserManagerCalls::getTelegramAuthChallenge(QString challengeId, QString challengeSecret) {
    usermanager::GetTelegramAuthChallengeRequest request;
    request.set_challenge_id(text(challengeId));
    request.set_challenge_secret(text(challengeSecret));
    return m_api->call(rpcs::GetTelegramAuthChallenge, std::move(request));
}

QCoro::Task<usermanager::CancelTelegramAuthChallengeResponse>
UserManagerCalls::cancelTelegramAuthChallenge(QString challengeId, QString challengeSecret) {
    usermanager::CancelTelegramAuthChallengeRequest request;
    request.set_challenge_id(text(challengeId));
    request.set_challenge_secret(text(challengeSecret));
    return m_api->call(rpcs::CancelTelegramAuthChallenge, std::move(request));
}

// The guard matters here if the user gives up or starts another sign-in while the exchange runs:
// returning false then keeps the late tokens from replacing the current session.
QCoro::Task<usermanager::AuthenticateResponse> UserManagerCalls::exchangeTelegramAuthChallenge(
    QString challengeId, QString challengeSecret, TokenGuard keepTokensIf) {
    usermanager::ExchangeTelegramAuthChallengeRequest request;
    request.set_challenge_id(text(challengeId));
    request.set_challenge_secret(text(challengeSecret));
    return keepTokens(m_api, m_api->call(rpcs::ExchangeTelegramAuthChallenge, std::move(request)),
                      std::move(keepTokensIf));
}

// The answer has the same type as a sign-in's, and its tokens are kept by the same rules as in
// authenticate.
QCoro::Task<usermanager::AuthenticateResponse> UserManagerCalls::resolveDeviceLimit(
    QString deviceLimitTicket, QString removeDeviceId, TokenGuard keepTokensIf) {
    // The wrapper object may be gone once this frame first suspends.
    UserManagerApi* api = m_api;
    auto identity = loadDeviceIdentity();
    const DeviceIdentity device = co_await std::move(identity);
    usermanager::ResolveDeviceLimitRequest request;
    request.set_device_limit_ticket(text(deviceLimitTicket));
    // This names the device to give up, while the client fields below describe the installation
    // that is signing in.
    request.set_remove_device_id(text(removeDeviceId));
    request.set_client_device_id(text(device.clientDeviceId));
    request.set_client_device_name(text(device.deviceName));
    request.set_client_platform(text(device.platform));
    auto call = keepTokens(api, api->call(rpcs::ResolveDeviceLimit, std::move(request)),
                           std::move(keepTokensIf));
    co_return co_await std::move(call);
}

QCoro::Task<usermanager::GetClientVersionPolicyResponse> UserManagerCalls::getClientVersionPolicy(
    QString locale) {
    UserManagerApi* api = m_api;
    // A local provider, separate from the one UserManagerApi uses for its headers. It lives in
    // this frame, so it is still there while its load is suspended.
    const ClientInfoProvider provider;
    auto load = provider.load();
    const ClientInfo info = co_await std::move(load);
    usermanager::GetClientVersionPolicyRequest request;
    request.set_app_name(text(info.appName));
    request.set_platform(text(info.platform));
    request.set_distribution_channel(text(info.distributionChannel));
    request.set_version(text(info.version));
    request.set_build_number(info.buildNumber);
    request.set_protocol_version(info.protocolVersion);
    request.set_xray_config_schema_version(info.xrayConfigSchemaVersion);
    request.set_locale(text(locale));
    request.set_install_rollout_hash(text(info.installRolloutHash));
    // Adds one repeated entry for each capability in list order; an empty list leaves the field
    // empty.
    for (const QString& capability : info.capabilities) request.add_capabilities(text(capability));
    auto call = api->call(rpcs::GetClientVersionPolicy, std::move(request));
    co_return co_await std::move(call);
}

}  // namespace zavro
