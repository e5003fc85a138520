#pragma once

// User texts for failures of account actions (security changes and the sign-in confirmation).

#include <QString>

#include <exception>
#include <optional>

namespace zavro {

// The common key texts, then the challenge ones, then the account action table.
std::optional<QString> accountActionErrorKeyText(const QString& key);
QString describeAccountActionError(std::exception_ptr failure);
// The text of a refused account action: the key texts above, then the message, then the fallback.
QString accountActionResponseText(const QString& errorCode, const QString& message);

}  // namespace zavro
