/*
 * Keeps one policy decision in memory and decides when to ask the backend again. refresh starts a
 * fetch or joins the running one, fetchAndApply turns the answer into a new state, and setState
 * publishes it through stateChanged. Feature checks and version refusals both force a refresh
 * first and then read the state it left behind. Every coroutine that touches members after waiting
 * checks the shared m_alive flag first, because the controller may be destroyed meanwhile.
 */
#include "app/support/client_version_policy.h"

#include "app/api/error_classification.h"
#include "app/api/user_manager_calls.h"
#include "app/api/version_gate.h"
#include "app/core/app_settings.h"

#include <QPointer>

namespace zavro {
namespace {

using usermanager::ClientVersionPolicyDecision;

constexpr qint64 kDefaultLifetimeSeconds = 21'600;

// Applied both to the backend's entries and to the key asked for, so the two sides compare without
// regard to case or outer white space.
QString normalisedKey(const QString& key) { return key.trimmed().toLower(); }

}  // namespace

QString clientVersionPolicyModeName(ClientVersionPolicyMode mode) {
    switch (mode) {
        case ClientVersionPolicyMode::unknown:
            return QStringLiteral("unknown");
        case ClientVersionPolicyMode::supported:
            return QStringLiteral("supported");
        case ClientVersionPolicyMode::softUpdate:
            return QStringLiteral("softUpdate");
        case ClientVersionPolicyMode::updateRequired:
            return QStringLiteral("updateRequired");
        case ClientVersionPolicyMode::blocked:
            return QStringLiteral("blocked");
    }
    return QStringLiteral("unknown");
}

// A state made by handleVersionError has a response without a body, so it falls through to the
// mode's text. Unknown and supported give an empty string, which versionRefusalText takes as the
// sign to use the fallback.
QString ClientVersionPolicyState::message() const {
    if (response) {
        const QString body = QString::fromStdString(response->body()).trimmed();
        if (!body.isEmpty()) return body;
    }
    switch (mode) {
        case ClientVersionPolicyMode::softUpdate:
            return QStringLiteral("Update Zavro VPN to get the latest improvements.");
        case ClientVersionPolicyMode::updateRequired:
            return QStringLiteral(
                "This version is no longer supported. Update Zavro VPN to continue.");
        case ClientVersionPolicyMode::blocked:
            return QStringLiteral(
                "This Zavro VPN build has been disabled. Install the current version.");
        default:
            return {};
    }
}

// Entries that differ only in case or outer white space merge: " VPN " and "vpn" give the single
// key "vpn". Without a response nothing is disabled.
QSet<QString> ClientVersionPolicyState::disabledFeatures() const {
    QSet<QString> keys;
    if (!response) return keys;
    for (const std::string& entry : response->features_disabled()) {
        const QString key = normalisedKey(QString::fromStdString(entry));
        if (!key.isEmpty()) keys.insert(key);
    }
    return keys;
}

// A blank key never counts as disabled.
bool ClientVersionPolicyState::isFeatureDisabled(const QString& featureKey) const {
    const QString key = normalisedKey(featureKey);
    return !key.isEmpty() && disabledFeatures().contains(key);
}

bool ClientVersionPolicyState::locksApplication() const {
    return mode == ClientVersionPolicyMode::updateRequired ||
           mode == ClientVersionPolicyMode::blocked;
}

QString versionRefusalText(const ClientVersionPolicyState& state, const QString& fallbackText) {
    const QString message = state.message();
    return message.isEmpty() ? fallbackText : message;
}

ClientVersionPolicyController& ClientVersionPolicyController::instance() {
    // Never destroyed: the version-gate slot and detached refreshes may outlive main's locals.
    static auto* controller = new ClientVersionPolicyController();
    return *controller;
}

ClientVersionPolicyController::ClientVersionPolicyController(ClientVersionPolicyDependencies deps,
                                                             QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {
    if (!m_deps.fetch) {
        m_deps.fetch = [](QString locale) {
            return UserManagerCalls().getClientVersionPolicy(std::move(locale));
        };
    }
    if (!m_deps.storedLocale) m_deps.storedLocale = [] { return AppSettings::instance().locale(); };
    if (!m_deps.clock) m_deps.clock = &systemClock();
    // The handler sits in a process-wide slot and may be called after this controller is gone. The
    // QPointer then reads as null, and the handler returns a task that completes without doing
    // anything.
    QPointer<ClientVersionPolicyController> self(this);
    setVersionGateHandler([self](QString errorKey, QString message) -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->handleVersionError(std::move(errorKey), std::move(message));
    });
}

// Coroutines still suspended hold their own reference to this flag, so they can read it after the
// members are gone and return without touching them.
ClientVersionPolicyController::~ClientVersionPolicyController() { *m_alive = false; }

// A decision without a case of its own counts as supported, so a value this build does not know
// cannot lock the application.
ClientVersionPolicyMode ClientVersionPolicyController::modeOf(
    const ClientVersionPolicyResponse& response) {
    switch (response.decision()) {
        case usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE:
            return ClientVersionPolicyMode::softUpdate;
        case usermanager::CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED:
            return ClientVersionPolicyMode::updateRequired;
        case usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED:
            return ClientVersionPolicyMode::blocked;
        default:
            return ClientVersionPolicyMode::supported;
    }
}

Millis ClientVersionPolicyController::refreshInterval() const {
    qint64 seconds = kDefaultLifetimeSeconds;
    if (m_state.response && m_state.response->cache_ttl_seconds() >= 1)
        seconds = m_state.response->cache_ttl_seconds();
    return Millis(seconds * 1000);
}

// Without a fetch time the state is stale. The limit itself is stale too: with the default
// lifetime, 21,599,999 ms is still fresh and 21,600,000 ms is not.
bool ClientVersionPolicyController::isFresh() const {
    if (!m_state.fetchedAt) return false;
    const qint64 elapsed = m_state.fetchedAt->msecsTo(m_deps.clock->now());
    return elapsed < refreshInterval().count();
}

void ClientVersionPolicyController::setState(ClientVersionPolicyState state) {
    m_state = std::move(state);
    emit stateChanged();
}

// No stored locale gives an empty code, and the policy call is still made.
QString ClientVersionPolicyController::localeCode() const {
    const auto locale = m_deps.storedLocale();
    return locale ? canonicalLanguageCode(locale->languageCode) : QString();
}

// Freshness matters only when no request runs. While one does, even an unforced call on a fresh
// state waits for it.
QCoro::Task<void> ClientVersionPolicyController::refresh(bool force) {
    if (!m_inFlight && !force && isFresh()) co_return;
    if (!m_inFlight) {
        const quint64 id = ++m_nextId;
        // Set before fetchAndApply is called, because a QCoro task starts running at once and may
        // finish inside that call. It then finds its own id here and clears it, so the finished
        // task is not stored as running.
        m_inFlightId = id;
        auto running = std::make_shared<SharedTask<void>>(fetchAndApply(id));
        // A fetch that finished at once has nothing left to share.
        if (!running->isDone() && m_inFlightId == id) m_inFlight = running;
        // Still set if a stateChanged slot started a newer request during a fetch that finished at
        // once; this call then waits for that one.
        if (!m_inFlight) co_return;
    }
    // A local reference keeps the task alive while waiting, since fetchAndApply resets m_inFlight
    // before it ends.
    const std::shared_ptr<SharedTask<void>> running = m_inFlight;
    co_await running->wait();
}

QCoro::Task<void> ClientVersionPolicyController::fetchAndApply(quint64 id) {
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<ClientVersionPolicyResponse> answer;
    try {
        // Started inside the try block, so an exception thrown by the fetch function itself is
        // treated like one from the awaited call.
        auto call = m_deps.fetch(localeCode());
        answer = co_await std::move(call);
    } catch (...) {
        // A failed policy call never surfaces; the first one leaves the application usable.
    }
    if (!*alive) co_return;
    // Cleared before setState, so a slot that calls refresh from stateChanged starts a new request
    // instead of waiting for the one that is just ending.
    if (m_inFlightId == id) {
        m_inFlight.reset();
        m_inFlightId = 0;
    }
    if (answer) {
        ClientVersionPolicyState next;
        next.mode = modeOf(*answer);
        next.response = std::move(answer);
        next.fetchedAt = m_deps.clock->now();
        setState(std::move(next));
    } else if (m_state.mode == ClientVersionPolicyMode::unknown) {
        // Reached only when no decision was ever made. The state gets no fetch time and so stays
        // stale, and the next refresh asks again. After an earlier decision a failed call changes
        // nothing: a blocked build stays blocked.
        ClientVersionPolicyState next;
        next.mode = ClientVersionPolicyMode::supported;
        setState(std::move(next));
    }
}

// If the forced refresh fails, the answer comes from the last known decision. An application lock
// refuses every key, even one that is not listed as disabled.
QCoro::Task<bool> ClientVersionPolicyController::isFeatureAllowed(QString featureKey) {
    const std::shared_ptr<bool> alive = m_alive;
    co_await refresh(true);
    if (!*alive) co_return false;
    if (m_state.locksApplication()) co_return false;
    co_return !m_state.isFeatureDisabled(featureKey);
}

QCoro::Task<void> ClientVersionPolicyController::handleVersionError(QString errorKey,
                                                                    QString message) {
    if (!isClientVersionGateError(errorKey, message)) co_return;
    const std::shared_ptr<bool> alive = m_alive;
    co_await refresh(true);
    // The refreshed policy already locks the application, so its own decision and text are kept.
    // Only otherwise is a locking state made up from the refusal.
    if (!*alive || m_state.locksApplication()) co_return;
    const QString key = errorKey.trimmed();
    // The message is searched only when the error key is blank.
    const QString tested = key.isEmpty() ? message.toLower() : key;
    const bool blocked = tested.contains(QLatin1String("client_version_blocked"));
    QString reason = QStringLiteral("client_update_required");
    // The reason and the decision are chosen separately: "client_capability_disabled" alone gives
    // that reason with the decision updateRequired.
    if (tested.contains(QLatin1String("client_capability_disabled")))
        reason = QStringLiteral("client_capability_disabled");
    else if (blocked)
        reason = QStringLiteral("client_version_blocked");
    ClientVersionPolicyResponse response;
    response.set_decision(blocked ? usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED
                                  : usermanager::CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED);
    response.set_reason_code(reason.toStdString());
    ClientVersionPolicyState next;
    next.mode =
        blocked ? ClientVersionPolicyMode::blocked : ClientVersionPolicyMode::updateRequired;
    next.response = std::move(response);
    // The made-up response has no lifetime, so the state counts as fresh for the default six
    // hours. Unforced refreshes leave it alone that long, while a forced one can replace it with
    // the backend's answer.
    next.fetchedAt = m_deps.clock->now();
    setState(std::move(next));
}

}  // namespace zavro
