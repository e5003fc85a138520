#pragma once

// The account security sheet of the profile without its widgets: adding a login and password,
// an e-mail address and Telegram, each behind a sign-in confirmation of the last ten minutes.

#include "app/account/account_security_controller.h"
#include "app/core/ui/screen_host.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace zavro {

class SessionController;

class AccountSecurityScreenState : public QObject {
    Q_OBJECT
public:
    // The profile's refresh, run with force after a change.
    using Refresh = std::function<QCoro::Task<void>()>;

    AccountSecurityScreenState(AccountSecurityController& controller, SessionController& session,
                               ui::ScreenHost& host, Refresh refresh, QObject* parent = nullptr);

    // The backend wants a new confirmation.
    static bool needsSignInConfirmation(const AccountActionResult& result);

    QCoro::Task<bool> ensureSignInConfirmed();
    QCoro::Task<void> saveLoginPassword();
    QCoro::Task<void> sendEmailCode();
    QCoro::Task<void> confirmEmail();
    QCoro::Task<void> linkTelegram();
    // The Telegram screen's completion for a confirmed challenge: none when linked, else the
    // text it shows. A change outside the confirmation window throws SignInConfirmationRequired.
    QCoro::Task<std::optional<QString>> completeTelegramLink(TelegramAuthChallenge challenge);

    void showActionError(std::exception_ptr failure);
    // False for a success; else shows why and answers true.
    bool reportResultFailure(const AccountActionResult& result);

    // Text fields, written by the sheet as the user types.
    QString login;
    QString password;
    QString email;
    QString code;

    bool codeSent() const { return m_codeSent; }
    bool savingLogin() const { return m_savingLogin; }
    bool sendingCode() const { return m_sendingCode; }
    bool confirmingEmail() const { return m_confirmingEmail; }
    bool linkingTelegram() const { return m_linkingTelegram; }
    AccountSecurityController& controller() { return m_controller; }

signals:
    void changed();

private:
    // Runs `action` under `flag`, which stays set until it ends; nothing while it is set.
    QCoro::Task<void> guarded(bool AccountSecurityScreenState::*flag,
                              std::function<QCoro::Task<void>()> action);
    void showSnackMessage(const QString& text);
    void confirmationLost();

    AccountSecurityController& m_controller;
    SessionController& m_session;
    ui::ScreenHost& m_host;
    Refresh m_refresh;
    bool m_codeSent = false;
    bool m_savingLogin = false;
    bool m_sendingCode = false;
    bool m_confirmingEmail = false;
    bool m_linkingTelegram = false;
};

}  // namespace zavro
