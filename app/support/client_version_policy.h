#pragma once

// The client version policy: whether this build may be used, should or must be updated, or is
// blocked, and which features the backend switched off for it. One controller per process keeps
// the decision, asks the backend again when it may be stale and answers the feature checks.

#include "app/api/proto/usermanager.pb.h"
#include "app/core/app_locale.h"
#include "app/core/async_kit.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zavro {

enum class ClientVersionPolicyMode { unknown, supported, softUpdate, updateRequired, blocked };

// "unknown", "supported", "softUpdate", "updateRequired", "blocked".
QString clientVersionPolicyModeName(ClientVersionPolicyMode mode);

// One immutable decision; every change replaces the whole record.
struct ClientVersionPolicyState {
    ClientVersionPolicyMode mode = ClientVersionPolicyMode::unknown;
    std::optional<usermanager::GetClientVersionPolicyResponse> response;
    std::optional<QDateTime> fetchedAt;

    // The response's body, trimmed; else the mode's English text (never translated).
    QString message() const;
    // featuresDisabled trimmed and lower-cased, empty entries dropped.
    QSet<QString> disabledFeatures() const;
    bool isFeatureDisabled(const QString& featureKey) const;
    // updateRequired or blocked: nothing behind the gate may be used.
    bool locksApplication() const;
};

// What a screen gate shows when a feature is refused: the policy's message, else the screen's
// localised fallback.
QString versionRefusalText(const ClientVersionPolicyState& state, const QString& fallbackText);

using ClientVersionPolicyResponse = usermanager::GetClientVersionPolicyResponse;

struct ClientVersionPolicyDependencies {
    // One policy call with the locale's language code; default: UserManagerCalls.
    std::function<QCoro::Task<ClientVersionPolicyResponse>(QString locale)> fetch;
    // The stored application locale; default: AppSettings::instance().
    std::function<std::optional<AppLocale>()> storedLocale;
    const Clock* clock = nullptr;  // default: the system clock
};

class ClientVersionPolicyController : public QObject {
    Q_OBJECT
public:
    // The process-wide controller, made on first use and never destroyed.
    static ClientVersionPolicyController& instance();

    // Registers its handleVersionError in the process-wide version-gate slot.
    explicit ClientVersionPolicyController(ClientVersionPolicyDependencies deps = {},
                                           QObject* parent = nullptr);
    ~ClientVersionPolicyController() override;

    const ClientVersionPolicyState& state() const { return m_state; }

    // Completes when the state is current; never fails. Concurrent refreshes, forced or not,
    // share the running request.
    QCoro::Task<void> refresh(bool force = false);
    // Asks the backend again (unless a request runs) and answers from the state after it.
    QCoro::Task<bool> isFeatureAllowed(QString featureKey);
    // The version-gate hook: a refusal naming a client-version condition.
    QCoro::Task<void> handleVersionError(QString errorKey, QString message);

    static ClientVersionPolicyMode modeOf(const ClientVersionPolicyResponse& response);
    // cacheTtlSeconds when at least 1, else six hours.
    Millis refreshInterval() const;
    bool isFresh() const;
    // Test and demo use: replaces the state as an answer would.
    void setState(ClientVersionPolicyState state);

signals:
    // Emitted on every assignment of the state, also when it did not change.
    void stateChanged();

private:
    QCoro::Task<void> fetchAndApply(quint64 id);
    QString localeCode() const;

    ClientVersionPolicyDependencies m_deps;
    ClientVersionPolicyState m_state;
    std::shared_ptr<SharedTask<void>> m_inFlight;
    quint64 m_inFlightId = 0;
    quint64 m_nextId = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
