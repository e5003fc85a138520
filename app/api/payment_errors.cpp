/*
 * Turns payment error codes and plan ids into localised text through two constant tables, whose
 * values are pointers to catalogue getters and not finished strings. A failed call enters through
 * paymentErrorText, and an answer with success false through ensurePaymentSucceeded and
 * describePaymentError. Both routes use the same key lookup and the same fallback, so a code reads
 * alike whichever way it arrives. The tables hold no language; that comes from the localizations
 * object at each lookup.
 */
#include "app/api/payment_errors.h"

#include <QHash>

namespace zavro {
namespace {

using Text = QString (AppLocalizationsMessages::*)() const;

// Several keys may share one getter: request_required and validation_failed both give
// paymentErrorCheckData. Keys match exactly, including case.
const QHash<QString, Text>& paymentTable() {
    // Built on the first call and shared afterwards. Storing getters lets the table outlive a
    // change of language.
    static const QHash<QString, Text> table = {
        {"insufficient_funds", &AppLocalizationsMessages::paymentErrorInsufficientFunds},
        {"invalid_amount", &AppLocalizationsMessages::paymentErrorInvalidAmount},
        {"promo_code_required", &AppLocalizationsMessages::paymentErrorPromoRequired},
        {"promo_code_invalid", &AppLocalizationsMessages::paymentErrorPromoInvalid},
        {"promo_code_expired", &AppLocalizationsMessages::paymentErrorPromoExpired},
        {"promo_code_exhausted", &AppLocalizationsMessages::paymentErrorPromoExhausted},
        {"promo_code_subscription_mismatch", &AppLocalizationsMessages::paymentErrorPromoMismatch},
        {"request_required", &AppLocalizationsMessages::paymentErrorCheckData},
        {"validation_failed", &AppLocalizationsMessages::paymentErrorCheckData},
        {"payment_method_unavailable", &AppLocalizationsMessages::paymentErrorNoMethods},
        {"apple_iap_unavailable", &AppLocalizationsMessages::paymentErrorNoMethods},
        {"provider_disabled", &AppLocalizationsMessages::paymentErrorProviderDisabled},
        {"provider_unavailable", &AppLocalizationsMessages::paymentErrorServiceUnavailable},
        {"provider_config_unavailable", &AppLocalizationsMessages::paymentErrorServiceUnavailable},
        {"service_unavailable", &AppLocalizationsMessages::paymentErrorServiceUnavailable},
        {"service_uninitialized", &AppLocalizationsMessages::paymentErrorServiceUnavailable},
        {"provider_init_failed", &AppLocalizationsMessages::paymentErrorInitFailed},
        {"unsupported_network", &AppLocalizationsMessages::paymentErrorUnsupportedNetwork},
        {"deposit_not_found", &AppLocalizationsMessages::paymentErrorDepositNotFound},
        {"card_bind_failed", &AppLocalizationsMessages::paymentErrorCardBindFailed},
        {"card_remove_failed", &AppLocalizationsMessages::paymentErrorCardRemoveFailed},
        {"card_status_failed", &AppLocalizationsMessages::paymentErrorCardStatusFailed},
        {"subscription_not_found", &AppLocalizationsMessages::paymentErrorSubscriptionNotFound},
        {"subscription_required", &AppLocalizationsMessages::paymentErrorSubscriptionRequired},
        {"free_subscription_only_new_users",
         &AppLocalizationsMessages::paymentErrorFreeOnlyNewUsers},
        {"payment_publisher_unavailable", &AppLocalizationsMessages::paymentErrorFallback},
        {"payment_provider_required", &AppLocalizationsMessages::paymentErrorFallback},
        {"payment_payload_invalid", &AppLocalizationsMessages::paymentErrorFallback},
        {"apple_iap_invalid", &AppLocalizationsMessages::paymentErrorFallback},
        {"apple_iap_already_used", &AppLocalizationsMessages::paymentErrorFallback},
    };
    return table;
}

// Ids with and without the 5g part share a name: sub-month and sub-5g-month both give
// planNameMonth.
const QHash<QString, Text>& planTable() {
    static const QHash<QString, Text> table = {
        {"sub-trial-week", &AppLocalizationsMessages::planNameTrial},
        {"sub-week", &AppLocalizationsMessages::planNameWeek},
        {"sub-5g-week", &AppLocalizationsMessages::planNameWeek},
        {"sub-month", &AppLocalizationsMessages::planNameMonth},
        {"sub-5g-month", &AppLocalizationsMessages::planNameMonth},
        {"sub-quarter", &AppLocalizationsMessages::planNameQuarter},
        {"sub-5g-quarter", &AppLocalizationsMessages::planNameQuarter},
        {"sub-half-year", &AppLocalizationsMessages::planNameHalfYear},
        {"sub-5g-half-year", &AppLocalizationsMessages::planNameHalfYear},
        {"sub-year", &AppLocalizationsMessages::planNameYear},
        {"sub-5g-year", &AppLocalizationsMessages::planNameYear},
        {"sub-2-years", &AppLocalizationsMessages::planNameTwoYears},
        {"sub-5g-2-years", &AppLocalizationsMessages::planNameTwoYears},
        {"sub-infinity", &AppLocalizationsMessages::planNameInfinity},
        {"sub-5g-infinity", &AppLocalizationsMessages::planNameInfinity},
    };
    return table;
}

}  // namespace

QString paymentFallbackText(const AppLocalizations& localizations) {
    return localizations.paymentErrorFallback();
}

std::optional<QString> paymentErrorKeyText(const AppLocalizations& localizations,
                                           const QString& key) {
    // Common texts come first, so a key added to both places shows the common text and its payment
    // entry has no effect.
    if (auto text = commonErrorKeyText(localizations, key)) return text;
    const auto it = paymentTable().constFind(key);
    // No text is not an error here: the empty result leaves the choice to the caller, which also
    // passes a fallback.
    if (it == paymentTable().constEnd()) return std::nullopt;
    // The iterator yields a pointer to a member function, which is then called on the
    // localizations given.
    return (localizations.*(*it))();
}

QString paymentErrorText(const ApiFailure& error) {
    // Fetched once and used for the fallback, the key lookup and the final argument, so all three
    // agree on the language.
    const AppLocalizations& localizations = AppLocalizations::current();
    return userFacingErrorText(
        error, paymentFallbackText(localizations),
        [&localizations](const QString& key) { return paymentErrorKeyText(localizations, key); },
        localizations);
}

QString paymentErrorText(std::exception_ptr error) {
    // ApiFailure::of converts the exception, after which both overloads follow the same path.
    return paymentErrorText(ApiFailure::of(error));
}

QString describePaymentError(const QString& errorCode, const QString& message) {
    const AppLocalizations& localizations = AppLocalizations::current();
    // The server's message goes along as a separate argument, next to the fallback and the code.
    return responseErrorText(
        errorCode, paymentFallbackText(localizations),
        [&localizations](const QString& key) { return paymentErrorKeyText(localizations, key); },
        localizations, message);
}

// The flag alone decides: a code or message on a successful answer is ignored, and a failed answer
// throws even when its code is empty.
void ensurePaymentSucceeded(bool success, const QString& errorCode, const QString& message) {
    if (success) return;
    // The text is fixed in the language current at the throw, while errorCode travels on unchanged
    // so that a handler can still tell the cases apart.
    throw PaymentApiException(describePaymentError(errorCode, message), errorCode);
}

QString planDisplayName(const AppLocalizations& localizations, const QString& planId,
                        const QString& planName) {
    // The catalogue answers in the localisation's language (zh, ru, en or ar), which is the
    // language part of its locale name.
    const auto it = planTable().constFind(planId.trimmed());
    // A known id wins over the plan's own name, so " sub-year " is trimmed, found and shown as
    // planNameYear whatever planName holds.
    if (it != planTable().constEnd()) return (localizations.*(*it))();
    const QString name = planName.trimmed();
    // A name made only of spaces counts as missing and falls through to the generic text.
    if (!name.isEmpty()) return name;
    return localizations.planNameFallback();
}

}  // namespace zavro
