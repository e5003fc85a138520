/*
 * Derives the account's sign-in methods from the session and tells whether a confirmation is still
 * fresh. The profile's fields come first; the session's auth method and identity label fill in, so
 * a state can be built before there is a profile. A derived state carries no confirmation: that
 * enters through copyWith, which returns a changed copy and leaves the original alone.
 */
#include "app/account/account_security_state.h"

#include "app/account/session_controller.h"

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A label that names a login rather than an address or a provider.
bool isLoginLabel(const QString& label) {
    // The list is compared with case: "Google" is taken as a provider, "google" as a login.
    static const QStringList kNotLogins = {QStringLiteral("seed_phrase"),
                                           QStringLiteral("Telegram"), QStringLiteral("Apple"),
                                           QStringLiteral("Google")};
    return !label.isEmpty() && !label.contains(QLatin1Char('@')) && !kNotLogins.contains(label);
}

}  // namespace

AccountSecurityState AccountSecurityState::fromSession(const SessionController& session) {
    const auto& profile = session.profile();
    const QString method = session.authMethod().value_or(QString());
    const QString label = session.identityLabel().value_or(QString()).trimmed();

    AccountSecurityState state;
    state.telegramLinked =
        (profile && profile->telegram_linked()) || method == QLatin1String("telegram");

    const QString profileEmail = profile ? text(profile->email()).trimmed() : QString();
    if (!profileEmail.isEmpty()) {
        state.email = profileEmail.toLower();
    } else if (label.contains(QLatin1Char('@'))) {
        state.email = label.toLower();
    }

    const QString profileLogin = profile ? text(profile->login()).trimmed() : QString();
    if (!profileLogin.isEmpty()) {
        state.login = profileLogin;
    } else if (isLoginLabel(label)) {
        state.login = label;
    }

    // Once there is a profile its answer is final, even when it is no. The auth method counts only
    // without a profile, unlike for telegramLinked above, where either source is enough.
    state.passwordConfigured = profile ? profile->password_auth_configured()
                                       : method == QLatin1String("login_password") ||
                                             method == QLatin1String("register_login_password");
    return state;
}

AccountSecurityState AccountSecurityState::copyWith(const AccountSecurityChanges& changes) const {
    AccountSecurityState next = *this;
    // Tests whether the optional is set, not its value, so a set false does switch the flag off.
    if (changes.telegramLinked) next.telegramLinked = *changes.telegramLinked;
    if (changes.email) next.email = changes.email;
    if (changes.login) next.login = changes.login;
    if (changes.passwordConfigured) next.passwordConfigured = *changes.passwordConfigured;
    if (changes.confirmedAt) next.confirmedAt = changes.confirmedAt;
    if (changes.clearConfirmation) next.confirmedAt.reset();
    return next;
}

bool AccountSecurityState::isSignInConfirmed(const QDateTime& now) const {
    if (!confirmedAt) return false;
    const qint64 elapsedMs = confirmedAt->msecsTo(now);
    if (elapsedMs < 0) return true;
    // Integer division drops the started minute: 599,999 ms gives 9 and passes, 600,000 ms gives
    // 10 and fails.
    return elapsedMs / 60'000 < kConfirmationMinutes;
}

}  // namespace zavro
