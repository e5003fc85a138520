/*
 * Declares the routines that turn a thrown failure, or the code and message of an unsuccessful
 * answer, into text for the user. The caller supplies a fallback and a key lookup, so one routine
 * can serve flows with different tables; the payment code plugs in paymentErrorKeyText this way.
 * The sign-in functions need neither argument.
 */
#pragma once

#include "app/api/error_classification.h"
#include "app/core/app_localizations.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace zavro {

// A flow's texts for error keys: the text of a key, or none.
using ErrorKeyText = std::function<std::optional<QString>(const QString& key)>;

QString userFacingErrorText(const ApiFailure& error, const QString& fallback,
                            const ErrorKeyText& keyText, const AppLocalizations& localizations);
// Takes a captured exception, for callers that hold a std::exception_ptr and not yet an
// ApiFailure.
QString userFacingErrorText(std::exception_ptr error, const QString& fallback,
                            const ErrorKeyText& keyText, const AppLocalizations& localizations);
// For a call that completed but whose answer reports failure: describePaymentError passes the
// answer's code and message here.
QString responseErrorText(const QString& errorCode, const QString& fallback,
                          const ErrorKeyText& keyText, const AppLocalizations& localizations,
                          const QString& message);

// paymentErrorKeyText asks this lookup before its own table, so a key answered here never reaches
// the payment texts.
std::optional<QString> commonErrorKeyText(const AppLocalizations& localizations,
                                          const QString& key);
std::optional<QString> challengeErrorKeyText(const AppLocalizations& localizations,
                                             const QString& key);
std::optional<QString> signInErrorKeyText(const AppLocalizations& localizations,
                                          const QString& key);

QString signInFallbackText(const AppLocalizations& localizations);

QString signInErrorText(const ApiFailure& error);
QString signInErrorText(std::exception_ptr error);
QString signInResponseErrorText(const QString& errorCode, const QString& message);

}  // namespace zavro
