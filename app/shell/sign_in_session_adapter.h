/*
 * Joins two borrowed objects, the session controller and the status port, behind the one session
 * interface the sign-in screen works with. Operations that may have to wait are QCoro tasks, while
 * the plain getters answer at once from the current state.
 */
#pragma once

// The session controller as the sign-in screen's session. Status and restore come through the
// root's session port (which hosts the session's triggers); the sign-in operations are the
// controller's own.

#include "app/screens/account/sign_in_session_port.h"
#include "app/shell/neighbour_ports.h"

#include <QPointer>

namespace zavro {

class SessionController;

namespace shell {

class SignInSessionAdapter : public SignInSessionPort {
    Q_OBJECT
public:
    SignInSessionAdapter(SessionController& session, SessionStatusPort& status,
                         QObject* parent = nullptr);

    AuthGateStatus status() const override;
    QCoro::Task<void> restore() override;
    std::optional<QString> lastError() const override;
    std::optional<DeviceLimitPrompt> deviceLimitPrompt() const override;
    bool ssoCancelled() const override;

    // Text arguments come by value here and below: a coroutine then keeps its own copies in its
    // frame, where a reference could dangle after the caller's string is gone.
    QCoro::Task<void> requestEmailCode(QString email) override;
    QCoro::Task<bool> signInWithEmailCode(QString code, QString email) override;
    QCoro::Task<bool> registerWithEmailCode(QString code, QString email) override;
    QCoro::Task<bool> signInWithLoginPassword(QString login, QString password) override;
    QCoro::Task<bool> registerWithLoginPassword(std::optional<QString> code,
                                                std::optional<QString> email, QString login,
                                                QString password) override;
    QCoro::Task<bool> signInWithSeedPhrase(QString phrase) override;
    QCoro::Task<bool> registerWithSeedPhrase(QString phrase) override;
    QCoro::Task<bool> signInWithApple() override;
    QCoro::Task<bool> registerWithApple() override;
    QCoro::Task<bool> signInWithGoogle() override;
    QCoro::Task<bool> resolveDeviceLimit(QString removeDeviceId) override;
    QCoro::Task<bool> appleAvailable() override;
    QCoro::Task<bool> googleAvailable() override;
    QWidget* makeTelegramPage(bool registration) override;

private:
    // A plain pointer is not cleared for us: the controller has to outlive the adapter and the
    // tasks started through it.
    SessionController* m_session;
    // Turns null when the port is destroyed, so it needs a null test before use.
    QPointer<SessionStatusPort> m_status;
};

}  // namespace shell
}  // namespace zavro
