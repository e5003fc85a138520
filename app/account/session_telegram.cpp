// Telegram sign-in on the session: the challenge's life on the backend and its exchange for
// session tokens, as a sign-in or as a confirmation.

#include "app/account/session_controller.h"
#include "app/api/app_error.h"

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent and an empty username both give "Telegram", so the label is never empty.
QString telegramLabel(const TelegramAuthChallenge& challenge) {
    const QString name = challenge.telegramUsername.value_or(QString());
    return name.isEmpty() ? QStringLiteral("Telegram") : name;
}

// Builds the error but leaves the throw to the caller. It carries the user's text and the raw
// error code, and fits any answer type that has both an error code and a message.
template <typename Answer>
AppError refusalOf(const Answer& answer) {
    return AppError(
        describeTelegramResponseError(text(answer.error_code()), text(answer.message())),
        text(answer.error_code()));
}

}  // namespace

QCoro::Task<TelegramAuthChallenge> SessionController::createTelegramChallenge() {
    auto call = m_accountApi.createTelegramAuthChallenge();
    const auto answer = co_await std::move(call);
    // The success flag alone is not enough: the refresh, cancel and exchange calls all send the id
    // and secret, so an answer with either one blank is treated as a refusal.
    if (answer.success() && !text(answer.challenge_id()).trimmed().isEmpty() &&
        !text(answer.challenge_secret()).trimmed().isEmpty()) {
        co_return TelegramAuthChallenge::fromAnswer(answer);
    }
    throw refusalOf(answer);
}

QCoro::Task<TelegramAuthChallenge> SessionController::refreshTelegramChallenge(
    TelegramAuthChallenge challenge) {
    auto call =
        m_accountApi.getTelegramAuthChallenge(challenge.challengeId, challenge.challengeSecret);
    const auto answer = co_await std::move(call);
    // Only the id is checked here, since fromAnswer keeps the secret of the challenge passed in.
    if (answer.success() && !text(answer.challenge_id()).trimmed().isEmpty()) {
        co_return TelegramAuthChallenge::fromAnswer(answer, challenge);
    }
    throw refusalOf(answer);
}

// Unlike create and refresh, a refused answer does not throw: the caller gets the challenge back
// with the refusal's text and code. An exception from the call itself still passes through.
QCoro::Task<TelegramAuthChallenge> SessionController::cancelTelegramChallenge(
    TelegramAuthChallenge challenge) {
    auto call =
        m_accountApi.cancelTelegramAuthChallenge(challenge.challengeId, challenge.challengeSecret);
    const auto answer = co_await std::move(call);
    // copyWith takes message and phase unconditionally, so both must be filled in; the optional
    // fields not set here keep their old values.
    TelegramAuthChallenge::Changes changes;
    changes.message = answer.success() ? text(answer.message())
                                       : describeTelegramResponseError(text(answer.error_code()),
                                                                       text(answer.message()));
    // The phase follows the reported status and not the success flag. A pending challenge whose
    // answer has another status stays pending.
    changes.phase = answer.status() == usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED
                        ? TelegramAuthChallengePhase::canceled
                        : challenge.phase;
    changes.errorCode = text(answer.error_code());
    co_return challenge.copyWith(changes);
}

SessionController::AuthCall SessionController::telegramExchangeCall(
    const TelegramAuthChallenge& challenge) {
    // The challenge is captured by copy because the call is made later, when the referenced
    // parameter may be gone. The controller is captured as a plain pointer and must still exist
    // when the call is made.
    return [this, challenge](TokenGuard guard) {
        return m_accountApi.exchangeTelegramAuthChallenge(
            challenge.challengeId, challenge.challengeSecret, std::move(guard));
    };
}

// Shares label, exchange call and error texts with the confirmation below; only the runner that
// receives them differs.
QCoro::Task<bool> SessionController::signInWithTelegramChallenge(TelegramAuthChallenge challenge) {
    return runSignIn(QStringLiteral("telegram"), telegramLabel(challenge),
                     telegramExchangeCall(challenge), describeTelegramSignInError, false);
}

QCoro::Task<bool> SessionController::confirmSignInWithTelegramChallenge(
    TelegramAuthChallenge challenge) {
    return runConfirmation(QStringLiteral("telegram"), telegramLabel(challenge),
                           telegramExchangeCall(challenge), describeTelegramSignInError, false);
}

}  // namespace zavro
