// The session controller's account loaders and actions: auto-renewal and auto top-up status,
// devices and extra seats, referral and the channel reward. Answers of a session that ended
// while they were under way are returned but not stored.

#include "app/account/balance_purchase.h"
#include "app/account/channel_reward.h"
#include "app/account/session_controller.h"
#include "app/core/async_kit.h"

#include <utility>

namespace zavro {

namespace {

// Runs a loader's call; none when it fails in any way.
template <class Response, class Call>
QCoro::Task<std::optional<Response>> quietly(Call call) {
    // call() is invoked inside the try too, so a throw before the first suspension ends as nullopt
    // like one raised while waiting. The reason is dropped here, so callers cannot tell one kind
    // of failure from another.
    try {
        auto request = call();
        Response answer = co_await std::move(request);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

// A copy to return: `co_return member;` would move the member out (g++ 12).
template <class T>
T copyOf(const T& value) {
    return value;
}

}  // namespace

// ---- status loaders ----

QCoro::Task<std::optional<usermanager::GetAutoRenewStatusResponse>>
SessionController::loadAutoRenewStatus() {
    // Taken before the wait and compared afterwards: logout() and restoreSession() advance
    // m_generation, so a difference means that the answer belongs to a session that is over.
    const quint64 generation = m_generation;
    AccountApi* accounts = &m_accountApi;
    auto task = quietly<usermanager::GetAutoRenewStatusResponse>(
        [accounts] { return accounts->getAutoRenewStatus(); });
    auto answer = co_await std::move(task);
    // A refusal is reported like a failed call, so a caller that gets a value may rely on
    // success() being true.
    if (!answer || !answer->success()) co_return std::nullopt;
    if (generation == m_generation) {
        setAutoRenewValue(answer->auto_renew());
        setCardBound(answer->card_bound());
    }
    co_return answer;
}

QCoro::Task<std::optional<usermanager::GetTrafficAutoTopUpStatusResponse>>
SessionController::loadTrafficAutoTopUpStatus() {
    const quint64 generation = m_generation;
    TrafficAutoTopUpApi* topUp = &m_trafficAutoTopUpApi;
    auto task = quietly<usermanager::GetTrafficAutoTopUpStatusResponse>(
        [topUp] { return topUp->getTrafficAutoTopUpStatus(); });
    auto answer = co_await std::move(task);
    if (!answer || !answer->success()) co_return std::nullopt;
    if (generation == m_generation) {
        // The whole quota state is copied and one field changed, which keeps the traffic figures
        // from other answers and lets setTraffic() signal only on a real difference.
        TrafficQuotaState next = m_traffic;
        next.autoTopUpEnabled = answer->traffic_auto_topup_enabled();
        setTraffic(std::move(next));
    }
    co_return answer;
}

// ---- devices and extra seats ----

QCoro::Task<std::optional<usermanager::DeviceLimitState>> SessionController::loadAccountDevices() {
    const quint64 generation = m_generation;
    AccountApi* accounts = &m_accountApi;
    auto task = quietly<usermanager::ListAccountDevicesResponse>(
        [accounts] { return accounts->listAccountDevices(); });
    auto answer = co_await std::move(task);
    // The late answer is dropped, and what is returned is the state held now, which may be that of
    // a newer session or nullopt.
    if (generation != m_generation) co_return copyOf(m_deviceLimitState);
    // Without a usable answer the stored state stays, so a failed reload does not blank a list
    // already loaded.
    if (answer && answer->success() && answer->has_device_limit_state()) {
        setDeviceLimitState(answer->device_limit_state());
    }
    co_return copyOf(m_deviceLimitState);
}

QCoro::Task<usermanager::RemoveAccountDeviceResponse> SessionController::removeAccountDevice(
    QString deviceId) {
    const quint64 generation = m_generation;
    // Not wrapped in quietly(): this is an action rather than a background load, so an exception
    // reaches the caller.
    auto call = m_accountApi.removeAccountDevice(std::move(deviceId));
    usermanager::RemoveAccountDeviceResponse answer = co_await std::move(call);
    if (generation == m_generation && answer.success() && answer.has_device_limit_state()) {
        setDeviceLimitState(answer.device_limit_state());
    }
    co_return answer;
}

QCoro::Task<usermanager::PurchaseExtraDeviceSeatResponse>
SessionController::purchaseExtraDeviceSeat() {
    const quint64 generation = m_generation;
    // The key accompanies the purchase so that a repeated delivery of the same request can be told
    // from a second order; each call of this method asks for a key of its own.
    auto call = m_accountApi.purchaseExtraDeviceSeat(
        idempotencyKey(QStringLiteral("extra-device-seat"), *m_clock));
    usermanager::PurchaseExtraDeviceSeatResponse answer = co_await std::move(call);
    if (generation == m_generation && answer.success() && answer.has_device_limit_state()) {
        setDeviceLimitState(answer.device_limit_state());
    }
    co_return answer;
}

QCoro::Task<usermanager::CancelExtraDeviceSeatResponse> SessionController::cancelExtraDeviceSeat(
    QString seatId) {
    const quint64 generation = m_generation;
    auto call = m_accountApi.cancelExtraDeviceSeat(std::move(seatId));
    usermanager::CancelExtraDeviceSeatResponse answer = co_await std::move(call);
    if (generation == m_generation && answer.has_device_limit_state()) {
        setDeviceLimitState(answer.device_limit_state());
    }
    co_return answer;
}

// ---- referral and channel reward ----

QCoro::Task<std::optional<usermanager::GetReferralInfoResponse>>
SessionController::loadReferralInfo() {
    const quint64 generation = m_generation;
    AccountApi* accounts = &m_accountApi;
    auto task = quietly<usermanager::GetReferralInfoResponse>(
        [accounts] { return accounts->getReferralInfo(); });
    auto answer = co_await std::move(task);
    if (generation != m_generation) co_return copyOf(m_referral);
    if (answer && answer->success()) setReferral(*answer);
    co_return copyOf(m_referral);
}

QCoro::Task<std::optional<bool>> SessionController::loadChannelRewardStatus() {
    const quint64 generation = m_generation;
    AccountApi* accounts = &m_accountApi;
    auto task = quietly<usermanager::GetChannelSubscriptionRewardStatusResponse>(
        [accounts] { return accounts->getChannelSubscriptionRewardStatus(); });
    auto answer = co_await std::move(task);
    if (generation != m_generation) co_return copyOf(m_channelRewardClaimed);
    // false is a known answer, whereas nullopt in m_channelRewardClaimed means that the status has
    // not been learned.
    if (answer && answer->success()) setChannelRewardClaimed(answer->claimed());
    co_return copyOf(m_channelRewardClaimed);
}

QCoro::Task<usermanager::ClaimChannelSubscriptionRewardResponse>
SessionController::claimChannelReward() {
    const quint64 generation = m_generation;
    auto call = m_accountApi.claimChannelSubscriptionReward();
    const usermanager::ClaimChannelSubscriptionRewardResponse answer = co_await std::move(call);
    const bool alreadyClaimed = isRewardAlreadyClaimed(answer);
    // A repeated claim also proves that the reward is taken, so both outcomes mark it and reload
    // the session, whose subscription the reward may have changed.
    if ((answer.success() || alreadyClaimed) && generation == m_generation) {
        setChannelRewardClaimed(true);
        co_await refreshSession();
        // refreshSession() can end in logout(), which advances the generation; the follow-up loads
        // then have no session to serve.
        if (generation == m_generation) {
            co_await loadChannelRewardStatus();
            // Not awaited: the caller gets its result without waiting for the referral data, which
            // arrives through setReferral().
            if (generation == m_generation) runDetached(loadReferralInfo());
        }
    }
    // A refusal for an earlier claim is handed back as a success. For success false and error_code
    // already_claimed the caller gets success true and claimed false, and rewardOutcomeText() then
    // picks the already issued text.
    if (answer.success() || !alreadyClaimed) co_return answer;
    usermanager::ClaimChannelSubscriptionRewardResponse local;
    local.set_success(true);
    local.set_claimed(false);
    local.set_message(answer.message());
    local.set_error_code(answer.error_code());
    co_return local;
}

}  // namespace zavro
