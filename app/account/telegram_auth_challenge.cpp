/*
 * Turns backend answers into challenge values and failures into texts for the user. A create
 * answer starts a challenge; each later answer is merged with the previous value, which supplies
 * what must be carried along, and copyWith applies single changes. Nothing is modified in place,
 * so callers must go on with the returned value. The texts use the localization current at the
 * time of the call.
 */
#include "app/account/telegram_auth_challenge.h"

#include "app/api/error_texts.h"
#include "app/core/app_localizations.h"

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A plain protobuf string cannot be null, so an empty one is read as absent.
std::optional<QString> noneWhenEmpty(const std::string& value) {
    if (value.empty()) return std::nullopt;
    return text(value);
}

// Binds the current localization, giving the one-argument lookup that both describe functions pass
// on.
std::optional<QString> challengeKeyText(const QString& key) {
    return challengeErrorKeyText(AppLocalizations::current(), key);
}

template <typename Answer>
QString answerMessage(const Answer& answer) {
    // A success message is shown as the backend sent it; a refusal goes through the error texts
    // first.
    if (answer.success()) return text(answer.message());
    return describeTelegramResponseError(text(answer.error_code()), text(answer.message()));
}

}  // namespace

TelegramAuthChallengePhase telegramPhaseFromWire(int status) {
    switch (status) {
        case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING:
            return TelegramAuthChallengePhase::pending;
        case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED:
            return TelegramAuthChallengePhase::confirmed;
        case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED:
            return TelegramAuthChallengePhase::consumed;
        case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_EXPIRED:
            return TelegramAuthChallengePhase::expired;
        case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED:
            return TelegramAuthChallengePhase::canceled;
        // A status number not listed above becomes unknown, which is not terminal, so an
        // unfamiliar value does not end the challenge.
        default:
            return TelegramAuthChallengePhase::unknown;
    }
}

// confirmed is left out because the challenge still has to be exchanged for session tokens.
bool isTerminalTelegramPhase(TelegramAuthChallengePhase phase) {
    return phase == TelegramAuthChallengePhase::consumed ||
           phase == TelegramAuthChallengePhase::expired ||
           phase == TelegramAuthChallengePhase::canceled;
}

std::optional<QDateTime> telegramTimeOrNone(int64_t unixSeconds) {
    // An unset protobuf number reads as 0 and so means no time, not 1970; 1 is the smallest value
    // accepted.
    if (unixSeconds < 1) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(unixSeconds).toLocalTime();
}

// The confirmation time and Telegram user stay empty, as they are filled only from a later answer.
TelegramAuthChallenge TelegramAuthChallenge::fromAnswer(
    const usermanager::CreateTelegramAuthChallengeResponse& answer) {
    TelegramAuthChallenge c;
    c.challengeId = text(answer.challenge_id());
    c.challengeSecret = text(answer.challenge_secret());
    c.phase = telegramPhaseFromWire(answer.status());
    c.botUsername = text(answer.bot_username());
    c.botDeepLinkUrl = text(answer.bot_deep_link_url());
    c.botMessage = text(answer.bot_message());
    c.expiresAt = telegramTimeOrNone(answer.expires_at_unix());
    c.message = answerMessage(answer);
    c.errorCode = text(answer.error_code());
    return c;
}

TelegramAuthChallenge TelegramAuthChallenge::fromAnswer(
    const usermanager::GetTelegramAuthChallengeResponse& answer,
    const TelegramAuthChallenge& previous) {
    TelegramAuthChallenge c;
    c.challengeId = text(answer.challenge_id());
    // Without this carry-over the next refresh, cancel or exchange would send an empty secret.
    c.challengeSecret = previous.challengeSecret;
    c.phase = telegramPhaseFromWire(answer.status());
    c.botUsername = previous.botUsername;
    c.botDeepLinkUrl = previous.botDeepLinkUrl;
    c.botMessage = previous.botMessage;
    // Taken from the new answer alone: a value of 0 clears the earlier expiry instead of keeping
    // it.
    c.expiresAt = telegramTimeOrNone(answer.expires_at_unix());
    c.confirmedAt = telegramTimeOrNone(answer.confirmed_at_unix());
    c.telegramUserId = noneWhenEmpty(answer.telegram_user_id());
    c.telegramUsername = noneWhenEmpty(answer.telegram_username());
    c.message = answerMessage(answer);
    c.errorCode = text(answer.error_code());
    return c;
}

TelegramAuthChallenge TelegramAuthChallenge::copyWith(const Changes& changes) const {
    TelegramAuthChallenge c = *this;
    // These two are always overwritten, and phase has no default in Changes, so the caller must
    // set both.
    c.message = changes.message;
    c.phase = changes.phase;
    // The outer optional says whether to change, the inner one is the new value: left out keeps
    // the old time, while an outer value holding nullopt clears it.
    if (changes.expiresAt) c.expiresAt = *changes.expiresAt;
    if (changes.confirmedAt) c.confirmedAt = *changes.confirmedAt;
    if (changes.telegramUserId) c.telegramUserId = *changes.telegramUserId;
    if (changes.telegramUsername) c.telegramUsername = *changes.telegramUsername;
    if (changes.errorCode) c.errorCode = *changes.errorCode;
    return c;
}

// For thrown failures; the function below handles refused answers. Both share the fallback text
// and key lookup, so the same challenge error keys are known to each.
QString describeTelegramSignInError(std::exception_ptr failure) {
    const AppLocalizations& l = AppLocalizations::current();
    return userFacingErrorText(std::move(failure), l.telegramSignInFailed(), challengeKeyText, l);
}

QString describeTelegramResponseError(const QString& errorCode, const QString& message) {
    const AppLocalizations& l = AppLocalizations::current();
    return responseErrorText(errorCode, l.telegramSignInFailed(), challengeKeyText, l, message);
}

}  // namespace zavro
