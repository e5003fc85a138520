#pragma once

// The account's sign-in methods as the security sheet and the sign-in confirmation see them.

#include <QDateTime>
#include <QString>

#include <optional>

namespace zavro {

class SessionController;

// What a copy changes; an unset field keeps the old value.
struct AccountSecurityChanges {
    std::optional<bool> telegramLinked;
    std::optional<QString> email;
    std::optional<QString> login;
    std::optional<bool> passwordConfigured;
    std::optional<QDateTime> confirmedAt;
    // Drops the confirmation whatever `confirmedAt` says.
    bool clearConfirmation = false;
};

struct AccountSecurityState {
    bool telegramLinked = false;
    // Confirmed address, lower case.
    std::optional<QString> email;
    std::optional<QString> login;
    bool passwordConfigured = false;
    // The last successful sign-in confirmation in this controller.
    std::optional<QDateTime> confirmedAt;

    // Account changes stay allowed for this many whole minutes after a confirmation.
    static constexpr qint64 kConfirmationMinutes = 10;

    static AccountSecurityState fromSession(const SessionController& session);
    AccountSecurityState copyWith(const AccountSecurityChanges& changes) const;
    // A confirmation in the future also counts.
    bool isSignInConfirmed(const QDateTime& now) const;

    bool operator==(const AccountSecurityState&) const = default;
};

}  // namespace zavro
