// The session controller's traffic state, purchases from the balance and auto-renewal.

#include "app/account/balance_purchase.h"
#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/payment_errors.h"

#include <functional>
#include <utility>

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Builds a refusal in the shape of a backend response, so callers read a local refusal and a
// remote one through the same fields. The insufficient-funds flag is set only on request and
// otherwise keeps its default.
template <class Response>
Response localAnswer(const QString& errorCode, const QString& message, bool insufficientFunds) {
    Response answer;
    answer.set_success(false);
    answer.set_error_code(errorCode.toStdString());
    answer.set_message(message.toStdString());
    if (insufficientFunds) answer.set_insufficient_funds(true);
    return answer;
}

}  // namespace

// ---- traffic ----

void SessionController::applyTrafficState(const TrafficQuotaState& next, bool carried) {
    // An empty merge result means there is nothing to store, and the setter is then not called at
    // all.
    if (auto merged = mergeTrafficState(m_traffic, next, carried)) setTraffic(std::move(*merged));
}

void SessionController::applyMeTraffic(const usermanager::GetMeResponse& me) {
    applyTrafficState(TrafficQuotaState::fromMe(me), meCarriesTraffic(me));
}

void SessionController::applySelfInfoTraffic(const usermanager::GetSelfInfoResponse& selfInfo) {
    applyTrafficState(TrafficQuotaState::fromSelfInfo(selfInfo), selfInfoCarriesTraffic(selfInfo));
}

void SessionController::applyQuota(const XrayTrafficQuotaState& quota) {
    setTraffic(withQuota(m_traffic, quota));
}

void SessionController::applyTrafficPurchase(
    const PurchaseTrafficPackageWithBalanceResponse& answer, int64_t fallbackCreditedBytes) {
    setTraffic(withTrafficPurchase(m_traffic, answer, fallbackCreditedBytes));
}

QCoro::Task<void> SessionController::setTrafficAutoTopUp(bool enabled) {
    const usermanager::SetTrafficAutoTopUpResponse answer =
        co_await m_trafficAutoTopUpApi.setTrafficAutoTopUp(enabled);
    if (!answer.success()) {
        throw AppError(describePaymentError(text(answer.error_code()), text(answer.message())));
    }
    // The state is copied after the call has returned, so traffic figures that changed during the
    // wait are kept and only the top-up flag is replaced.
    TrafficQuotaState next = m_traffic;
    next.autoTopUpEnabled = answer.traffic_auto_topup_enabled();
    setTraffic(std::move(next));
}

// ---- purchases ----

namespace {

// What the shared road of a purchase gives back; `apply` says the answer succeeded and belongs
// to the session that asked.
template <class Response>
struct PurchaseOutcome {
    Response answer;
    bool apply = false;
    quint64 generation = 0;
};

// A failed purchase call: a lack of funds becomes a local answer; a call refused for the
// session ends it.
template <class Response>
QCoro::Task<Response> purchaseFailure(SessionController& session, std::exception_ptr failure) {
    const ApiFailure described = ApiFailure::of(failure);
    // A failure that is not a gRPC status says nothing about funds or the session, so it goes to
    // the caller unchanged.
    if (!described.isGrpcStatus()) std::rethrow_exception(failure);
    const QString message = described.text.trimmed();
    const QString key = apiErrorKey(described).value_or(QString());
    // Funds are tested before the session: a failure that matches both gives a local answer and no
    // logout. An unknown error key becomes an empty string, which leaves the message to decide.
    if (isInsufficientFunds(key, message)) {
        co_return localAnswer<Response>(
            QStringLiteral("insufficient_funds"),
            message.isEmpty() ? QStringLiteral("insufficient funds") : message, true);
    }
    if (described.code == grpc_code::kUnauthenticated || isRevokedSessionGrpcError(described)) {
        co_await session.logout();
    }
    // The logout does not swallow the failure; the caller still receives the original exception.
    std::rethrow_exception(failure);
}

// Stored tokens, a key made once per purchase, the call. A logout or another sign-in during the
// call must not be undone by its answer, so `apply` also checks the generation.
template <class Response>
QCoro::Task<PurchaseOutcome<Response>> runPurchase(
    SessionController& session, QString keyPrefix,
    std::function<QCoro::Task<Response>(QString key)> send) {
    // Tokens must be loaded before isSignedOut is asked, since the answer depends on what has been
    // stored.
    co_await session.userManagerApi().loadTokens();
    if (session.isSignedOut()) {
        co_await session.logout();
        co_return PurchaseOutcome<Response>{
            localAnswer<Response>(QStringLiteral("unauthorized"), QStringLiteral("unauthorized"),
                                  false),
            false, session.generation()};
    }
    // Taken after the token load and just before the call, so it names the session that pays. A
    // change made while the tokens were loading does not count against this purchase.
    const quint64 generation = session.generation();
    const QString key = idempotencyKey(keyPrefix, session.clock());
    std::exception_ptr failure;
    Response answer;
    try {
        auto call = send(key);
        answer = co_await std::move(call);
    } catch (...) {
        // The exception is kept for later because co_await is not allowed inside a catch block,
        // and purchaseFailure may have to wait for a logout.
        failure = std::current_exception();
    }
    if (failure) {
        Response local = co_await purchaseFailure<Response>(session, failure);
        co_return PurchaseOutcome<Response>{std::move(local), false, generation};
    }
    // If the purchase began in generation 4 and a new sign-in made it 5, a successful answer still
    // goes back to the caller, but with `apply` false, so the new session is left alone. Computed
    // before the answer is moved out on the next line.
    const bool apply = answer.success() && generation == session.generation();
    co_return PurchaseOutcome<Response>{std::move(answer), apply, generation};
}

}  // namespace

