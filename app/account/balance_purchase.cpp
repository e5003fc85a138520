/*
 * Builds purchase keys from the clock and recognizes refusals for lack of funds.
 */
#include "app/account/balance_purchase.h"

namespace zavro {

// The key changes with the time, so build it once per purchase and keep it for repeats.
QString idempotencyKey(const QString& prefix, const Clock& clock) {
    return prefix + QLatin1Char('-') + QString::number(clock.nowMsSinceEpoch());
}

bool isInsufficientFunds(const QString& errorKey, const QString& message) {
    return errorKey.trimmed() == QLatin1String("insufficient_funds") ||
           message.toLower().contains(QLatin1String("insufficient funds"));
}

}  // namespace zavro
