/*
 * Runs a Telegram sign-in as a chain of coroutines: `createChallenge` gets a challenge and starts
 * the polling, `pollChallenge` merges each answer into `m_challenge`, and a confirmed phase leads
 * to `completeChallenge` and `closeWith`. Opening the bot or the proxy runs beside that chain. The
 * busy flags keep a step from running twice and feed the page, which redraws on `changed`. The
 * object can be deleted during any wait, so each coroutine holds a QPointer to it and checks that
 * before touching a member again.
 */
#include "app/screens/account/telegram_sign_in_screen_state.h"

#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/backend_settings.h"
#include "app/core/app_localizations.h"

namespace zavro {

// Fills in the optional dependencies. `session` and `host` get no default and are used without a
// null check, so the caller has to supply them.
TelegramSignInScreenState::TelegramSignInScreenState(TelegramSignInDependencies deps,
                                                     QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {
    if (!m_deps.timers) m_deps.timers = &systemTimers();
    if (!m_deps.clock) m_deps.clock = &systemClock();
    if (!m_deps.localizations)
        m_deps.localizations = []() -> const AppLocalizations& {
            return AppLocalizations::current();
        };
    if (!m_deps.fetchProxyLink) {
        // Copied so that the lambda captures a plain string and does not depend on this object's
        // lifetime.
        const QString host = m_deps.settings.webLinkHost;
        m_deps.fetchProxyLink = [host](QUrl page) {
            FreeProxyFetchOptions options;
            options.webLinkHost = host;
            // The product's page may be served by the backend's host, whose CA is a setting.
            const QString ca = BackendDeploymentSettings::applied().endpoint.extraCaFile;
            if (!ca.isEmpty()) options.extraCaCertificates = QSslCertificate::fromPath(ca);
            return fetchFreeProxyLink(std::move(page), std::move(options));
        };
    }
}

TelegramSignInScreenState::~TelegramSignInScreenState() { dispose(); }

// May run more than once; the first call does the work. Only a challenge that is still pending is
// cancelled, and not after `closeWith`. The cancel runs detached, since a destructor cannot wait
// for it.
void TelegramSignInScreenState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    cancelPollTimer();
    if (m_finished || !m_challenge || m_challenge->phase != TelegramAuthChallengePhase::pending)
        return;
    runDetached(m_deps.session->cancelTelegramChallenge(*m_challenge),
                QStringLiteral("⚠️ Telegram challenge cancel failed: "));
}

void TelegramSignInScreenState::cancelPollTimer() {
    if (m_pollTimer) m_pollTimer->stop();
}

// `m_finished` is set first so that a `dispose` caused by closing does not cancel the challenge.
// Closing comes last because it may end the page that owns this object; callers return right
// after.
void TelegramSignInScreenState::closeWith(bool result) {
    m_finished = true;
    emit changed();
    m_deps.host->close(result);
}

void TelegramSignInScreenState::showSnackMessage(const QString& text) {
    if (!mounted()) return;
    m_deps.host->showSnack(text, ui::SnackDurations::failure, ui::SnackKind::error, true);
}

// A challenge can name its own bot; a missing or blank name falls back to the configured handle.
QString TelegramSignInScreenState::botHandle() const {
    const QString own = m_challenge ? m_challenge->botUsername.trimmed() : QString();
    return own.isEmpty() ? m_deps.settings.botHandle : own;
}

// The flags outrank the phase: during a new request the former challenge is still in
// `m_challenge`, and its phase would mislead.
QString TelegramSignInScreenState::statusLineText() const {
    const AppLocalizations& t = texts();
    if (m_creating) return t.telegramStatusPreparing();
    if (m_completing) return t.telegramStatusFinishing();
    switch (m_challenge ? m_challenge->phase : TelegramAuthChallengePhase::unknown) {
        case TelegramAuthChallengePhase::pending:
            return t.telegramStatusPending();
        case TelegramAuthChallengePhase::confirmed:
            return t.telegramStatusConfirmed();
        case TelegramAuthChallengePhase::consumed:
            return t.telegramStatusConsumed();
        case TelegramAuthChallengePhase::expired:
            return t.telegramStatusExpired();
        case TelegramAuthChallengePhase::canceled:
            return t.telegramStatusCanceled();
        case TelegramAuthChallengePhase::unknown:
            break;
    }
    return t.telegramStatusUnknown();
}

// With 125,900 ms left, whole seconds are 125, shown as 2 minutes and "05". Under a second gives 0
// and "00"; only a negative rest counts as expired.
QString TelegramSignInScreenState::expiryText() const {
    const AppLocalizations& t = texts();
    if (!m_challenge || !m_challenge->expiresAt) return t.telegramExpiryUnknown();
    const qint64 left = m_deps.clock->now().msecsTo(*m_challenge->expiresAt);
    if (left < 0) return t.telegramExpiryAlready();
    const qint64 seconds = left / 1000;
    return t.telegramExpiryLeft(QString::number(seconds / 60),
                                QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

// The timer stops first, so the former challenge is not polled by it during the request. If the
// request fails, that challenge stays in place with its timer stopped.
QCoro::Task<void> TelegramSignInScreenState::createChallenge() {
    QPointer<TelegramSignInScreenState> self(this);
    SessionController* session = m_deps.session;
    cancelPollTimer();
    if (mounted()) {
        m_creating = true;
        m_errorText.reset();
        m_statusText.reset();
        emit changed();
    }
    try {
        auto call = session->createTelegramChallenge();
        TelegramAuthChallenge fresh = co_await std::move(call);
        // `self` has to be tested first, since `mounted` is a member call on an object that may be
        // gone.
        if (!self || !mounted()) co_return;
        m_challenge = std::move(fresh);
        m_creating = false;
        emit changed();
        startChallengePolling();
    } catch (...) {
        if (self && mounted()) {
            m_creating = false;
            m_errorText = describeTelegramSignInError(std::current_exception());
            emit changed();
        }
    }
}

// Each challenge gets a fresh timer, whose callback does nothing once this object is deleted.
void TelegramSignInScreenState::startChallengePolling() {
    cancelPollTimer();
    if (m_disposed) return;
    m_pollTimer = m_deps.timers->createTimer();
    QPointer<TelegramSignInScreenState> self(this);
    m_pollTimer->start(m_deps.pollInterval, true, [self] {
        if (self) runDetached(self->pollChallenge());
    });
    // Asks at once instead of after the first interval. If an older poll is still waiting this
    // call returns immediately, and the timer makes the first request.
    runDetached(pollChallenge());
}

// Reached from the timer, the button and `startChallengePolling`, so overlapping calls are normal;
// the guard lets one through at a time and none during completion.
QCoro::Task<void> TelegramSignInScreenState::pollChallenge() {
    if (!m_challenge || m_polling || m_completing) co_return;
    QPointer<TelegramSignInScreenState> self(this);
    m_polling = true;
    // A copy, because `m_challenge` may be replaced during the wait; its id is compared
    // afterwards.
    const TelegramAuthChallenge asked = *m_challenge;
    try {
        auto call = m_deps.session->refreshTelegramChallenge(asked);
        TelegramAuthChallenge updated = co_await std::move(call);
        if (!self) co_return;
        if (!mounted() || !m_challenge || m_challenge->challengeId != asked.challengeId) {
            // Gone, or a new challenge replaced this one while the poll waited.
            m_polling = false;
            co_return;
        }
        // Only these fields are taken from the answer; the bot's name, link and message are not
        // among the changes.
        TelegramAuthChallenge::Changes changes;
        changes.message = updated.message;
        changes.phase = updated.phase;
        changes.expiresAt = updated.expiresAt;
        changes.confirmedAt = updated.confirmedAt;
        changes.telegramUserId = updated.telegramUserId;
        changes.telegramUsername = updated.telegramUsername;
        m_challenge = m_challenge->copyWith(changes);
        const auto phase = m_challenge->phase;
        if (phase == TelegramAuthChallengePhase::confirmed) {
            m_statusText = m_deps.completion ? texts().telegramConfirmedLinking()
                                             : texts().telegramConfirmedSignIn();
        } else {
            m_statusText.reset();
        }
        emit changed();
        // `m_polling` stays true throughout the completion, so no other poll can start a second
        // one.
        if (phase == TelegramAuthChallengePhase::confirmed) {
            cancelPollTimer();
            co_await completeChallenge();
            if (self) m_polling = false;
            co_return;
        }
        if (isTerminalTelegramPhase(phase)) {
            cancelPollTimer();
            if (mounted()) {
                m_errorText = phase == TelegramAuthChallengePhase::consumed
                                  ? texts().telegramChallengeConsumed()
                              : phase == TelegramAuthChallengePhase::expired
                                  ? texts().telegramChallengeExpired()
                                  : texts().telegramChallengeCanceled();
            }
        }
    } catch (...) {
        if (!self) co_return;
        // The timer is left running, so the next tick tries again; a later answer that is not a
        // confirmation clears this notice.
        if (mounted()) m_statusText = texts().telegramConnectionInterrupted();
    }
    m_polling = false;
    emit changed();
}

// Without a `completion` the session signs the user in; with one, the confirmed challenge is
// handed to it, as for linking. After a failure the phase is still confirmed, so "Check status"
// can lead here again.
QCoro::Task<void> TelegramSignInScreenState::completeChallenge() {
    if (!m_challenge || m_completing) co_return;
    QPointer<TelegramSignInScreenState> self(this);
    SessionController* session = m_deps.session;
    const TelegramAuthChallenge challenge = *m_challenge;
    m_completing = true;
    m_errorText.reset();
    emit changed();
    if (!m_deps.completion) {
        auto call = session->signInWithTelegramChallenge(challenge);
        const bool ok = co_await std::move(call);
        if (!self || !mounted()) co_return;
        if (ok) {
            closeWith(true);
            co_return;
        }
        // Tested before the general error, because this refusal closes the page with false instead
        // of showing a text on it.
        if (session->deviceLimitPrompt()) {
            // The sign-in screen shows the device-limit dialog.
            closeWith(false);
            co_return;
        }
        m_completing = false;
        m_errorText = session->lastError().value_or(texts().telegramCompleteFailed());
        emit changed();
        co_return;
    }
    // Empty optional means success. Any string means failure, and a blank one gets the general
    // message at the end.
    std::optional<QString> error;
    try {
        auto call = m_deps.completion(challenge);
        error = co_await std::move(call);
    } catch (...) {
        // A completion that throws must not leave the screen linking for ever.
        error = QString();
    }
    if (!self) co_return;
    if (!error) {
        closeWith(true);
        co_return;
    }
    if (!mounted()) co_return;
    m_completing = false;
    m_errorText.reset();
    emit changed();
    const QString trimmed = error->trimmed();
    showSnackMessage(trimmed.isEmpty() ? texts().telegramCompleteFailed() : trimmed);
}

QCoro::Task<void> TelegramSignInScreenState::openTelegramBot() {
    if (!m_challenge || m_openingBot) co_return;
    QPointer<TelegramSignInScreenState> self(this);
    ui::ScreenHost* host = m_deps.host;
    const QString handle = botHandle();
    const QList<QUrl> links = telegramBotLinkCandidates(
        m_challenge->botDeepLinkUrl, m_challenge->botMessage, handle, m_deps.settings.webLinkHost);
    if (links.isEmpty()) {
        m_errorText = texts().telegramPrepareFailed();
        emit changed();
        co_return;
    }
    m_openingBot = true;
    m_errorText.reset();
    m_statusText = texts().telegramWillOpen();
    emit changed();
    try {
        bool opened = false;
        // The candidates are tried in order until the host reports one as opened; `links` is
        // local, so a new challenge cannot change it midway.
        for (const QUrl& link : links) {
            auto call = host->openLink(link);
            opened = co_await std::move(call);
            if (!self) co_return;
            if (opened) break;
        }
        if (!opened && mounted()) m_errorText = texts().telegramOpenFailed();
    } catch (...) {
        if (!self) co_return;
        if (mounted()) m_errorText = describeTelegramSignInError(std::current_exception());
    }
    if (mounted()) {
        m_openingBot = false;
        emit changed();
    }
}

// Two waits in a row: the link is fetched from the configured page, then opened. The flag is
// cleared after both success and failure, or the button would stay disabled.
QCoro::Task<void> TelegramSignInScreenState::openFreeProxy() {
    if (m_openingProxy) co_return;
    QPointer<TelegramSignInScreenState> self(this);
    ui::ScreenHost* host = m_deps.host;
    m_openingProxy = true;
    m_errorText.reset();
    emit changed();
    try {
        auto fetch = m_deps.fetchProxyLink(QUrl(m_deps.settings.freeProxyPage));
        const QUrl link = co_await std::move(fetch);
        if (!self) co_return;
        auto open = host->openLink(link);
        const bool opened = co_await std::move(open);
        if (!self) co_return;
        // Thrown so that a link that did not open takes the same path to `m_errorText` as a failed
        // fetch.
        if (!opened) throw AppError(texts().telegramProxyOpenFailed());
        if (mounted()) m_statusText = texts().telegramProxyOpened();
    } catch (...) {
        if (!self) co_return;
        if (mounted()) m_errorText = describeTelegramSignInError(std::current_exception());
    }
    if (mounted()) {
        m_openingProxy = false;
        emit changed();
    }
}

}  // namespace zavro
