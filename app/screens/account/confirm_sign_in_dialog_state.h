#pragma once

// The sign-in confirmation before account changes, without its widgets: which method the user
// proves the identity with, and the handlers of the dialog. It also hosts the recovery backup
// import (busy flag, error line, phrase field, the password question).

#include "app/account/account_security_state.h"
#include "app/core/recovery_backup_codec.h"
#include "app/core/ui/screen_host.h"
#include "app/screens/account/telegram_sign_in_screen_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zavro {

class SessionController;

enum class AccountSecurityReauthMethod {
    email,
    password,
    telegram,
    apple,
    google,
    seedPhrase,
    unavailable
};

class ConfirmSignInDialogState : public QObject {
    Q_OBJECT
public:
    // Route names the dialog opens through its host.
    static inline const QString kTelegramSignInRoute = QStringLiteral("telegram_sign_in");
    static inline const QString kBackupPasswordRoute = QStringLiteral("backup_password");

    ConfirmSignInDialogState(AccountSecurityState account, SessionController& session,
                             ui::ScreenHost& host, QObject* parent = nullptr);

    AccountSecurityReauthMethod reauthMethod() const;
    std::optional<QString> emailForCode() const;

    QCoro::Task<void> requestEmailCode();
    QCoro::Task<void> confirm();
    QCoro::Task<void> confirmWithTelegram();
    // What the Telegram page runs with the confirmed challenge: the confirmation, then none or
    // the error text.
    TelegramCompletion telegramCompletion();
    void pasteSeedPhrase();

    // Backup import hooks: the flow sets busy and the error line and fills the phrase.
    void setBusy(bool busy);
    void setErrorText(std::optional<QString> text);
    void setPhrase(QString phrase);
    // Asks for the backup's password; none when the user closed the question.
    QCoro::Task<std::optional<QString>> askBackupPassword();
    // Opens an encrypted backup into the phrase field; failures go to the error line.
    QCoro::Task<void> importRecoveryBackup();

    // Reads the backup file (its dialogs included).
    RecoveryBackupCodec backupCodec;

    // Text fields, written by the dialog as the user types.
    QString code;
    QString login;
    QString password;
    QString phrase;

    bool sendingCode() const { return m_sendingCode; }
    bool codeSent() const { return m_codeSent; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const AccountSecurityState& account() const { return m_account; }

signals:
    void changed();

private:
    QString lastErrorOrConfirmFailed() const;

    AccountSecurityState m_account;
    SessionController& m_session;
    ui::ScreenHost& m_host;
    bool m_sendingCode = false;
    bool m_codeSent = false;
    bool m_busy = false;
    std::optional<QString> m_errorText;
};

}  // namespace zavro
