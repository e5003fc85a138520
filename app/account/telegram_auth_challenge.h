#pragma once

// A Telegram confirmation: used for sign-in, the sign-in confirmation and Telegram linking.

#include <QDateTime>
#include <QString>

#include <optional>

namespace zavro {

enum class TelegramAuthChallengePhase { pending, confirmed, consumed, expired, canceled, unknown };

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
};

}  // namespace zavro
