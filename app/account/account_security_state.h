#pragma once

// The account's sign-in methods as the security sheet and the sign-in confirmation see them.

#include <QDateTime>
#include <QString>

#include <optional>

namespace zavro {

struct AccountSecurityState {
    bool telegramLinked = false;
    // Confirmed address, lower case.
    std::optional<QString> email;
    std::optional<QString> login;
    bool passwordConfigured = false;
    // The last successful sign-in confirmation in this controller.
    std::optional<QDateTime> confirmedAt;
};

}  // namespace zavro