QCoro::Task<usermanager::PurchaseSubscriptionWithBalanceResponse>
SessionController::purchaseSubscriptionWithBalance(QString planId) {
    using Response = usermanager::PurchaseSubscriptionWithBalanceResponse;
    AccountApi* accounts = &m_accountApi;
    // The lambda captures the API pointer and the plan by value, and runPurchase holds it in its
    // own frame, so both stay valid while the call is suspended.
    auto run = runPurchase<Response>(
        *this, QStringLiteral("subscription-balance"), [accounts, planId](QString key) {
            return accounts->purchaseSubscriptionWithBalance(planId, key);
        });
    PurchaseOutcome<Response> outcome = co_await std::move(run);
    if (!outcome.apply) co_return outcome.answer;

    const quint64 generation = outcome.generation;
    setSubscriptionId(planId);
    // Zero and negative times mean no known expiry: 0 clears the stored value, while 1 or more is
    // kept as it is.
    setExpiresAtUnix(outcome.answer.expires_at_unix() >= 1
                         ? std::optional<int64_t>(outcome.answer.expires_at_unix())
                         : std::nullopt);
    if (m_allPlans.isEmpty()) {
        co_await loadPlans();
        // Each wait can let a logout or another sign-in through, so the generation is compared
        // again before more state is written. The purchase answer is returned either way.
        if (generation != m_generation) co_return outcome.answer;
    }
    // The offer and the old error are cleared before the status changes, so listeners to the
    // status find them already up to date.
    setOfferedPlans({});
    setErrorText(std::nullopt);
    setStatus(AuthGateStatus::authorized);
    co_await m_billing->refreshAccount();
    if (generation != m_generation) co_return outcome.answer;
    co_await reloadAfterPurchase();
    co_return outcome.answer;
}

QCoro::Task<PurchaseTrafficPackageWithBalanceResponse>
SessionController::purchaseTrafficPackageWithBalance(int64_t fallbackCreditedBytes,
                                                     QString packageId) {
    using Response = PurchaseTrafficPackageWithBalanceResponse;
    TrafficPackageApi* packages = &m_trafficPackageApi;
    auto run = runPurchase<Response>(
        *this, QStringLiteral("traffic-package-balance"), [packages, packageId](QString key) {
            return packages->purchaseTrafficPackageWithBalance(packageId, key);
        });
    PurchaseOutcome<Response> outcome = co_await std::move(run);
    if (!outcome.apply) co_return outcome.answer;

    // The credit is applied before the account refresh, so a refresh that fails cannot hide
    // traffic already bought.
    applyTrafficPurchase(outcome.answer, fallbackCreditedBytes);
    co_await m_billing->refreshAccount();
    if (outcome.generation != m_generation) co_return outcome.answer;
    co_await reloadAfterPurchase();
    co_return outcome.answer;
}

// Reloads the account view after a paid purchase. Failures are swallowed here, because an
// exception would make a completed purchase look failed to the caller.
QCoro::Task<void> SessionController::reloadAfterPurchase() {
    const quint64 generation = m_generation;
    bool failed = false;
    try {
        const std::optional<SelfInfoApplyResult> fromSnapshot =
            co_await loadAppSnapshot(generation);
        // An empty result means the snapshot gave nothing to apply, and the separate self-info
        // call takes its place. That answer is applied only if it succeeded and the session is
        // still the same.
        if (!fromSnapshot) {
            const usermanager::GetSelfInfoResponse selfInfo = co_await m_calls.getSelfInfo();
            if (generation == m_generation && selfInfo.success()) {
                co_await applySelfInfo(generation, selfInfo);
            }
        }
    } catch (...) {
        failed = true;
    }
    // Removes an error text the failed reload may have left behind, but not one that belongs to a
    // newer session.
    if (failed && generation == m_generation) setErrorText(std::nullopt);
}

QCoro::Task<void> SessionController::setAutoRenew(bool enabled) {
    const usermanager::SetAutoRenewResponse answer = co_await m_accountApi.setAutoRenew(enabled);
    if (!answer.success()) {
        throw AppError(describePaymentError(text(answer.error_code()), text(answer.message())));
    }
    // What the backend reports, not what was asked.
    setAutoRenewValue(answer.auto_renew());
}

}  // namespace zavro
