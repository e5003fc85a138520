/*
 * Works out how the account can prove itself, runs that proof through the session and closes the
 * host with true once it succeeds. confirm() asks reauthMethod() for the method and dispatches on
 * it; Telegram takes a detour through its own route, whose page runs the completion made here.
 * Changes to the flags, the error line and the phrase are followed by changed(), which tells the
 * dialog to redraw. Code that touches members after a co_await first checks that this object still
 * lives and that the host is still mounted.
 */
#include "app/screens/account/confirm_sign_in_dialog_state.h"

#include "app/screens/account/telegram_sign_in_page.h"

#include "app/account/account_action_errors.h"
#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/core/recovery_backup_flows.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/backup_password_dialog.h"

#include <QPointer>

#include <exception>
#include <utility>

namespace zavro {

ConfirmSignInDialogState::ConfirmSignInDialogState(AccountSecurityState account,
                                                   SessionController& session, ui::ScreenHost& host,
                                                   QObject* parent)
    : QObject(parent), m_account(std::move(account)), m_session(session), m_host(host) {}

// Facts of the account win over the way the session signed in. With an email and a password both
// set the answer is email; an email of blanks trims to empty and falls through to the password
// check.
AccountSecurityReauthMethod ConfirmSignInDialogState::reauthMethod() const {
    using M = AccountSecurityReauthMethod;
    if (!m_account.email.value_or(QString()).trimmed().isEmpty()) return M::email;
    if (m_account.passwordConfigured) return M::password;
    if (m_account.telegramLinked) return M::telegram;
    // Reached only when the account has no email, password or Telegram link. An unset or unlisted
    // method ends as unavailable.
    const QString method = m_session.authMethod().value_or(QString());
    if (method == QLatin1String("telegram")) return M::telegram;
    if (method == QLatin1String("apple_sso") || method == QLatin1String("register_apple_sso")) {
        return M::apple;
    }
    if (method == QLatin1String("google_sso") || method == QLatin1String("register_google_sso")) {
        return M::google;
    }
    if (method == QLatin1String("seed_phrase") || method == QLatin1String("register_seed_phrase")) {
        return M::seedPhrase;
    }
    return M::unavailable;
}

// Trims the same way as reauthMethod(), so whenever that returns email there is a value here.
std::optional<QString> ConfirmSignInDialogState::emailForCode() const {
    const QString email = m_account.email.value_or(QString()).trimmed();
    if (email.isEmpty()) return std::nullopt;
    return email;
}

QCoro::Task<void> ConfirmSignInDialogState::requestEmailCode() {
    const std::optional<QString> email = emailForCode();
    // A second request while one is running is dropped, as is one without an address.
    if (m_sendingCode || !email) co_return;
    m_sendingCode = true;
    m_errorText.reset();
    emit changed();
    QPointer<ConfirmSignInDialogState> self(this);
    try {
        co_await m_session.requestEmailCode(*email);
        // The order matters: m_host is reached through this object, so self has to be tested
        // first.
        if (!self || !m_host.mounted()) co_return;
        m_codeSent = true;
    } catch (...) {
        // A failed send leaves m_codeSent alone, so after an earlier success the dialog still
        // counts a code as sent.
        if (!self || !m_host.mounted()) co_return;
        m_errorText = describeAccountActionError(std::current_exception());
    }
    m_sendingCode = false;
    emit changed();
}

// The fallback text is used only when the session holds no error at all.
QString ConfirmSignInDialogState::lastErrorOrConfirmFailed() const {
    return m_session.lastError().value_or(AppLocalizations::current().confirmSignInFailed());
}

// m_busy admits one attempt at a time. A refusal and an exception both end with an error text and
// busy cleared, so the user can try again.
QCoro::Task<void> ConfirmSignInDialogState::confirm() {
    if (m_busy) co_return;
    m_busy = true;
    m_errorText.reset();
    emit changed();
    QPointer<ConfirmSignInDialogState> self(this);
    using M = AccountSecurityReauthMethod;
    try {
        bool ok = false;
        switch (reauthMethod()) {
            case M::telegram:
                // confirmWithTelegram() closes the host itself on success. If the host is still
                // mounted afterwards, the page ended without a confirmation, so only busy is
                // cleared and no error is set.
                co_await confirmWithTelegram();
                if (self && m_host.mounted()) {
                    m_busy = false;
                    emit changed();
                }
                co_return;
            case M::email:
                ok = co_await m_session.confirmSignInWithEmailCode(
                    code.trimmed(), emailForCode().value_or(QString()));
                break;
            case M::password:
                // The login is trimmed but the password goes out exactly as typed, since blanks
                // can be part of it.
                ok = co_await m_session.confirmSignInWithLoginPassword(login.trimmed(), password);
                break;
            case M::seedPhrase:
                ok = co_await m_session.confirmSignInWithSeedPhrase(normalizeSeedPhrase(phrase));
                break;
            case M::apple:
                ok = co_await m_session.confirmSignInWithApple();
                break;
            case M::google:
                // A full sign-in attempt; it ends false on this platform.
                ok = co_await m_session.signInWithGoogle();
                break;
            case M::unavailable:
                // Nothing is sent to the session; the false result leads to the error line below.
                ok = false;
                break;
        }
        if (!self || !m_host.mounted()) co_return;
        if (ok) {
            m_busy = false;
            // Closing is the last step, so no member is used once the dialog's route has ended.
            m_host.close(QVariant(true));
            co_return;
        }
        m_errorText = lastErrorOrConfirmFailed();
    } catch (...) {
        if (!self || !m_host.mounted()) co_return;
        m_errorText = describeAccountActionError(std::current_exception());
    }
    m_busy = false;
    emit changed();
}

TelegramCompletion ConfirmSignInDialogState::telegramCompletion() {
    QPointer<SessionController> session(&m_session);
    // Captures a guarded session pointer and not this object, so the completion does not depend on
    // the dialog state. The captures live in the closure, not in the coroutine frame: the caller
    // must keep the completion alive until its task ends.
    return [session](TelegramAuthChallenge challenge) -> QCoro::Task<std::optional<QString>> {
        if (!session) co_return AppLocalizations::current().confirmSignInFailed();
        const bool ok = co_await session->confirmSignInWithTelegramChallenge(std::move(challenge));
        if (ok) co_return std::nullopt;
        // The session may have gone during the await, so it is checked again before its error is
        // read.
        if (!session) co_return AppLocalizations::current().confirmSignInFailed();
        co_return session->lastError().value_or(AppLocalizations::current().confirmSignInFailed());
    };
}

QCoro::Task<void> ConfirmSignInDialogState::confirmWithTelegram() {
    ui::RouteRequest request;
    request.name = kTelegramSignInRoute;
    // The page is created only when this function is called, so everything it needs is captured by
    // value.
    request.build = [session = &m_session, completion = telegramCompletion()] {
        TelegramSignInDependencies deps;
        deps.session = session;
        deps.completion = completion;
        return new TelegramSignInPage(std::move(deps));
    };
    QPointer<ConfirmSignInDialogState> self(this);
    const QVariant result = co_await m_host.openRoute(std::move(request));
    if (!self || !m_host.mounted()) co_return;
    // A page closed without an answer gives an empty variant, which reads as false and leaves this
    // dialog open.
    if (result.toBool()) m_host.close(QVariant(true));
}

// A clipboard without usable text changes nothing: the typed phrase and the error line both stay.
void ConfirmSignInDialogState::pasteSeedPhrase() {
    const QString normalized = normalizeSeedPhrase(m_host.clipboardText().value_or(QString()));
    if (normalized.isEmpty()) return;
    phrase = normalized;
    m_errorText.reset();
    emit changed();
}

void ConfirmSignInDialogState::setBusy(bool busy) {
    m_busy = busy;
    emit changed();
}

void ConfirmSignInDialogState::setErrorText(std::optional<QString> text) {
    m_errorText = std::move(text);
    emit changed();
}

// Stores the text as given; confirm() normalises it before it is sent.
void ConfirmSignInDialogState::setPhrase(QString text) {
    phrase = std::move(text);
    emit changed();
}

QCoro::Task<std::optional<QString>> ConfirmSignInDialogState::askBackupPassword() {
    ui::RouteRequest request;
    request.name = kBackupPasswordRoute;
    request.kind = ui::RouteKind::dialog;
    request.build = [] { return new ui::BackupPasswordDialog(true, AppLocalizations::current()); };
    // No member is used after this await, so no liveness check is needed.
    const QVariant answer = co_await m_host.openRoute(std::move(request));
    if (answer.isNull()) co_return std::nullopt;
    co_return answer.toString();
}

// Not a coroutine itself: it fills in the hooks and hands back the flow's task. The hooks hold a
// bare this, so they may run only while this object lives.
QCoro::Task<void> ConfirmSignInDialogState::importRecoveryBackup() {
    RecoveryBackupHost host;
    host.alive = this;
    host.mounted = [this] { return m_host.mounted(); };
    host.localizations = []() -> const AppLocalizations& { return AppLocalizations::current(); };
    host.setBusy = [this](bool on) { setBusy(on); };
    host.askBackupPassword = [this](bool) { return askBackupPassword(); };
    host.clearErrorText = [this] { setErrorText(std::nullopt); };
    host.fillSeedPhrase = [this](const QString& text) { setPhrase(text); };
    // Only errors have a place to appear. Any other message just clears the error line, and its
    // text is dropped.
    host.showMessage = [this](const QString& text, bool error) {
        setErrorText(error ? std::optional<QString>(text) : std::nullopt);
    };
    // The namespace is spelled out because the plain name would find this member function first.
    return zavro::importRecoveryBackup(std::move(host), backupCodec);
}

}  // namespace zavro
