#pragma once

// Adding sign-in methods to the account: a login with a password, a confirmed e-mail address
// and a linked Telegram account. Every change needs a sign-in confirmation of the last ten
// minutes; the window is tested when an operation starts.

#include "app/account/account_security_state.h"
#include "app/account/telegram_auth_challenge.h"
#include "app/api/user_manager_calls.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

namespace zavro {

class Clock;
class SessionController;

struct AccountActionResult {
    bool success = false;
    // The server's message on success, else a user text.
    QString message;
    // The server's errorCode, or the error key of a failed call, else empty.
    QString code;
};

// An account change attempted outside the confirmation window.
class SignInConfirmationRequired : public std::exception {
public:
    const char* what() const noexcept override { return "sign-in confirmation required"; }
};

// The four account-changing calls; none of them throws: a failed call becomes a failed result.
class AccountSecurityApi {
public:
    explicit AccountSecurityApi(UserManagerApi& api = UserManagerApi::instance()) : m_calls(api) {}

    QCoro::Task<AccountActionResult> setAccountLoginPassword(QString login, QString password);
    QCoro::Task<AccountActionResult> requestAccountEmailLinkCode(QString email);
    QCoro::Task<AccountActionResult> confirmAccountEmailLink(QString email, QString code);
    QCoro::Task<AccountActionResult> linkTelegramAccount(QString challengeId,
                                                         QString challengeSecret);

private:
    UserManagerCalls m_calls;
};

class AccountSecurityController : public QObject {
    Q_OBJECT
public:
    // Starts from the session's state, unconfirmed; calls go through the session's client.
    explicit AccountSecurityController(SessionController& session, QObject* parent = nullptr);

    const AccountSecurityState& state() const { return m_state; }
    bool isSignInConfirmed() const;

    // Takes what the session knows now; never forgets a known value or the confirmation.
    void syncFromSession(const SessionController& session);
    // Throws SignInConfirmationRequired outside the window.
    void requireConfirmation() const;
    void markConfirmed();
    void expireConfirmation();

    QCoro::Task<AccountActionResult> setLoginPassword(QString login, QString password);
    QCoro::Task<AccountActionResult> requestEmailLinkCode(QString email);
    QCoro::Task<AccountActionResult> confirmEmailLink(QString code, QString email);
    QCoro::Task<AccountActionResult> linkTelegram(TelegramAuthChallenge challenge);

signals:
    void stateChanged();

private:
    void setState(AccountSecurityState state);

    const Clock* m_clock;
    AccountSecurityApi m_api;
    AccountSecurityState m_state;
};

}  // namespace zavro
