/*
 * Forwards account and auto top-up requests to a UserManagerCalls object that each facade holds
 * for itself. Both facades are built over a UserManagerApi, the shared instance unless another is
 * given, so by default they work on the same one. Requests go through the wrapper, while loading
 * tokens and clearing the session go straight to the API beneath it. Nothing is checked, cached or
 * retried here, so errors and ordering are a matter for the caller and the wrapper.
 */
#pragma once

// Thin facades through which the account code reaches the UserManager wrappers; each method
// passes its arguments on and returns the wrapper's task unchanged.

#include "app/api/user_manager_calls.h"

namespace zavro {

class AccountApi {
public:
    // Passing another UserManagerApi redirects every method of this object, including the two
    // session calls that bypass the wrapper.
    explicit AccountApi(UserManagerApi& api = UserManagerApi::instance()) : m_calls(api) {}

    // Like the other methods, this is a plain function and not a coroutine: it hands back the
    // wrapper's task without awaiting it, so the caller has to await the result.
    QCoro::Task<usermanager::GetMeResponse> getMe() { return m_calls.getMe(); }
    QCoro::Task<usermanager::ListSubscriptionsResponse> listSubscriptions() {
        return m_calls.listSubscriptions();
    }
    // This and clearSession() act on the UserManagerApi itself, so they concern everything that
    // shares that instance, not just this facade.
    QCoro::Task<void> loadTokens() { return m_calls.api().loadTokens(); }
    QCoro::Task<void> clearSession() { return m_calls.api().clearSession(); }
    // Text is taken by value and moved on, so the task never depends on a string the caller may
    // destroy while it is waiting.
    QCoro::Task<usermanager::RequestEmailCodeResponse> requestEmailCode(QString email) {
        return m_calls.requestEmailCode(std::move(email));
    }
    // The three calls that answer with an AuthenticateResponse accept a TokenGuard. Leaving it out
    // passes an empty guard on to the wrapper.
    QCoro::Task<usermanager::AuthenticateResponse> authenticate(
        usermanager::AuthenticateRequest request, TokenGuard keepTokensIf = {}) {
        return m_calls.authenticate(std::move(request), std::move(keepTokensIf));
    }
    // Both strings have the same type, so the compiler will not notice a swap: the ticket comes
    // first, then the device to remove.
    QCoro::Task<usermanager::AuthenticateResponse> resolveDeviceLimit(
        QString deviceLimitTicket, QString removeDeviceId, TokenGuard keepTokensIf = {}) {
        return m_calls.resolveDeviceLimit(std::move(deviceLimitTicket), std::move(removeDeviceId),
                                          std::move(keepTokensIf));
    }
    QCoro::Task<usermanager::CreateTelegramAuthChallengeResponse> createTelegramAuthChallenge() {
        return m_calls.createTelegramAuthChallenge();
    }
    // The id and secret come in the same order in the cancel, get and exchange calls, and both are
    // needed each time because this class remembers no challenge.
    QCoro::Task<usermanager::CancelTelegramAuthChallengeResponse> cancelTelegramAuthChallenge(
        QString challengeId, QString challengeSecret) {
        return m_calls.cancelTelegramAuthChallenge(std::move(challengeId),
                                                   std::move(challengeSecret));
    }
    QCoro::Task<usermanager::GetTelegramAuthChallengeResponse> getTelegramAuthChallenge(
        QString challengeId, QString challengeSecret) {
        return m_calls.getTelegramAuthChallenge(std::move(challengeId), std::move(challengeSecret));
    }
    // Ends the Telegram route with the same response type as authenticate(), so a caller can
    // handle both sign-in results alike.
    QCoro::Task<usermanager::AuthenticateResponse> exchangeTelegramAuthChallenge(
        QString challengeId, QString challengeSecret, TokenGuard keepTokensIf = {}) {
        return m_calls.exchangeTelegramAuthChallenge(
            std::move(challengeId), std::move(challengeSecret), std::move(keepTokensIf));
    }
    QCoro::Task<usermanager::GetChannelSubscriptionRewardStatusResponse>
    getChannelSubscriptionRewardStatus() {
        return m_calls.getChannelSubscriptionRewardStatus();
    }
    QCoro::Task<usermanager::ClaimChannelSubscriptionRewardResponse>
    claimChannelSubscriptionReward() {
        return m_calls.claimChannelSubscriptionReward();
    }
    // The key is passed on as given, neither created nor remembered here. A caller that repeats
    // the same purchase must keep its key and supply it again.
    QCoro::Task<usermanager::PurchaseSubscriptionWithBalanceResponse>
    purchaseSubscriptionWithBalance(QString subscriptionId, QString idempotencyKey) {
        return m_calls.purchaseSubscriptionWithBalance(std::move(subscriptionId),
                                                       std::move(idempotencyKey));
    }
    QCoro::Task<usermanager::GetReferralInfoResponse> getReferralInfo() {
        return m_calls.getReferralInfo();
    }
    QCoro::Task<usermanager::GetAutoRenewStatusResponse> getAutoRenewStatus() {
        return m_calls.getAutoRenewStatus();
    }
    QCoro::Task<usermanager::SetAutoRenewResponse> setAutoRenew(bool enabled) {
        return m_calls.setAutoRenew(enabled);
    }
    QCoro::Task<usermanager::ListAccountDevicesResponse> listAccountDevices() {
        return m_calls.listAccountDevices();
    }
    QCoro::Task<usermanager::RemoveAccountDeviceResponse> removeAccountDevice(QString deviceId) {
        return m_calls.removeAccountDevice(std::move(deviceId));
    }
    // Takes only a key, because the seat does not exist yet; cancelExtraDeviceSeat() below names
    // an existing seat by its id.
    QCoro::Task<usermanager::PurchaseExtraDeviceSeatResponse> purchaseExtraDeviceSeat(
        QString idempotencyKey) {
        return m_calls.purchaseExtraDeviceSeat(std::move(idempotencyKey));
    }
    QCoro::Task<usermanager::CancelExtraDeviceSeatResponse> cancelExtraDeviceSeat(QString seatId) {
        return m_calls.cancelExtraDeviceSeat(std::move(seatId));
    }

private:
    UserManagerCalls m_calls;
};

// Shares no object with AccountApi except the UserManagerApi both may be built on, so either can
// be created and used without the other.
class TrafficAutoTopUpApi {
public:
    explicit TrafficAutoTopUpApi(UserManagerApi& api = UserManagerApi::instance()) : m_calls(api) {}

    QCoro::Task<usermanager::GetTrafficAutoTopUpStatusResponse> getTrafficAutoTopUpStatus() {
        return m_calls.getTrafficAutoTopUpStatus();
    }
    // Takes the wanted state rather than toggling, so the caller need not know the current setting
    // first.
    QCoro::Task<usermanager::SetTrafficAutoTopUpResponse> setTrafficAutoTopUp(bool enabled) {
        return m_calls.setTrafficAutoTopUp(enabled);
    }

private:
    UserManagerCalls m_calls;
};

}  // namespace zavro
