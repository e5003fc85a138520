#pragma once

// What the sign-in screen needs of the session: its status, the restore that the screen starts,
// the sign-in operations with their last error and device-limit prompt, and the availability of
// the Apple and Google providers. The shell plugs the session controller in through an adapter.

#include "app/account/auth_gate_status.h"
#include "app/account/device_limit_prompt.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace zavro {

class SignInSessionPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AuthGateStatus status() const = 0;
    // The forced policy refresh, the stored session and the session's triggers.
    virtual QCoro::Task<void> restore() = 0;

    virtual std::optional<QString> lastError() const = 0;
    virtual std::optional<DeviceLimitPrompt> deviceLimitPrompt() const = 0;
    virtual bool ssoCancelled() const = 0;

    // Throws when the code could not be sent.
    virtual QCoro::Task<void> requestEmailCode(QString email) = 0;
    // Each answers true when the session ends authorized or without a subscription.
    virtual QCoro::Task<bool> signInWithEmailCode(QString code, QString email) = 0;
    virtual QCoro::Task<bool> registerWithEmailCode(QString code, QString email) = 0;
    virtual QCoro::Task<bool> signInWithLoginPassword(QString login, QString password) = 0;
    virtual QCoro::Task<bool> registerWithLoginPassword(std::optional<QString> code,
                                                        std::optional<QString> email, QString login,
                                                        QString password) = 0;
    virtual QCoro::Task<bool> signInWithSeedPhrase(QString phrase) = 0;
    virtual QCoro::Task<bool> registerWithSeedPhrase(QString phrase) = 0;
    virtual QCoro::Task<bool> signInWithApple() = 0;
    virtual QCoro::Task<bool> registerWithApple() = 0;
    virtual QCoro::Task<bool> signInWithGoogle() = 0;
    virtual QCoro::Task<bool> resolveDeviceLimit(QString removeDeviceId) = 0;

    virtual QCoro::Task<bool> appleAvailable() = 0;
    virtual QCoro::Task<bool> googleAvailable() = 0;

    // The Telegram sign-in page over this session; none: the route opens nothing.
    virtual QWidget* makeTelegramPage(bool registration) {
        (void)registration;
        return nullptr;
    }

signals:
    void statusChanged(zavro::AuthGateStatus status);
};

}  // namespace zavro
