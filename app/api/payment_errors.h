#pragma once

#include "app/api/app_error.h"
#include "app/api/error_texts.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace zavro {

// A payment-gateway answer with success false. Its text (what the screens show) is the
// localised message built from the answer; errorCode is the answer's code as received.
class PaymentApiException : public AppError {
public:
    PaymentApiException(QString message, QString errorCode)
        : AppError(std::move(message), std::move(errorCode)) {}
};

QString paymentFallbackText(const AppLocalizations& localizations);
std::optional<QString> paymentErrorKeyText(const AppLocalizations& localizations,
                                           const QString& key);

// The text for a failed payment call (current language).
QString paymentErrorText(const ApiFailure& error);
QString paymentErrorText(std::exception_ptr error);

// The text for an unsuccessful payment answer (current language).
QString describePaymentError(const QString& errorCode, const QString& message);

// Throws PaymentApiException for an unsuccessful answer.
void ensurePaymentSucceeded(bool success, const QString& errorCode, const QString& message);

// Passes a deposit answer (any message with success, error code and message) through, or
// throws PaymentApiException.
template <typename Response>
const Response& ensurePaymentSucceeded(const Response& answer) {
    ensurePaymentSucceeded(answer.success(), QString::fromStdString(answer.error_code()),
                           QString::fromStdString(answer.message()));
    return answer;
}

// The user's name for a plan: the table name for a known id, else the plan's own name,
// else "Subscription plan".
QString planDisplayName(const AppLocalizations& localizations, const QString& planId,
                        const QString& planName);

}  // namespace zavro
