#pragma once

// One wrapper per usermanager.UserManager RPC: each fills its request, runs the call in the
// RPC's mode with its deadline (on a channel of its own) and hands back the answer.
//  - authorised calls return every answer, success false included; only transport and status
//    failures (after the token refresh and retry) reach the caller;
//  - sign-in calls make one guarded attempt; Authenticate, ExchangeTelegramAuthChallenge and
//    ResolveDeviceLimit keep the tokens of a successful answer before returning it;
//  - GetClientVersionPolicy goes without metadata, GetSupportInfo with "x-locale" only.
// Arguments that do not fit their message field fail the call with std::invalid_argument
// before anything is sent.

#include "app/api/support_info.h"
#include "app/api/user_manager_api.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

namespace zavro {

// Asked once a sign-in answer is in, before its tokens are kept: false drops the tokens (the
// flow that asked has been overtaken, or the answer belongs to another account). Unset: keep.
using TokenGuard = std::function<bool(const usermanager::AuthenticateResponse& answer)>;

class UserManagerCalls {
public:
    explicit UserManagerCalls(UserManagerApi& api = UserManagerApi::instance()) : m_api(&api) {}

    UserManagerApi& api() const { return *m_api; }

    // Account and session (authorised).
    QCoro::Task<usermanager::GetMeResponse> getMe();
    QCoro::Task<usermanager::GetSelfInfoResponse> getSelfInfo();
    QCoro::Task<usermanager::ListSubscriptionsResponse> listSubscriptions();
    QCoro::Task<usermanager::PurchaseSubscriptionWithBalanceResponse>
    purchaseSubscriptionWithBalance(QString subscriptionId, QString idempotencyKey);
    QCoro::Task<usermanager::GetReferralInfoResponse> getReferralInfo();
    QCoro::Task<usermanager::GetChannelSubscriptionRewardStatusResponse>
    getChannelSubscriptionRewardStatus();
    QCoro::Task<usermanager::ClaimChannelSubscriptionRewardResponse>
    claimChannelSubscriptionReward();
    QCoro::Task<usermanager::GetTrafficAutoTopUpStatusResponse> getTrafficAutoTopUpStatus();
    QCoro::Task<usermanager::SetTrafficAutoTopUpResponse> setTrafficAutoTopUp(bool enabled);
    QCoro::Task<usermanager::GetAutoRenewStatusResponse> getAutoRenewStatus();
    QCoro::Task<usermanager::SetAutoRenewResponse> setAutoRenew(bool enabled);

    // Devices and seats (authorised).
    QCoro::Task<usermanager::ListAccountDevicesResponse> listAccountDevices();
    QCoro::Task<usermanager::RemoveAccountDeviceResponse> removeAccountDevice(QString deviceId);
    QCoro::Task<usermanager::PurchaseExtraDeviceSeatResponse> purchaseExtraDeviceSeat(
        QString idempotencyKey);
    QCoro::Task<usermanager::CancelExtraDeviceSeatResponse> cancelExtraDeviceSeat(QString seatId);

    // Account security (authorised).
    QCoro::Task<usermanager::SetAccountLoginPasswordResponse> setAccountLoginPassword(
        QString login, QString password);
    QCoro::Task<usermanager::RequestAccountEmailLinkCodeResponse> requestAccountEmailLinkCode(
        QString email);
    QCoro::Task<usermanager::ConfirmAccountEmailLinkResponse> confirmAccountEmailLink(QString email,
                                                                                      QString code);
    QCoro::Task<usermanager::LinkTelegramAccountResponse> linkTelegramAccount(
        QString challengeId, QString challengeSecret);

    // Support and diagnostics (authorised, except GetSupportInfo).
    QCoro::Task<usermanager::GetDiagnosticProbeManifestResponse> getDiagnosticProbeManifest();
    QCoro::Task<usermanager::UploadDiagnosticReportResponse> uploadDiagnosticReport(
        usermanager::UploadDiagnosticReportRequest request);
    QCoro::Task<usermanager::CreateBugReportResponse> createBugReport(
        usermanager::CreateBugReportRequest request);
    // Asks with platform "ios", no locale and 100 entries per page. A page outside 0..2^32-1
    // fails with std::invalid_argument.
    QCoro::Task<usermanager::SearchServiceRoutingCatalogResponse> searchServiceRoutingCatalog(
        qint64 page, QString query);
    QCoro::Task<usermanager::CreateSupportTelegramLinkResponse> createSupportTelegramLink();
    // Locale mode, 8 s. Success false fails with SupportInfoException.
    QCoro::Task<SupportInfo> getSupportInfo(QString locale);

    // Sign-in (client metadata, one guarded attempt).
    QCoro::Task<usermanager::RequestEmailCodeResponse> requestEmailCode(QString email);
    QCoro::Task<usermanager::AuthenticateResponse> authenticate(
        usermanager::AuthenticateRequest request, TokenGuard keepTokensIf = {});
    QCoro::Task<usermanager::CreateTelegramAuthChallengeResponse> createTelegramAuthChallenge();
    QCoro::Task<usermanager::GetTelegramAuthChallengeResponse> getTelegramAuthChallenge(
        QString challengeId, QString challengeSecret);
    QCoro::Task<usermanager::CancelTelegramAuthChallengeResponse> cancelTelegramAuthChallenge(
        QString challengeId, QString challengeSecret);
    QCoro::Task<usermanager::AuthenticateResponse> exchangeTelegramAuthChallenge(
        QString challengeId, QString challengeSecret, TokenGuard keepTokensIf = {});
    QCoro::Task<usermanager::AuthenticateResponse> resolveDeviceLimit(QString deviceLimitTicket,
                                                                      QString removeDeviceId,
                                                                      TokenGuard keepTokensIf = {});

    // Plain mode, 8 s, not shown to the version gate.
    QCoro::Task<usermanager::GetClientVersionPolicyResponse> getClientVersionPolicy(QString locale);

private:
    UserManagerApi* m_api;
};

}  // namespace zavro
