/*
 * Runs the changes to an account's sign-in methods as coroutines. The button flows go through
 * guarded, which holds a busy flag, and start with ensureSignInConfirmed before they call the
 * controller or open the Telegram route. Failures arrive as a result or as an exception, and
 * either can lead to confirmationLost. While linkTelegram waits for its route,
 * completeTelegramLink does the linking itself. The object can be deleted during any wait, so the
 * flows test a QPointer to themselves before they touch members again.
 */
#include "app/screens/account/account_security_screen_state.h"

#include "app/account/account_action_errors.h"
#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_routes.h"

#include <QPointer>

#include <utility>

namespace zavro {

AccountSecurityScreenState::AccountSecurityScreenState(AccountSecurityController& controller,
                                                       SessionController& session,
                                                       ui::ScreenHost& host, Refresh refresh,
                                                       QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_session(session),
      m_host(host),
      m_refresh(std::move(refresh)) {}

bool AccountSecurityScreenState::needsSignInConfirmation(const AccountActionResult& result) {
    // Either sign is enough: the exact code after trimming, or the phrase in the message in any
    // letter case. A result with an empty code and "Fresh session needed" therefore matches.
    return result.code.trimmed() == QLatin1String("fresh_session_required") ||
           result.message.toLower().contains(QLatin1String("fresh session"));
}

void AccountSecurityScreenState::showSnackMessage(const QString& text) {
    if (m_host.mounted()) m_host.showSnack(text, ui::SnackDurations::failure);
}

void AccountSecurityScreenState::confirmationLost() {
    // The controller is told as well as the user, because ensureSignInConfirmed relies on its
    // answer before the next change.
    m_controller.expireConfirmation();
    showSnackMessage(AppLocalizations::current().signInConfirmAgain());
}

void AccountSecurityScreenState::showActionError(std::exception_ptr failure) {
    m_host.hapticTap();
    try {
        // Rethrowing lets the catch clauses sort the failure by type. A missing confirmation gets
        // its own handling, and everything else becomes a text from describeAccountActionError.
        std::rethrow_exception(failure);
    } catch (const SignInConfirmationRequired&) {
        confirmationLost();
    } catch (...) {
        showSnackMessage(describeAccountActionError(std::current_exception()));
    }
}

bool AccountSecurityScreenState::reportResultFailure(const AccountActionResult& result) {
    if (result.success) return false;
    m_host.hapticTap();
    // Tested before the message is read, so the user sees the request to confirm again and not the
    // backend's wording.
    if (needsSignInConfirmation(result)) {
        confirmationLost();
        return true;
    }
    const QString message = result.message.trimmed();
    showSnackMessage(message.isEmpty() ? AppLocalizations::current().accountActionNotCompleted()
                                       : message);
    return true;
}

QCoro::Task<bool> AccountSecurityScreenState::ensureSignInConfirmed() {
    // A confirmation that still holds skips the dialog, so several changes in a row need not ask
    // each time.
    if (m_controller.isSignInConfirmed()) co_return true;
    QPointer<AccountSecurityScreenState> self(this);
    ui::RouteRequest request;
    request.name = account_routes::kConfirmSignIn;
    request.kind = ui::RouteKind::dialog;
    request.dismissible = false;
    const QVariant answer = co_await m_host.openRoute(std::move(request));
    // self comes first: m_host is reached through this object, which may have gone while the
    // dialog was open.
    if (!self || !m_host.mounted()) co_return false;
    // An invalid QVariant converts to false, so a dialog closed without an answer counts as not
    // confirmed.
    if (answer.toBool()) {
        m_controller.markConfirmed();
        showSnackMessage(AppLocalizations::current().signInConfirmedForChanges());
        co_return true;
    }
    m_host.hapticTap();
    showSnackMessage(AppLocalizations::current().signInConfirmAgain());
    co_return false;
}

QCoro::Task<void> AccountSecurityScreenState::guarded(bool AccountSecurityScreenState::*flag,
                                                      std::function<QCoro::Task<void>()> action) {
    // Each flow passes its own flag. A second click on the same action ends here, while another
    // action may still run beside it.
    if (this->*flag) co_return;
    QPointer<AccountSecurityScreenState> self(this);
    this->*flag = true;
    emit changed();
    try {
        // The lambda's coroutine reads its captures from the closure, not from its own frame.
        // action is a by-value parameter, so it lives in this frame until the awaited run has
        // ended.
        auto run = action();
        co_await std::move(run);
    } catch (...) {
        if (self && m_host.mounted()) showActionError(std::current_exception());
    }
    if (!self || !m_host.mounted()) co_return;
    // Reached after success and failure alike, since the catch above does not rethrow. Without
    // this the action would stay blocked.
    this->*flag = false;
    emit changed();
}

QCoro::Task<void> AccountSecurityScreenState::saveLoginPassword() {
    auto run = guarded(&AccountSecurityScreenState::m_savingLogin, [this]() -> QCoro::Task<void> {
        QPointer<AccountSecurityScreenState> self(this);
        if (!co_await ensureSignInConfirmed() || !self) co_return;
        const AccountActionResult result = co_await m_controller.setLoginPassword(login, password);
        // reportResultFailure stands last because it uses members and shows a message, which needs
        // a living object and a mounted host.
        if (!self || !m_host.mounted() || reportResultFailure(result)) co_return;
        // Cleared after a success alone, so a refused password stays in the field for another try.
        // The changed signal lets the sheet redraw the field empty.
        password.clear();
        emit changed();
        co_await m_refresh();
        if (!self || !m_host.mounted()) co_return;
        showSnackMessage(AppLocalizations::current().loginPasswordSaved());
    });
    co_await std::move(run);
}

QCoro::Task<void> AccountSecurityScreenState::sendEmailCode() {
    auto run = guarded(&AccountSecurityScreenState::m_sendingCode, [this]() -> QCoro::Task<void> {
        QPointer<AccountSecurityScreenState> self(this);
        if (!co_await ensureSignInConfirmed() || !self) co_return;
        const AccountActionResult result = co_await m_controller.requestEmailLinkCode(email);
        if (!self || !m_host.mounted() || reportResultFailure(result)) co_return;
        // Once set it stays set: a later resend that fails returns above and leaves the code field
        // in view.
        m_codeSent = true;
        emit changed();
        const QString message = result.message.trimmed();
        showSnackMessage(message.isEmpty() ? AppLocalizations::current().emailLinkCodeSent()
                                           : message);
    });
    co_await std::move(run);
}

QCoro::Task<void> AccountSecurityScreenState::confirmEmail() {
    auto run =
        guarded(&AccountSecurityScreenState::m_confirmingEmail, [this]() -> QCoro::Task<void> {
            QPointer<AccountSecurityScreenState> self(this);
            if (!co_await ensureSignInConfirmed() || !self) co_return;
            // The code goes before the address. Both are QString, so swapped arguments would still
            // compile.
            const AccountActionResult result = co_await m_controller.confirmEmailLink(code, email);
            if (!self || !m_host.mounted() || reportResultFailure(result)) co_return;
            co_await m_refresh();
            if (!self || !m_host.mounted()) co_return;
            const QString message = result.message.trimmed();
            showSnackMessage(message.isEmpty() ? AppLocalizations::current().emailLinkConfirmed()
                                               : message);
        });
    co_await std::move(run);
}

QCoro::Task<void> AccountSecurityScreenState::linkTelegram() {
    auto run =
        guarded(&AccountSecurityScreenState::m_linkingTelegram, [this]() -> QCoro::Task<void> {
            QPointer<AccountSecurityScreenState> self(this);
            if (!co_await ensureSignInConfirmed() || !self || !m_host.mounted()) co_return;
            ui::RouteRequest request;
            request.name = account_routes::kTelegramSignIn;
            const QVariant linked = co_await m_host.openRoute(std::move(request));
            // The account was already linked inside completeTelegramLink; the route's answer just
            // tells whether that happened. A page left early gives false and ends the flow without
            // a message.
            if (!self || !m_host.mounted() || !linked.toBool()) co_return;
            // Detached, so neither the message nor the end of the busy flag waits for the session.
            runDetached(m_session.refreshSession());
            showSnackMessage(AppLocalizations::current().telegramLinkedToAccount());
        });
    co_await std::move(run);
}

QCoro::Task<std::optional<QString>> AccountSecurityScreenState::completeTelegramLink(
    TelegramAuthChallenge challenge) {
    QPointer<AccountSecurityScreenState> self(this);
    // A lapsed confirmation throws here, before anything is sent.
    const AccountActionResult result = co_await m_controller.linkTelegram(std::move(challenge));
    // Localizations are reached statically, so a text can be returned even though the object is
    // gone.
    if (!self) co_return AppLocalizations::current().telegramLinkFailed();
    // No snack is shown here: the failure text goes back to the caller. This function also runs
    // outside guarded, so its exceptions reach the caller too.
    if (!result.success && needsSignInConfirmation(result)) m_controller.expireConfirmation();
    if (result.success) {
        co_await m_refresh();
        co_return std::nullopt;
    }
    const QString message = result.message.trimmed();
    co_return message.isEmpty() ? AppLocalizations::current().telegramLinkFailed() : message;
}

}  // namespace zavro
