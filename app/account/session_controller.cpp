/*
 * Runs the life of a signed-in session: it restores stored tokens, checks the subscription, loads
 * plans and signs out, and publishes the results as observable values. restoreSession() leads into
 * refreshSession(), which shows a checking status; backgroundCheck() repeats the check for an
 * authorized user without it. Both try a combined snapshot first and fall back to self info plus
 * profile. restoreSession() and logout() advance the shared m_generation, which lets a resumed
 * step recognise that its session is over. Two handlers sort failed checks and decide whether the
 * session is kept, shown as unsubscribed or logged out.
 */
#include "app/account/session_controller.h"

#include "app/account/billing_controller.h"
#include "app/account/timezone_sync_service.h"
#include "app/account/value_change.h"
#include "app/api/error_texts.h"
#include "app/core/analytics_service.h"
#include "app/core/console_log.h"

#include <QPointer>

#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <utility>

namespace zavro {

namespace {

// The controller can be destroyed (at shutdown, say) while one of its checks waits for an
// answer: a resumed step touches it only while it is alive and still on `generation`.
bool isCurrent(const QPointer<SessionController>& self, quint64 generation) {
    return self && self->generation() == generation;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// Protobuf messages have no operator==, so MessageDifferencer compares their fields. Two empty
// optionals count as equal; after the first test b has a value whenever a does, which makes the
// second dereference valid.
template <class Message>
bool sameMessage(const std::optional<Message>& a, const std::optional<Message>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || google::protobuf::util::MessageDifferencer::Equals(*a, *b);
}

// Lists the members of DeviceLimitPrompt by hand because the protobuf state rules out a defaulted
// comparison. A member added to the struct must be added here, or a change in it alone would raise
// no signal.
bool samePrompt(const std::optional<DeviceLimitPrompt>& a,
                const std::optional<DeviceLimitPrompt>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->deviceLimitTicket == b->deviceLimitTicket && a->authMethod == b->authMethod &&
           a->identityLabel == b->identityLabel && a->statusToRestore == b->statusToRestore &&
           a->isConfirmation == b->isConfirmation &&
           google::protobuf::util::MessageDifferencer::Equals(a->deviceLimitState,
                                                              b->deviceLimitState);
}

std::optional<QString> nonEmpty(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// An unset protobuf integer reads as 0, so 0 and below become none: positive(0) gives nullopt,
// positive(1) gives 1.
std::optional<int64_t> positive(int64_t value) {
    if (value < 1) return std::nullopt;
    return value;
}

SessionDependencies& configuredDependencies() {
    static SessionDependencies dependencies;
    return dependencies;
}

}  // namespace

// ---- construction ----

SessionController& SessionController::instance() {
    // Made once and never destroyed: late answers may still arrive at exit.
    static SessionController* controller = new SessionController(configuredDependencies());
    return *controller;
}

// Has an effect before the first instance() call: the controller is built from a copy of these
// dependencies, so a later change does not reach it.
void SessionController::configureInstance(SessionDependencies dependencies) {
    configuredDependencies() = std::move(dependencies);
}

// A null dependency is replaced by a process-wide object or a built-in default, so a caller
// supplies just the parts it wants to change. The API helpers are built from m_api or m_xray, and
// members are initialised in order of declaration, so those two have to be declared before them.
// api, xray, billing and clock are kept by pointer and must stay alive as long as the controller
// uses them.
SessionController::SessionController(SessionDependencies dependencies, QObject* parent)
    : QObject(parent),
      m_api(dependencies.api ? dependencies.api : &UserManagerApi::instance()),
      m_ownXray(*m_api),
      m_xray(dependencies.xray ? dependencies.xray : &m_ownXray),
      m_billing(dependencies.billing ? dependencies.billing : &BillingController::instance()),
      m_clock(dependencies.clock ? dependencies.clock : &systemClock()),
      m_routeOptionsToServerMaps(std::move(dependencies.routeOptionsToServerMaps)),
      m_placeholderEmail(dependencies.placeholderEmail.trimmed().toLower()),
      m_appleProvider(dependencies.apple ? *dependencies.apple : unsupportedApplePlatform()),
      m_googleProvider(dependencies.google ? *dependencies.google : unsupportedGooglePlatform()),
      m_accountApi(*m_api),
      m_calls(*m_api),
      m_trafficAutoTopUpApi(*m_api),
      m_trafficPackageApi(*m_xray),
      m_appSnapshotApi(*m_xray) {}

// ---- observable values ----

void SessionController::setStatus(AuthGateStatus status) {
    // The last status other than checkingSubscription is remembered even when it equals the
    // current one; refreshSession() uses it as the place to return to if a check starts while
    // another is running.
    if (status != AuthGateStatus::checkingSubscription) m_settledStatus = status;
    if (m_status == status) return;
    m_status = status;
    emit statusChanged(status);
}

void SessionController::setOfferedPlans(QList<SubscriptionPlan> plans) {
    m_offeredPlans = std::move(plans);
    emit offeredPlansChanged();
}

void SessionController::setAllPlans(QList<SubscriptionPlan> plans) {
    m_allPlans = std::move(plans);
    emit allPlansChanged();
}

void SessionController::setSubscriptionId(std::optional<QString> id) {
    if (replaceIfChanged(m_subscriptionId, std::move(id))) emit subscriptionIdChanged();
}

void SessionController::setExpiresAtUnix(std::optional<int64_t> expiresAt) {
    if (replaceIfChanged(m_expiresAtUnix, expiresAt)) emit expiresAtUnixChanged();
}

void SessionController::setProfile(std::optional<usermanager::GetMeResponse> profile) {
    if (sameMessage(m_profile, profile)) return;
    m_profile = std::move(profile);
    emit profileChanged();
}

void SessionController::setReferral(std::optional<usermanager::GetReferralInfoResponse> referral) {
    if (sameMessage(m_referral, referral)) return;
    m_referral = std::move(referral);
    emit referralChanged();
}

void SessionController::setDeviceLimitState(std::optional<usermanager::DeviceLimitState> state) {
    if (sameMessage(m_deviceLimitState, state)) return;
    m_deviceLimitState = std::move(state);
    emit deviceLimitStateChanged();
}

void SessionController::setDeviceLimitPrompt(std::optional<DeviceLimitPrompt> prompt) {
    if (samePrompt(m_deviceLimitPrompt, prompt)) return;
    m_deviceLimitPrompt = std::move(prompt);
    emit deviceLimitPromptChanged();
}

void SessionController::setChannelRewardClaimed(std::optional<bool> claimed) {
    if (replaceIfChanged(m_channelRewardClaimed, claimed)) emit channelRewardClaimedChanged();
}

void SessionController::setAutoRenewValue(std::optional<bool> on) {
    if (replaceIfChanged(m_autoRenew, on)) emit autoRenewChanged();
}

void SessionController::setCardBound(std::optional<bool> bound) {
    if (replaceIfChanged(m_cardBound, bound)) emit cardBoundChanged();
}

void SessionController::setTraffic(TrafficQuotaState traffic) {
    if (replaceIfChanged(m_traffic, std::move(traffic))) emit trafficChanged();
}

void SessionController::setRoutes(std::vector<nlohmann::ordered_json> routes) {
    m_routes = std::move(routes);
    emit routesChanged();
}

void SessionController::setErrorText(std::optional<QString> text) {
    if (replaceIfChanged(m_errorText, std::move(text))) emit errorTextChanged();
}

// Offers and error text go first, so an observer of the status change finds no leftovers of the
// unsubscribed state. The time zone sync is detached, so authorization does not wait for it.
void SessionController::becomeAuthorized() {
    setOfferedPlans({});
    setErrorText(std::nullopt);
    setStatus(AuthGateStatus::authorized);
    runDetached(TimezoneSyncService::instance().sync());
}

// ---- session ----

bool SessionController::isSignedOut() const {
    const auto& token = m_api->accessToken();
    return !token || token->isEmpty();
}

// Blanks what belongs to one account, each value through its setter so observers are told. The
// plan lists, error text, status and identity label are left to the caller, since not every caller
// wants them gone.
void SessionController::clearAccountState() {
    setSubscriptionId(std::nullopt);
    setExpiresAtUnix(std::nullopt);
    setProfile(std::nullopt);
    setReferral(std::nullopt);
    setDeviceLimitState(std::nullopt);
    setDeviceLimitPrompt(std::nullopt);
    setChannelRewardClaimed(std::nullopt);
    setAutoRenewValue(std::nullopt);
    setCardBound(std::nullopt);
    setTraffic(TrafficQuotaState{});
    setRoutes({});
}

QCoro::Task<void> SessionController::restoreSession() {
    QPointer<SessionController> self(this);
    const quint64 generation = ++m_generation;
    setStatus(AuthGateStatus::loading);
    std::optional<QString> label = co_await AuthIdentityStore::loadIdentity();
    std::optional<QString> method = co_await AuthIdentityStore::loadMethod();
    // Both values are read into locals first, so a restore overtaken by a logout or a second
    // restore writes neither of them.
    if (!isCurrent(self, generation)) co_return;
    m_identityLabel = std::move(label);
    m_authMethod = std::move(method);
    // A secure store that cannot be read (no keyring, say) leaves the tokens unknown: the user
    // gets the sign-in form rather than the progress page for good. Nothing stored is deleted.
    std::exception_ptr unreadable;
    try {
        co_await m_accountApi.loadTokens();
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (!isCurrent(self, generation)) co_return;
    if (unreadable) {
        consoleLine(QStringLiteral("⚠️ Could not read the stored session: ") +
                    describeException(unreadable));
    }
    if (unreadable || isSignedOut()) {
        m_billing->reset();
        clearAccountState();
        setStatus(AuthGateStatus::unauthenticated);
        co_return;
    }
    co_await refreshSession();
}

QCoro::Task<void> SessionController::refreshSession() {
    QPointer<SessionController> self(this);
    // The generation is read but not advanced, so overlapping checks of one session both stay
    // valid and may both apply their answers.
    const quint64 generation = m_generation;
    // A check that overlaps another one would otherwise take the progress page as the place to
    // return to, and keep it for good after a transient failure.
    const AuthGateStatus previous =
        m_status == AuthGateStatus::checkingSubscription ? m_settledStatus : m_status;
    // A stored session that cannot be verified at start-up counts as signed in.
    const AuthGateStatus fallback =
        previous == AuthGateStatus::loading ? AuthGateStatus::authorized : previous;
    if (isSignedOut()) {
        clearAccountState();
        setStatus(AuthGateStatus::unauthenticated);
        co_return;
    }
    // While this status is shown, m_settledStatus still holds the former one. Say a check starts
    // from noSubscription and a second one begins during it: the second finds
    // checkingSubscription, takes m_settledStatus instead and gets noSubscription as previous.
    setStatus(AuthGateStatus::checkingSubscription);
    m_lastError.reset();

    // co_await is not allowed inside a catch handler, so the exception is carried out of it and
    // handled below, where handleRefreshFailure() can suspend.
    std::exception_ptr failure;
    try {
        co_await runRefreshSteps(generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !isCurrent(self, generation)) co_return;
    co_await handleRefreshFailure(failure, previous, fallback);
}

QCoro::Task<void> SessionController::runRefreshSteps(quint64 generation) {
    QPointer<SessionController> self(this);
    // The result has three meanings: nullopt says that the snapshot is of no use and the separate
    // calls must be tried, applied false says to stop without touching anything, and applied true
    // says that the account data are stored and entitled decides the status.
    const std::optional<SelfInfoApplyResult> fromSnapshot = co_await loadAppSnapshot(generation);
    if (!self) co_return;
    if (fromSnapshot) {
        if (!fromSnapshot->applied) co_return;
        if (fromSnapshot->entitled) {
            becomeAuthorized();
        } else {
            setErrorText(std::nullopt);
            setStatus(AuthGateStatus::noSubscription);
            if (m_allPlans.isEmpty()) co_await loadOfferedPlans();
        }
        co_return;
    }

    const usermanager::GetSelfInfoResponse selfInfo = co_await m_calls.getSelfInfo();
    if (!isCurrent(self, generation)) co_return;
    const QString errorCode = text(selfInfo.error_code());
    const QString message = text(selfInfo.message());

    if (!selfInfo.success()) {
        // A revoked device has led to logout() already, so there is nothing left to apply. For
        // other refusals applySelfInfo() still asks for the profile, because an entitled profile
        // outweighs the refused self info.
        if (co_await handleDeviceRevoked(errorCode, message) || !self) co_return;
        const SelfInfoApplyResult applied = co_await applySelfInfo(generation, selfInfo);
        if (!applied.applied) co_return;
        if (applied.entitled) {
            becomeAuthorized();
            co_return;
        }
        // With a known profile the user is still identified, so just the subscription fields are
        // dropped; without one the account data are cleared as a whole.
        if (!m_profile) {
            clearAccountState();
        } else {
            setSubscriptionId(std::nullopt);
            setExpiresAtUnix(std::nullopt);
        }
        m_lastError = signInResponseErrorText(errorCode, message);
        setStatus(AuthGateStatus::noSubscription);
        if (m_allPlans.isEmpty()) co_await loadOfferedPlans();
        co_return;
    }

    const SelfInfoApplyResult applied = co_await applySelfInfo(generation, selfInfo);
    if (!applied.applied) co_return;
    if (isSelfInfoEntitled(selfInfo) || applied.entitled) {
        if (m_allPlans.isEmpty()) co_await loadPlans();
        if (!isCurrent(self, generation)) co_return;
        becomeAuthorized();
    } else {
        setStatus(AuthGateStatus::noSubscription);
        runDetached(TimezoneSyncService::instance().sync());
        co_await loadOfferedPlans();
    }
}

namespace {

enum class CheckFailure { transient, sessionDenied, other };

// Sorts a failed check into one that may pass by itself, one that denies the session, and the
// rest. A gRPC status is judged by its code alone: 14 is transient, 16 denies the session, 5 falls
// to other. A failure without such a status is transient when it is a TimeoutException or its text
// looks like a transport error. The description is handed back through the pointer, which must not
// be null.
CheckFailure classifyCheckFailure(std::exception_ptr failure, ApiFailure* described) {
    *described = ApiFailure::of(failure);
    if (described->isGrpcStatus()) {
        switch (described->code) {
            case 2:   // UNKNOWN
            case 4:   // DEADLINE_EXCEEDED
            case 8:   // RESOURCE_EXHAUSTED
            case 13:  // INTERNAL
            case 14:  // UNAVAILABLE
                return CheckFailure::transient;
            case 7:   // PERMISSION_DENIED
            case 16:  // UNAUTHENTICATED
                return CheckFailure::sessionDenied;
            default:
                return CheckFailure::other;
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutException&) {
        return CheckFailure::transient;
    } catch (...) {
    }
    return looksLikeTransportError(described->text) ? CheckFailure::transient : CheckFailure::other;
}

}  // namespace

QCoro::Task<void> SessionController::handleRefreshFailure(std::exception_ptr failure,
                                                          AuthGateStatus previous,
                                                          AuthGateStatus fallback) {
    ApiFailure described;
    switch (classifyCheckFailure(failure, &described)) {
        // Returns to the status before the check. At start-up previous is loading and fallback is
        // authorized, so a device without a network opens as signed in.
        case CheckFailure::transient:
            setErrorText(std::nullopt);
            setStatus(fallback);
            co_return;
        case CheckFailure::sessionDenied:
            // A denial that isRevokedSessionGrpcError() does not class as a revocation leaves a
            // running authorized session alone. At start-up previous is loading, not authorized,
            // so the same denial ends in logout().
            if (previous == AuthGateStatus::authorized && !isRevokedSessionGrpcError(described)) {
                setErrorText(std::nullopt);
                setStatus(AuthGateStatus::authorized);
            } else {
                co_await logout();
            }
            co_return;
        case CheckFailure::other:
            m_lastError = signInErrorText(described);
            setStatus(AuthGateStatus::noSubscription);
            co_await loadOfferedPlans();
            co_return;
    }
}

QCoro::Task<void> SessionController::backgroundCheck() {
    QPointer<SessionController> self(this);
    const quint64 generation = m_generation;
    if (isSignedOut()) {
        clearAccountState();
        setStatus(AuthGateStatus::unauthenticated);
        co_return;
    }
    // The quiet path assumes that the user is already let in; from other statuses the full check
    // has to decide where to go.
    if (m_status != AuthGateStatus::authorized) {
        co_await refreshSession();
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await runBackgroundSteps(generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !isCurrent(self, generation)) co_return;
    co_await handleBackgroundFailure(failure);
}

QCoro::Task<void> SessionController::runBackgroundSteps(quint64 generation) {
    QPointer<SessionController> self(this);
    const std::optional<SelfInfoApplyResult> fromSnapshot = co_await loadAppSnapshot(generation);
    if (!self) co_return;
    if (fromSnapshot) {
        if (!fromSnapshot->applied) co_return;
        if (fromSnapshot->entitled) {
            if (m_allPlans.isEmpty()) co_await loadPlans();
            if (!isCurrent(self, generation)) co_return;
            setErrorText(std::nullopt);
        } else {
            setErrorText(std::nullopt);
            setStatus(AuthGateStatus::noSubscription);
            // While the status is authorized, applyAppSnapshot() leaves the offered plans
            // untouched, so they have to be fetched once the subscription is found to have ended.
            co_await loadOfferedPlans();
        }
        co_return;
    }

    const usermanager::GetSelfInfoResponse selfInfo = co_await m_calls.getSelfInfo();
    if (!isCurrent(self, generation)) co_return;
    if (!selfInfo.success()) {
        const QString errorCode = text(selfInfo.error_code());
        const QString message = text(selfInfo.message());
        if (co_await handleDeviceRevoked(errorCode, message)) co_return;
        if (!isCurrent(self, generation)) co_return;
        // Refusals are sorted from hard to soft: an invalid session logs out, a missing
        // subscription clears the account data and loads the offers, and the rest leave the user
        // where they are with the error text cleared.
        if (isSessionInvalidatingError(errorCode, message)) {
            co_await logout();
        } else if (isSubscriptionRequiredError(errorCode, message)) {
            clearAccountState();
            setErrorText(std::nullopt);
            m_lastError = signInResponseErrorText(errorCode, message);
            setStatus(AuthGateStatus::noSubscription);
            co_await loadOfferedPlans();
        } else {
            setErrorText(std::nullopt);
        }
        co_return;
    }

    const SelfInfoApplyResult applied = co_await applySelfInfo(generation, selfInfo);
    if (!applied.applied) co_return;
    if (isSelfInfoEntitled(selfInfo) || applied.entitled) {
        if (m_allPlans.isEmpty()) co_await loadPlans();
        if (!isCurrent(self, generation)) co_return;
        setErrorText(std::nullopt);
    } else {
        setErrorText(std::nullopt);
        setStatus(AuthGateStatus::noSubscription);
        co_await loadOfferedPlans();
    }
}

QCoro::Task<void> SessionController::handleBackgroundFailure(std::exception_ptr failure) {
    setErrorText(std::nullopt);
    const ApiFailure described = ApiFailure::of(failure);
    // Both tests must hold, a denial code and a revocation as judged by
    // isRevokedSessionGrpcError(). An UNAVAILABLE or a time-out leaves the user authorized with
    // the data last stored.
    if (described.isGrpcStatus() &&
        (described.code == grpc_code::kPermissionDenied ||
         described.code == grpc_code::kUnauthenticated) &&
        isRevokedSessionGrpcError(described)) {
        co_await logout();
    }
}

QCoro::Task<void> SessionController::logout() {
    // Comes first, so answers still on their way count as outdated before the account data is
    // emptied.
    ++m_generation;
    m_billing->reset();
    runDetached(AnalyticsService::instance().logEvent(QStringLiteral("logout")));
    runDetached(AnalyticsService::instance().reset());
    m_identityLabel.reset();
    m_authMethod.reset();
    clearAccountState();
    setOfferedPlans({});
    // The user is signed out in the interface before the stored tokens are removed, so slow
    // storage does not hold up the change.
    setStatus(AuthGateStatus::unauthenticated);

    runDetached(TimezoneSyncService::instance().reset());
    std::exception_ptr failure;
    // A failure to clear the storage is logged and not thrown, so callers that await logout()
    // carry on as signed out. Nothing after the first co_await touches a member, which is why no
    // isCurrent() test follows.
    try {
        co_await m_accountApi.clearSession();
        co_await AuthIdentityStore::saveIdentity(std::nullopt);
        co_await AuthIdentityStore::saveMethod(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        consoleLine(QStringLiteral("⚠️ Failed to clear auth session during logout: ") +
                    describeException(failure));
    }
}

// ---- snapshot and self info ----

QCoro::Task<std::optional<SelfInfoApplyResult>> SessionController::loadAppSnapshot(
    quint64 generation) {
    QPointer<SessionController> self(this);
    // A thrown transport failure is not caught here: it ends the whole check in the caller's
    // handler instead of starting the fallback calls.
    const GetClientAppSnapshotResponse snapshot = co_await m_appSnapshotApi.getClientAppSnapshot();
    if (!isCurrent(self, generation)) co_return SelfInfoApplyResult{false, false};
    if (snapshot.success()) {
        // The snapshot can succeed while the profile inside it failed; without a good profile the
        // separate calls are tried.
        if (snapshot.has_profile() && snapshot.profile().success()) {
            co_return applyAppSnapshot(snapshot, selfInfoFromSnapshot(snapshot));
        }
        co_return std::nullopt;
    }
    const QString errorCode = text(snapshot.error_code());
    const QString message = text(snapshot.message());
    if (co_await handleDeviceRevoked(errorCode, message))
        co_return SelfInfoApplyResult{false, false};
    co_return std::nullopt;
}

// Rebuilds a self info answer from the snapshot's profile, so entitlement and subscription logic
// written for the separate calls serves both paths. success, message and error code come from the
// snapshot, the rest from the profile.
usermanager::GetSelfInfoResponse SessionController::selfInfoFromSnapshot(
    const GetClientAppSnapshotResponse& snapshot) {
    usermanager::GetSelfInfoResponse selfInfo;
    selfInfo.set_success(snapshot.success());
    selfInfo.set_message(snapshot.message());
    selfInfo.set_error_code(snapshot.error_code());
    const usermanager::GetMeResponse& p = snapshot.profile();
    selfInfo.set_subscription_active(p.subscription_active());
    selfInfo.set_subscription_id(p.subscription_id());
    selfInfo.set_subscription_expires_at_unix(p.subscription_expires_at_unix());
    selfInfo.set_plan_mode(p.plan_mode());
    selfInfo.set_traffic_balance_bytes(p.traffic_balance_bytes());
    selfInfo.set_traffic_used_bytes(p.traffic_used_bytes());
    selfInfo.set_traffic_total_bytes(p.traffic_total_bytes());
    selfInfo.set_traffic_auto_topup_enabled(p.traffic_auto_topup_enabled());
    selfInfo.set_quota_limit_exceeded(p.quota_limit_exceeded());
    selfInfo.set_quota_status(p.quota_status());
    return selfInfo;
}

// The profile takes precedence and self info fills what it lacks, field by field. With an expiry
// of 0 in the profile and 1700000000 in self info the latter is stored; if both are 0, the value
// becomes nullopt.
void SessionController::storeSubscriptionFrom(const usermanager::GetMeResponse& me,
                                              const usermanager::GetSelfInfoResponse& selfInfo) {
    QString id = text(me.subscription_id()).trimmed();
    if (id.isEmpty()) id = text(selfInfo.subscription_id()).trimmed();
    setSubscriptionId(nonEmpty(id));
    if (me.subscription_expires_at_unix() >= 1) {
        setExpiresAtUnix(me.subscription_expires_at_unix());
    } else {
        setExpiresAtUnix(positive(selfInfo.subscription_expires_at_unix()));
    }
}

void SessionController::storeIdentityLabelFrom(const usermanager::GetMeResponse& me) {
    const QString label = profileIdentityLabel(me);
    if (label.isEmpty() || m_identityLabel == label) return;
    m_identityLabel = label;
    runDetached(AuthIdentityStore::saveIdentity(label));
}

SelfInfoApplyResult SessionController::applyAppSnapshot(
    const GetClientAppSnapshotResponse& snapshot,
    const usermanager::GetSelfInfoResponse& selfInfo) {
    const bool hasProfile = snapshot.has_profile();
    if (!hasProfile) {
        applySelfInfoOnly(selfInfo);
    } else {
        const usermanager::GetMeResponse& p = snapshot.profile();
        setProfile(p);
        runDetached(AnalyticsService::instance().setUserId(text(p.user_id())));
        storeSubscriptionFrom(p, selfInfo);
        // A value on the snapshot itself overrides the profile's copy, for the renewal flag and
        // the bound card alike.
        setAutoRenewValue(snapshot.has_auto_renew() ? snapshot.auto_renew() : p.auto_renew());
        setCardBound(snapshot.has_card_bound() ? snapshot.card_bound() : p.card_bound());
        applyMeTraffic(p);
        storeIdentityLabelFrom(p);
        // With no device state in either place the stored one is kept rather than cleared.
        if (snapshot.has_account_device_limit_state()) {
            setDeviceLimitState(snapshot.account_device_limit_state());
        } else if (p.has_device_limit_state()) {
            setDeviceLimitState(p.device_limit_state());
        }
    }
    if (snapshot.channel_reward_status_available()) {
        setChannelRewardClaimed(snapshot.channel_reward_claimed());
    }
    if (snapshot.subscriptions_size() > 0) {
        const QList<SubscriptionPlan> plans = plansFromSubscriptions(snapshot.subscriptions());
        setAllPlans(plans);
        // An authorized user is offered no plans. During refreshSession() the status is
        // checkingSubscription, so the list is set here and emptied by becomeAuthorized() if the
        // user turns out to be entitled.
        if (m_status != AuthGateStatus::authorized) setOfferedPlans(plans);
    }
    setRoutes(m_routeOptionsToServerMaps ? m_routeOptionsToServerMaps(snapshot.routes())
                                         : std::vector<nlohmann::ordered_json>{});
    if (snapshot.has_quota()) applyQuota(snapshot.quota());
    const bool entitled =
        (hasProfile && isProfileEntitled(snapshot.profile())) || isSelfInfoEntitled(selfInfo);
    return {true, entitled};
}

QCoro::Task<SelfInfoApplyResult> SessionController::applySelfInfo(
    quint64 generation, usermanager::GetSelfInfoResponse selfInfo) {
    QPointer<SessionController> self(this);
    std::optional<usermanager::GetMeResponse> me;
    // A profile that cannot be loaded is no reason to fail the check: self info alone is then
    // applied and decides the entitlement.
    try {
        me = co_await m_accountApi.getMe();
    } catch (...) {
        me.reset();
    }
    if (!isCurrent(self, generation)) co_return SelfInfoApplyResult{false, false};
    if (!me || !me->success()) {
        applySelfInfoOnly(selfInfo);
        co_return SelfInfoApplyResult{true, isSelfInfoEntitled(selfInfo)};
    }
    setProfile(*me);
    runDetached(AnalyticsService::instance().setUserId(text(me->user_id())));
    storeSubscriptionFrom(*me, selfInfo);
    setAutoRenewValue(me->auto_renew());
    setCardBound(me->card_bound());
    // Traffic is taken from one answer, the profile if it carries such data and self info
    // otherwise, so figures of the two are not mixed.
    if (meCarriesTraffic(*me)) {
        applyMeTraffic(*me);
    } else {
        applySelfInfoTraffic(selfInfo);
    }
    storeIdentityLabelFrom(*me);
    if (me->has_device_limit_state()) setDeviceLimitState(me->device_limit_state());
    co_return SelfInfoApplyResult{true, isProfileEntitled(*me) || isSelfInfoEntitled(selfInfo)};
}

void SessionController::applySelfInfoOnly(const usermanager::GetSelfInfoResponse& selfInfo) {
    setSubscriptionId(nonEmpty(text(selfInfo.subscription_id()).trimmed()));
    setExpiresAtUnix(positive(selfInfo.subscription_expires_at_unix()));
    applySelfInfoTraffic(selfInfo);
}

QCoro::Task<bool> SessionController::handleDeviceRevoked(QString errorCode, QString message) {
    const QString code = errorCode.trimmed();
    const std::optional<QString> key =
        apiErrorKey(ApiFailure::message(errorCode.isEmpty() ? message : errorCode));
    auto isGone = [](const QString& value) {
        return value == QLatin1String("account_device_revoked") ||
               value == QLatin1String("account_device_not_found");
    };
    // The message table has no row for every key, so the code itself counts too.
    if (!isGone(code) && !(key && isGone(*key))) co_return false;
    setErrorText(std::nullopt);
    // Set before logout(), which emits the new status and leaves m_lastError alone, so the reason
    // for the sign-out survives it.
    m_lastError = signInResponseErrorText(errorCode, message);
    co_await logout();
    co_return true;
}

// ---- plans ----

QCoro::Task<void> SessionController::loadOfferedPlans() {
    QPointer<SessionController> self(this);
    const quint64 generation = m_generation;
    std::optional<usermanager::ListSubscriptionsResponse> answer;
    try {
        answer = co_await m_accountApi.listSubscriptions();
    } catch (...) {
        answer.reset();
    }
    if (!isCurrent(self, generation)) co_return;
    if (!answer) {
        setOfferedPlans({});
        co_return;
    }
    if (!answer->success()) {
        m_lastError = signInResponseErrorText(text(answer->error_code()), text(answer->message()));
        setOfferedPlans({});
        co_return;
    }
    const QList<SubscriptionPlan> plans = plansFromSubscriptions(answer->subscriptions());
    setOfferedPlans(plans);
    setAllPlans(plans);
}

// Renews m_allPlans, and the offers too unless the status is authorized. A failed call returns the
// offers held so far, a refused one an empty list, and neither changes the stored lists.
QCoro::Task<QList<SubscriptionPlan>> SessionController::loadPlans() {
    QPointer<SessionController> self(this);
    std::optional<usermanager::ListSubscriptionsResponse> answer;
    try {
        answer = co_await m_accountApi.listSubscriptions();
    } catch (...) {
        answer.reset();
    }
    if (!self) co_return QList<SubscriptionPlan>{};
    // A copy: `co_return` of the member would move the offered plans out.
    if (!answer) co_return QList<SubscriptionPlan>(m_offeredPlans);
    if (!answer->success()) co_return QList<SubscriptionPlan>{};
    const QList<SubscriptionPlan> plans = plansFromSubscriptions(answer->subscriptions());
    setAllPlans(plans);
    if (m_status != AuthGateStatus::authorized) setOfferedPlans(plans);
    co_return plans;
}

// ---- entitlement and labels ----

int64_t SessionController::nowSeconds() const { return m_clock->nowMsSinceEpoch() / 1000; }

// The active flag suffices; otherwise an expiry in the future does. The moment of expiry is
// already outside: with expiry 1000, second 999 is entitled and second 1000 is not. An expiry of 0
// or less is not considered, so the flag alone decides.
bool SessionController::isSelfInfoEntitled(const usermanager::GetSelfInfoResponse& s) const {
    return s.subscription_active() || (s.subscription_expires_at_unix() > 0 &&
                                       nowSeconds() < s.subscription_expires_at_unix());
}

// Has to keep to the same rule as isSelfInfoEntitled(), since callers join the two with an or, and
// either can admit the user.
bool SessionController::isProfileEntitled(const usermanager::GetMeResponse& me) const {
    return me.subscription_active() || (me.subscription_expires_at_unix() > 0 &&
                                        nowSeconds() < me.subscription_expires_at_unix());
}

QString SessionController::profileIdentityLabel(const usermanager::GetMeResponse& me) const {
    // login is tried before email, and the placeholder address counts as blank. m_placeholderEmail
    // was lower-cased in the constructor, hence toLower() for the comparison, while the returned
    // label keeps its original case.
    for (const std::string* field : {&me.login(), &me.email()}) {
        const QString value = text(*field).trimmed();
        if (!value.isEmpty() && value.toLower() != m_placeholderEmail) return value;
    }
    return {};
}

QString SessionController::identityLabelFor(const QString& fallbackLabel,
                                            const usermanager::AuthenticateResponse& answer) const {
    static const char* const kLabelKeys[] = {"user.login",
                                             "login",
                                             "telegram.username",
                                             "telegram_username",
                                             "apple.email",
                                             "apple_email",
                                             "google.email",
                                             "google_email",
                                             "username",
                                             "display_name",
                                             "displayName",
                                             "user.name",
                                             "name",
                                             "user.email",
                                             "email"};
    const auto& attrs = answer.attrs();
    // The first usable attribute wins, so the order of the keys is the order of preference: with
    // telegram.username and email both present the former is returned. Blank values and the
    // placeholder address are passed over.
    for (const char* key : kLabelKeys) {
        const auto it = attrs.find(key);
        if (it == attrs.end()) continue;
        const QString value = text(it->second).trimmed();
        if (!value.isEmpty() && value.toLower() != m_placeholderEmail) return value;
    }
    const QString fallback = fallbackLabel.trimmed();
    // The literal seed_phrase is not accepted as a label. With that fallback, no usable attribute
    // and user id 42, the result is the Russian profile prefix followed by 42; without an id it is
    // the fixed seed account label.
    if (!fallback.isEmpty() && fallback != QLatin1String("seed_phrase") &&
        fallback.toLower() != m_placeholderEmail) {
        return fallback;
    }
    QString id = text(answer.user_id()).trimmed();
    if (id.isEmpty()) {
        const auto it = attrs.find("user.id");
        if (it != attrs.end()) id = text(it->second).trimmed();
    }
    // Stored as they are, whatever the interface language.
    if (!id.isEmpty()) return QStringLiteral("Профиль #") + id;
    return QStringLiteral("Seed аккаунт");
}

}  // namespace zavro
