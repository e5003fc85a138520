/*
 * Chooses the localized sentence a user sees for a failure. Keys from the error classification are
 * looked up in layers: the common table, then the challenge table, then the sign-in table.
 * userFacingErrorText serves thrown failures and responseErrorText serves error fields of a
 * response; both take the caller's own key lookup and a fallback for what stays unknown. The
 * sign-in functions at the end supply both for the current localizations.
 */
#include "app/api/error_texts.h"

#include <QHash>

namespace zavro {
namespace {

using Text = QString (AppLocalizationsMessages::*)() const;
using KeyTable = QHash<QString, Text>;

// The challenge and sign-in lookups try this table first, so an entry here wins over one with the
// same key in their own tables.
const KeyTable& commonTable() {
    static const KeyTable table = {
        {"user_not_found", &AppLocalizationsMessages::apiErrorUserNotFound},
        {"unauthorized", &AppLocalizationsMessages::apiErrorSignInAgain},
        {"account_device_revoked", &AppLocalizationsMessages::apiErrorDeviceRevoked},
        {"client_update_required", &AppLocalizationsMessages::apiErrorUpdateRequired},
        {"client_version_blocked", &AppLocalizationsMessages::apiErrorVersionBlocked},
        {"client_capability_disabled", &AppLocalizationsMessages::apiErrorUpdateRequired},
        {"service_unavailable", &AppLocalizationsMessages::apiErrorPaymentServiceUnavailable},
        {"service_uninitialized", &AppLocalizationsMessages::apiErrorPaymentServiceUnavailable},
    };
    return table;
}

const KeyTable& challengeTable() {
    static const KeyTable table = {
        {"telegram_challenge_not_found", &AppLocalizationsMessages::challengeErrorNotFound},
        {"telegram_challenge_expired", &AppLocalizationsMessages::challengeErrorExpired},
        {"telegram_challenge_used", &AppLocalizationsMessages::challengeErrorUsed},
        {"telegram_challenge_pending", &AppLocalizationsMessages::challengeErrorPending},
        {"telegram_challenge_incomplete", &AppLocalizationsMessages::challengeErrorIncomplete},
        {"telegram_linked_elsewhere",
         &AppLocalizationsMessages::challengeErrorTelegramLinkedElsewhere},
        {"telegram_challenge_invalid", &AppLocalizationsMessages::challengeErrorCodeIncorrect},
        {"email_code_invalid", &AppLocalizationsMessages::challengeErrorCodeIncorrect},
        {"fresh_session_required", &AppLocalizationsMessages::challengeErrorFreshSessionRequired},
    };
    return table;
}

// "validation_failed" has no backend message behind it: apiErrorKey derives it from the
// INVALID_ARGUMENT status. It shares its text with "request_required".
const KeyTable& signInTable() {
    static const KeyTable table = {
        {"invalid_email", &AppLocalizationsMessages::signInErrorInvalidEmail},
        {"rate_limited", &AppLocalizationsMessages::signInErrorRateLimited},
        {"email_send_failed", &AppLocalizationsMessages::signInErrorEmailSendFailed},
        {"invalid_credentials", &AppLocalizationsMessages::signInErrorInvalidCredentials},
        {"invalid_sso_token", &AppLocalizationsMessages::signInErrorInvalidSsoToken},
        {"validation_failed", &AppLocalizationsMessages::signInErrorCheckEnteredData},
        {"request_required", &AppLocalizationsMessages::signInErrorCheckEnteredData},
        {"device_limit_exceeded", &AppLocalizationsMessages::signInErrorDeviceLimitExceeded},
        {"device_limit_ticket_invalid", &AppLocalizationsMessages::signInErrorDevicesUpdateFailed},
        {"account_device_required", &AppLocalizationsMessages::signInErrorDevicesUpdateFailed},
        {"account_device_not_found", &AppLocalizationsMessages::signInErrorDevicesUpdateFailed},
        {"account_device_revoked", &AppLocalizationsMessages::apiErrorDeviceRevoked},
    };
    return table;
}

std::optional<QString> lookup(const KeyTable& table, const AppLocalizations& localizations,
                              const QString& key) {
    const auto it = table.constFind(key);
    if (it == table.constEnd()) return std::nullopt;
    // The tables hold pointers to member functions, not strings. Calling one here reads the text
    // from the localizations passed in, so the static tables do not depend on the language.
    return (localizations.*(*it))();
}

// keyText (key), else the common text, else the fallback.
QString keyTextOrFallback(const QString& key, const QString& fallback, const ErrorKeyText& keyText,
                          const AppLocalizations& localizations) {
    // The caller's lookup comes before the common table, so a screen can word a shared key in its
    // own way. It may be empty, hence the test before the call.
    if (keyText) {
        if (auto text = keyText(key)) return *text;
    }
    if (auto text = commonErrorKeyText(localizations, key)) return *text;
    return fallback;
}

}  // namespace

QString userFacingErrorText(const ApiFailure& error, const QString& fallback,
                            const ErrorKeyText& keyText, const AppLocalizations& localizations) {
    // A known key settles the result: when no table has a text for it, the fallback is shown and
    // not the raw message.
    if (auto key = apiErrorKey(error))
        return keyTextOrFallback(*key, fallback, keyText, localizations);
    if (error.kind == ApiFailure::Kind::text) {
        const QString m = errorMessageText(error);
        // The raw text is checked too: removing "Exception: " turns "SocketException: ..."
        // into a text the heuristic no longer knows.
        if (!looksLikeTransportError(m) && !looksLikeTransportError(error.text)) {
            // A text made of prefixes alone, such as "Exception: ", is empty by now and gives the
            // fallback.
            return m.isEmpty() ? fallback : m;
        }
    }
    // gRPC status errors without a known key and runtime or library exceptions never show
    // their own text.
    return fallback;
}

QString userFacingErrorText(std::exception_ptr error, const QString& fallback,
                            const ErrorKeyText& keyText, const AppLocalizations& localizations) {
    return userFacingErrorText(ApiFailure::of(error), fallback, keyText, localizations);
}

QString responseErrorText(const QString& errorCode, const QString& fallback,
                          const ErrorKeyText& keyText, const AppLocalizations& localizations,
                          const QString& message) {
    // A code decides alone: neither the common table nor the message is tried after it. With an
    // empty keyText, the code "unauthorized" gives the fallback, while the message "unauthorized"
    // without a code reaches the common text.
    const QString code = errorCode.trimmed();
    if (!code.isEmpty()) {
        if (keyText) {
            if (auto text = keyText(code)) return *text;
        }
        return fallback;
    }
    // The message serves only to find a key and is not shown itself. It must match a table entry
    // whole, so a version word inside a longer sentence gives the fallback here.
    if (message.trimmed().isEmpty()) return fallback;
    const auto key = backendMessageErrorKey(message);
    if (!key) return fallback;
    return keyTextOrFallback(*key, fallback, keyText, localizations);
}

std::optional<QString> commonErrorKeyText(const AppLocalizations& localizations,
                                          const QString& key) {
    return lookup(commonTable(), localizations, key);
}

std::optional<QString> challengeErrorKeyText(const AppLocalizations& localizations,
                                             const QString& key) {
    if (auto text = commonErrorKeyText(localizations, key)) return text;
    return lookup(challengeTable(), localizations, key);
}

// "rate_limited" misses the common and challenge tables and is found in the third. An unlisted key
// gives no text, which leaves the fallback to the caller.
std::optional<QString> signInErrorKeyText(const AppLocalizations& localizations,
                                          const QString& key) {
    if (auto text = challengeErrorKeyText(localizations, key)) return text;
    return lookup(signInTable(), localizations, key);
}

QString signInFallbackText(const AppLocalizations& localizations) {
    return localizations.signInErrorFallback();
}

// The lambda borrows the localizations by reference, which holds because it is called before this
// function returns. An error with "device limit exceeded" becomes the key "device_limit_exceeded"
// and gets its text from the sign-in table.
QString signInErrorText(const ApiFailure& error) {
    const AppLocalizations& localizations = AppLocalizations::current();
    return userFacingErrorText(
        error, signInFallbackText(localizations),
        [&localizations](const QString& key) { return signInErrorKeyText(localizations, key); },
        localizations);
}

QString signInErrorText(std::exception_ptr error) { return signInErrorText(ApiFailure::of(error)); }

// The lookup passed here includes the common table, which responseErrorText does not consult for a
// given code; so the code "unauthorized" gets its common text and not the fallback.
QString signInResponseErrorText(const QString& errorCode, const QString& message) {
    const AppLocalizations& localizations = AppLocalizations::current();
    return responseErrorText(
        errorCode, signInFallbackText(localizations),
        [&localizations](const QString& key) { return signInErrorKeyText(localizations, key); },
        localizations, message);
}

}  // namespace zavro
