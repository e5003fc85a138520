/*
 * Runs changes to the account's sign-in methods and keeps the state they lead to. A change first
 * passes the confirmation check, then goes through the api layer, where runAction folds a response
 * or an exception into one result type; a successful link or password change is then copied into
 * the state, and stateChanged is emitted. The state starts without a confirmation, so
 * markConfirmed has to come before the first change. Operations that write state after their wait
 * hold a QPointer, because the controller can be destroyed in the meantime.
 */
#include "app/account/account_security_controller.h"

#include "app/account/account_action_errors.h"
#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/error_classification.h"

#include <QPointer>

#include <functional>
#include <utility>

namespace zavro {

namespace {

// Works for any response with success(), error_code() and message(). The code is kept in both
// outcomes, while the message is replaced by a user text when the server refused.
template <class Response>
AccountActionResult resultOf(const Response& answer) {
    AccountActionResult result;
    result.success = answer.success();
    result.code = QString::fromStdString(answer.error_code());
    const QString message = QString::fromStdString(answer.message());
    result.message = result.success ? message : accountActionResponseText(result.code, message);
    return result;
}

// Takes the call as a function, so an exception thrown while the request is being created lands in
// the same handler as one thrown during the wait.
template <class Response>
QCoro::Task<AccountActionResult> runAction(std::function<QCoro::Task<Response>()> call) {
    std::exception_ptr failure;
    try {
        auto request = call();
        const Response answer = co_await std::move(request);
        co_return resultOf(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    AccountActionResult result;
    result.message = describeAccountActionError(failure);
    // A failure without an error key leaves the code empty, so an empty code is no sign of
    // success; callers have to test the success field.
    result.code = apiErrorKey(ApiFailure::of(failure)).value_or(QString());
    co_return result;
}

}  // namespace

// ---- api ----

QCoro::Task<AccountActionResult> AccountSecurityApi::setAccountLoginPassword(QString login,
                                                                             QString password) {
    UserManagerCalls* calls = &m_calls;
    // This function is no coroutine and its parameters end when it returns, so the lambda carries
    // its own copies of the strings into runAction. The other three calls do the same.
    return runAction<usermanager::SetAccountLoginPasswordResponse>(
        [calls, login, password] { return calls->setAccountLoginPassword(login, password); });
}

QCoro::Task<AccountActionResult> AccountSecurityApi::requestAccountEmailLinkCode(QString email) {
    UserManagerCalls* calls = &m_calls;
    return runAction<usermanager::RequestAccountEmailLinkCodeResponse>(
        [calls, email] { return calls->requestAccountEmailLinkCode(email); });
}

QCoro::Task<AccountActionResult> AccountSecurityApi::confirmAccountEmailLink(QString email,
                                                                             QString code) {
    UserManagerCalls* calls = &m_calls;
    return runAction<usermanager::ConfirmAccountEmailLinkResponse>(
        [calls, email, code] { return calls->confirmAccountEmailLink(email, code); });
}

QCoro::Task<AccountActionResult> AccountSecurityApi::linkTelegramAccount(QString challengeId,
                                                                         QString challengeSecret) {
    UserManagerCalls* calls = &m_calls;
    return runAction<usermanager::LinkTelegramAccountResponse>(
        [calls, challengeId, challengeSecret] {
            return calls->linkTelegramAccount(challengeId, challengeSecret);
        });
}

// ---- controller ----

AccountSecurityController::AccountSecurityController(SessionController& session, QObject* parent)
    : QObject(parent),
      m_clock(&session.clock()),
      m_api(session.userManagerApi()),
      m_state(AccountSecurityState::fromSession(session)) {}

bool AccountSecurityController::isSignInConfirmed() const {
    return m_state.isSignInConfirmed(m_clock->now());
}

// Emits without comparing, so listeners can be notified of a state equal to the one before.
void AccountSecurityController::setState(AccountSecurityState state) {
    m_state = std::move(state);
    emit stateChanged();
}

void AccountSecurityController::syncFromSession(const SessionController& session) {
    const AccountSecurityState fresh = AccountSecurityState::fromSession(session);
    AccountSecurityState next = m_state;
    // A merge, not a replacement: flags are or-ed and texts are overwritten only when the session
    // has one. If the e-mail was linked here and the session's profile does not show it yet, the
    // linked address stays. The confirmation survives because the copy starts from m_state.
    next.telegramLinked = fresh.telegramLinked || m_state.telegramLinked;
    if (fresh.email) next.email = fresh.email;
    if (fresh.login) next.login = fresh.login;
    next.passwordConfigured = fresh.passwordConfigured || m_state.passwordConfigured;
    setState(std::move(next));
}

void AccountSecurityController::requireConfirmation() const {
    if (!isSignInConfirmed()) throw SignInConfirmationRequired();
}

void AccountSecurityController::markConfirmed() {
    AccountSecurityChanges changes;
    changes.confirmedAt = m_clock->now();
    setState(m_state.copyWith(changes));
}

void AccountSecurityController::expireConfirmation() {
    AccountSecurityChanges changes;
    // An unset confirmedAt means "keep" to copyWith, so dropping the confirmation needs this
    // separate flag.
    changes.clearConfirmation = true;
    setState(m_state.copyWith(changes));
}

QCoro::Task<AccountActionResult> AccountSecurityController::setLoginPassword(QString login,
                                                                             QString password) {
    // Inside a coroutine the exception does not leave the call itself: it is stored in the task
    // and rethrown when the caller awaits it. It is not turned into an AccountActionResult.
    requireConfirmation();
    const QString trimmed = login.trimmed();
    QPointer<AccountSecurityController> self(this);
    auto call = m_api.setAccountLoginPassword(trimmed, password);
    AccountActionResult result = co_await std::move(call);
    // After the wait no member may be touched unless self is still set; the result is returned
    // either way. The copy is made from m_state as it is now, so changes that arrived during the
    // wait are kept.
    if (self && result.success) {
        AccountSecurityChanges changes;
        changes.login = trimmed;
        changes.passwordConfigured = true;
        setState(m_state.copyWith(changes));
    }
    co_return result;
}

QCoro::Task<AccountActionResult> AccountSecurityController::requestEmailLinkCode(QString email) {
    requireConfirmation();
    // Brings the address into the same form as confirmEmailLink does, so both steps name the same
    // address. No state changes yet: requesting a code links nothing.
    auto call = m_api.requestAccountEmailLinkCode(email.trimmed().toLower());
    co_return co_await std::move(call);
}

QCoro::Task<AccountActionResult> AccountSecurityController::confirmEmailLink(QString code,
                                                                             QString email) {
    // The window is tested again, apart from the test when the code was requested. Confirmed at
    // 12:00, a code can be requested at 12:09, but entering it at 12:11 throws.
    requireConfirmation();
    const QString address = email.trimmed().toLower();
    QPointer<AccountSecurityController> self(this);
    auto call = m_api.confirmAccountEmailLink(address, code.trimmed());
    AccountActionResult result = co_await std::move(call);
    if (self && result.success) {
        AccountSecurityChanges changes;
        changes.email = address;
        setState(m_state.copyWith(changes));
    }
    co_return result;
}

QCoro::Task<AccountActionResult> AccountSecurityController::linkTelegram(
    TelegramAuthChallenge challenge) {
    requireConfirmation();
    QPointer<AccountSecurityController> self(this);
    auto call = m_api.linkTelegramAccount(challenge.challengeId, challenge.challengeSecret);
    AccountActionResult result = co_await std::move(call);
    if (self && result.success) {
        AccountSecurityChanges changes;
        changes.telegramLinked = true;
        setState(m_state.copyWith(changes));
    }
    co_return result;
}

}  // namespace zavro
