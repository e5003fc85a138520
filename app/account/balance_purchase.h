#pragma once

// Shared pieces of the purchases paid from the account balance.

#include "app/core/async_kit.h"

#include <QString>

namespace zavro {

// "<prefix>-<milliseconds since the epoch>": the backend runs a purchase once per key, so the
// call policy's retry after a token refresh resends the same key.
QString idempotencyKey(const QString& prefix, const Clock& clock = systemClock());

// The trimmed key is "insufficient_funds", or the message mentions insufficient funds.
bool isInsufficientFunds(const QString& errorKey, const QString& message);

}  // namespace zavro
