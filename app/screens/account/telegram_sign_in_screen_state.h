#pragma once

// The Telegram sign-in screen without its widgets: a fresh challenge, its poll every 2 s, the
// exchange once Telegram confirmed it (or the caller's completion, when linking or confirming),
// and the links to the bot and to a free proxy. Leaving while the challenge waits cancels it.

#include "app/account/telegram_auth_challenge.h"
#include "app/account/telegram_links.h"
#include "app/core/async_kit.h"
#include "app/core/ui/screen_host.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zavro {

class AppLocalizations;
class SessionController;

// The confirmed challenge → an error text, or none on success.
using TelegramCompletion =
    std::function<QCoro::Task<std::optional<QString>>(TelegramAuthChallenge challenge)>;

struct TelegramSignInDependencies {
    SessionController* session = nullptr;
    ui::ScreenHost* host = nullptr;
    bool registration = false;
    TelegramSignInSettings settings = defaultTelegramSignInSettings();
    // Unset: signs in with the challenge.
    TelegramCompletion completion;
    // Unset: fetchFreeProxyLink with the settings' link host, trusting the backend's extra CA.
    std::function<QCoro::Task<QUrl>(QUrl page)> fetchProxyLink;
    TimerFactory* timers = nullptr;  // default: the system timers
    const Clock* clock = nullptr;    // the expiry countdown; default: the system clock
    // The page's language; default: the application's current one.
    std::function<const AppLocalizations&()> localizations;
    Millis pollInterval{2'000};
};

class TelegramSignInScreenState : public QObject {
    Q_OBJECT
public:
    explicit TelegramSignInScreenState(TelegramSignInDependencies deps, QObject* parent = nullptr);
    // Disposes.
    ~TelegramSignInScreenState() override;

    // Stops polling and, unless finished, cancels a pending challenge without waiting.
    void dispose();

    QCoro::Task<void> createChallenge();
    void startChallengePolling();
    QCoro::Task<void> pollChallenge();
    QCoro::Task<void> completeChallenge();
    QCoro::Task<void> openTelegramBot();
    QCoro::Task<void> openFreeProxy();
    void showSnackMessage(const QString& text);

    // The status line: creating, finishing, else the challenge's phase.
    QString statusLineText() const;
    // Time left until the challenge expires ("2m 05s"), worked out at each call.
    QString expiryText() const;
    // The challenge's bot, else the page's.
    QString botHandle() const;

    const std::optional<TelegramAuthChallenge>& challenge() const { return m_challenge; }
    bool creating() const { return m_creating; }
    bool polling() const { return m_polling; }
    bool completing() const { return m_completing; }
    bool openingBot() const { return m_openingBot; }
    bool openingProxy() const { return m_openingProxy; }
    bool finished() const { return m_finished; }
    bool pollTimerActive() const { return m_pollTimer && m_pollTimer->isActive(); }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const std::optional<QString>& statusText() const { return m_statusText; }
    bool registration() const { return m_deps.registration; }
    const TelegramSignInSettings& settings() const { return m_deps.settings; }

signals:
    void changed();

private:
    bool mounted() const { return m_deps.host->mounted(); }
    const AppLocalizations& texts() const { return m_deps.localizations(); }
    void cancelPollTimer();
    void closeWith(bool result);

    TelegramSignInDependencies m_deps;
    std::unique_ptr<Timer> m_pollTimer;
    std::optional<TelegramAuthChallenge> m_challenge;
    bool m_creating = false;
    bool m_polling = false;
    bool m_completing = false;
    bool m_openingBot = false;
    bool m_openingProxy = false;
    bool m_finished = false;
    bool m_disposed = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_statusText;
};

}  // namespace zavro
