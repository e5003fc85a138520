/*
 * Gives the sign-in screens one port onto the session. Sign-in, registration and state queries go
 * to the session controller, while restoring and change notices go through the shared status port.
 * The asynchronous calls mostly hand back the controller's own task, so its result reaches the
 * screen unchanged.
 */
#include "app/shell/sign_in_session_adapter.h"

#include "app/account/session_controller.h"
#include "app/screens/account/telegram_sign_in_page.h"

namespace zavro::shell {

SignInSessionAdapter::SignInSessionAdapter(SessionController& session, SessionStatusPort& status,
                                           QObject* parent)
    : SignInSessionPort(parent), m_session(&session), m_status(&status) {
    // Forwards signal to signal, so listeners here hear of a change when the status port announces
    // it, not directly from the controller.
    connect(&status, &SessionStatusPort::statusChanged, this, &SignInSessionPort::statusChanged);
}

AuthGateStatus SignInSessionAdapter::status() const { return m_session->status(); }

// Goes through the status port rather than the controller, so a restore takes the same path as one
// started elsewhere through that port. Without a port it finishes at once.
QCoro::Task<void> SignInSessionAdapter::restore() {
    if (m_status) co_await m_status->restore();
}

std::optional<QString> SignInSessionAdapter::lastError() const { return m_session->lastError(); }

std::optional<DeviceLimitPrompt> SignInSessionAdapter::deviceLimitPrompt() const {
    return m_session->deviceLimitPrompt();
}

bool SignInSessionAdapter::ssoCancelled() const { return m_session->ssoCancelled(); }

QCoro::Task<void> SignInSessionAdapter::requestEmailCode(QString email) {
    return m_session->requestEmailCode(std::move(email));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithEmailCode(QString code, QString email) {
    return m_session->signInWithEmailCode(std::move(code), std::move(email));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithEmailCode(QString code, QString email) {
    return m_session->registerWithEmailCode(std::move(code), std::move(email));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithLoginPassword(QString login, QString password) {
    return m_session->signInWithLoginPassword(std::move(login), std::move(password));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithLoginPassword(std::optional<QString> code,
                                                                  std::optional<QString> email,
                                                                  QString login, QString password) {
    // The controller sends e-mail and code only when they are not empty.
    return m_session->registerWithLoginPassword(code.value_or(QString()), email.value_or(QString()),
                                                std::move(login), std::move(password));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithSeedPhrase(QString phrase) {
    return m_session->signInWithSeedPhrase(std::move(phrase));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithSeedPhrase(QString phrase) {
    return m_session->registerWithSeedPhrase(std::move(phrase));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithApple() { return m_session->signInWithApple(); }
QCoro::Task<bool> SignInSessionAdapter::registerWithApple() {
    return m_session->registerWithApple();
}
QCoro::Task<bool> SignInSessionAdapter::signInWithGoogle() { return m_session->signInWithGoogle(); }
// Availability is asked of the provider itself, so a screen can check it without starting a
// sign-in.
QCoro::Task<bool> SignInSessionAdapter::appleAvailable() {
    return m_session->appleProvider().isAvailable();
}
QCoro::Task<bool> SignInSessionAdapter::googleAvailable() {
    return m_session->googleProvider().isAvailable();
}

// The page is created without a parent, so the caller has to place it in a layout or delete it.
// `registration` is passed on to the page, which works on the same session as this adapter.
QWidget* SignInSessionAdapter::makeTelegramPage(bool registration) {
    TelegramSignInDependencies deps;
    deps.session = m_session;
    deps.registration = registration;
    return new TelegramSignInPage(std::move(deps));
}

QCoro::Task<bool> SignInSessionAdapter::resolveDeviceLimit(QString removeDeviceId) {
    return m_session->resolveDeviceLimit(std::move(removeDeviceId));
}

}  // namespace zavro::shell
