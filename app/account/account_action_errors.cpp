/*
 * Turns failures of account actions into localized texts for the user. A key is looked up in a
 * fixed order of sources, and both the path for thrown failures and the one for refused responses
 * hand that same lookup to the shared text builders as a callback. A key that no source knows
 * yields no text, and the builders also receive the account action fallback for that case.
 */
#include "app/account/account_action_errors.h"

#include "app/api/error_texts.h"
#include "app/core/app_localizations.h"

namespace zavro {

std::optional<QString> accountActionErrorKeyText(const QString& key) {
    const AppLocalizations& l = AppLocalizations::current();
    // The order decides which text wins: a key known to the common or the challenge texts never
    // reaches the table below.
    if (auto text = commonErrorKeyText(l, key)) return text;
    if (auto text = challengeErrorKeyText(l, key)) return text;
    using Getter = QString (AppLocalizations::*)() const;
    // The table is built once and holds member pointers instead of strings, so the text itself is
    // fetched from the current localizations on each call.
    static const std::pair<const char*, Getter> kTable[] = {
        {"fresh_session_required", &AppLocalizations::accountActionFreshSessionRequired},
        {"invalid_email", &AppLocalizations::accountActionInvalidEmail},
        {"email_already_linked", &AppLocalizations::accountActionEmailAlreadyLinked},
        {"email_send_failed", &AppLocalizations::accountActionEmailSendFailed},
        {"email_code_not_found", &AppLocalizations::accountActionEmailCodeNotFound},
        {"email_code_invalid", &AppLocalizations::accountActionEmailCodeInvalid},
        {"login_already_taken", &AppLocalizations::accountActionLoginAlreadyTaken},
        {"invalid_login", &AppLocalizations::accountActionInvalidLogin},
        {"invalid_password", &AppLocalizations::accountActionInvalidPassword},
    };
    for (const auto& [name, getter] : kTable) {
        if (key == QLatin1String(name)) return (l.*getter)();
    }
    return std::nullopt;
}

QString describeAccountActionError(std::exception_ptr failure) {
    const AppLocalizations& l = AppLocalizations::current();
    return userFacingErrorText(std::move(failure), l.accountActionFallback(),
                               accountActionErrorKeyText, l);
}

QString accountActionResponseText(const QString& errorCode, const QString& message) {
    const AppLocalizations& l = AppLocalizations::current();
    return responseErrorText(errorCode, l.accountActionFallback(), accountActionErrorKeyText, l,
                             message);
}

}  // namespace zavro
