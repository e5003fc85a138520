#pragma once

// A Telegram sign-in challenge as the backend describes it, and the user texts of Telegram
// sign-in failures.

#include "app/api/proto/usermanager.pb.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

namespace zavro {

enum class TelegramAuthChallengePhase { pending, confirmed, consumed, expired, canceled, unknown };

TelegramAuthChallengePhase telegramPhaseFromWire(int status);
// consumed, expired and canceled.
bool isTerminalTelegramPhase(TelegramAuthChallengePhase phase);

struct TelegramAuthChallenge {
    QString challengeId;
    QString challengeSecret;
    TelegramAuthChallengePhase phase = TelegramAuthChallengePhase::unknown;
    QString botUsername;
    QString botDeepLinkUrl;
    QString botMessage;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> confirmedAt;
    std::optional<QString> telegramUserId;
    std::optional<QString> telegramUsername;
    QString message;
    QString errorCode;

    static TelegramAuthChallenge fromAnswer(
        const usermanager::CreateTelegramAuthChallengeResponse& answer);
    // Secret and bot fields come from `previous`.
    static TelegramAuthChallenge fromAnswer(
        const usermanager::GetTelegramAuthChallengeResponse& answer,
        const TelegramAuthChallenge& previous);

    struct Changes {
        QString message;
        TelegramAuthChallengePhase phase;
        std::optional<std::optional<QDateTime>> expiresAt;
        std::optional<std::optional<QDateTime>> confirmedAt;
        std::optional<std::optional<QString>> telegramUserId;
        std::optional<std::optional<QString>> telegramUsername;
        std::optional<QString> errorCode;
    };
    // Id, secret and bot fields never change; a change left out keeps the old value.
    TelegramAuthChallenge copyWith(const Changes& changes) const;
};

// Seconds since the epoch; below 1: none.
std::optional<QDateTime> telegramTimeOrNone(int64_t unixSeconds);

// A failure of Telegram sign-in as the user reads it.
QString describeTelegramSignInError(std::exception_ptr failure);
// A refused Telegram answer as the user reads it.
QString describeTelegramResponseError(const QString& errorCode, const QString& message);

}  // namespace zavro
