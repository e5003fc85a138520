#include "app/shell/sign_in_session_adapter.h"

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/error_texts.h"
#include "app/api/user_manager_calls.h"
#include "app/core/settings_store.h"

namespace zavro::shell {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

usermanager::AuthenticateRequest request(usermanager::ProtoAuthMethod method) {
    usermanager::AuthenticateRequest out;
    out.set_method(method);
    return out;
}

}  // namespace

SignInSessionAdapter::SignInSessionAdapter(SessionController& session, SessionStatusPort& status,
                                           QObject* parent)
    : SignInSessionPort(parent), m_session(&session), m_status(&status) {
    connect(&status, &SessionStatusPort::statusChanged, this, &SignInSessionPort::statusChanged);
}

AuthGateStatus SignInSessionAdapter::status() const { return m_session->status(); }

QCoro::Task<void> SignInSessionAdapter::restore() {
    if (m_status) co_await m_status->restore();
}

std::optional<QString> SignInSessionAdapter::lastError() const { return m_session->lastError(); }

std::optional<DeviceLimitPrompt> SignInSessionAdapter::deviceLimitPrompt() const {
    return m_session->deviceLimitPrompt();
}

bool SignInSessionAdapter::ssoCancelled() const { return m_session->ssoCancelled(); }

QCoro::Task<void> SignInSessionAdapter::requestEmailCode(QString email) {
    SessionController* session = m_session;
    session->setLastError(std::nullopt);
    UserManagerCalls calls(session->userManagerApi());
    usermanager::RequestEmailCodeResponse response;
    try {
        response = co_await calls.requestEmailCode(email);
    } catch (...) {
        session->setLastError(signInErrorText(std::current_exception()));
        throw;
    }
    if (response.success()) co_return;
    const QString text = signInResponseErrorText(QString::fromStdString(response.error_code()),
                                                 QString::fromStdString(response.message()));
    session->setLastError(text);
    throw std::runtime_error(text.toStdString());
}

QCoro::Task<bool> SignInSessionAdapter::authenticate(QString authMethod, QString identityLabel,
                                                     usermanager::AuthenticateRequest req) {
    SessionController* session = m_session;
    const quint64 generation = session->startNewGeneration();
    session->billing().reset();
    session->setStatus(AuthGateStatus::loading);
    session->setLastError(std::nullopt);
    session->setSsoCancelled(false);
    try {
        UserManagerCalls calls(session->userManagerApi());
        auto response = co_await calls.authenticate(std::move(req));
        if (session->generation() != generation) co_return false;
        co_return co_await applySignIn(authMethod, identityLabel, std::move(response));
    } catch (...) {
        session->setLastError(signInErrorText(std::current_exception()));
        session->setStatus(AuthGateStatus::unauthenticated);
        co_return false;
    }
}

QCoro::Task<bool> SignInSessionAdapter::applySignIn(QString authMethod, QString identityLabel,
                                                    usermanager::AuthenticateResponse response) {
    SessionController* session = m_session;
    if (response.success() && !response.access_token().empty()) {
        session->setDeviceLimitPrompt(std::nullopt);
        if (response.has_device_limit_state())
            session->setDeviceLimitState(response.device_limit_state());
        const QString label = session->identityLabelFor(identityLabel, response);
        session->setIdentityLabel(label);
        session->setAuthMethod(authMethod);
        co_await AuthIdentityStore::saveIdentity(label);
        co_await AuthIdentityStore::saveMethod(authMethod);
        co_await session->refreshSession();
        const auto status = session->status();
        co_return status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
    }
    const QString code = QString::fromStdString(response.error_code());
    const QString message = QString::fromStdString(response.message());
    const QString ticket = QString::fromStdString(response.device_limit_ticket()).trimmed();
    if (code == QLatin1String("device_limit_exceeded") && !ticket.isEmpty() &&
        response.has_device_limit_state()) {
        session->setDeviceLimitState(response.device_limit_state());
        DeviceLimitPrompt prompt;
        prompt.deviceLimitTicket = QString::fromStdString(response.device_limit_ticket());
        prompt.deviceLimitState = response.device_limit_state();
        prompt.authMethod = authMethod;
        prompt.identityLabel = identityLabel;
        session->setDeviceLimitPrompt(prompt);
    }
    session->setLastError(signInResponseErrorText(code, message));
    session->setStatus(AuthGateStatus::unauthenticated);
    co_return false;
}

QCoro::Task<bool> SignInSessionAdapter::signInWithEmailCode(QString code, QString email) {
    auto req = request(usermanager::AUTH_METHOD_EMAIL_CODE);
    req.set_email(utf8(email));
    req.set_code(utf8(code));
    return authenticate(QStringLiteral("email_otp"), email, std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithEmailCode(QString code, QString email) {
    auto req = request(usermanager::AUTH_METHOD_EMAIL_CODE);
    req.set_email(utf8(email));
    req.set_code(utf8(code));
    return authenticate(QStringLiteral("register_email_otp"), email, std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithLoginPassword(QString login, QString password) {
    auto req = request(usermanager::AUTH_METHOD_LOGIN_PASSWORD);
    req.set_login(utf8(login));
    req.set_password(utf8(password));
    return authenticate(QStringLiteral("login_password"), login, std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithLoginPassword(std::optional<QString> code,
                                                                  std::optional<QString> email,
                                                                  QString login, QString password) {
    auto req = request(usermanager::AUTH_METHOD_LOGIN_PASSWORD);
    req.set_login(utf8(login));
    req.set_password(utf8(password));
    if (email) req.set_email(utf8(*email));
    if (code) req.set_code(utf8(*code));
    return authenticate(QStringLiteral("register_login_password"), login, std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithSeedPhrase(QString phrase) {
    auto req = request(usermanager::AUTH_METHOD_SEED_PHRASE);
    req.set_seed_phrase(utf8(phrase));
    return authenticate(QStringLiteral("seed_phrase"), QStringLiteral("seed_phrase"),
                        std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::registerWithSeedPhrase(QString phrase) {
    auto req = request(usermanager::AUTH_METHOD_SEED_PHRASE);
    req.set_seed_phrase(utf8(phrase));
    return authenticate(QStringLiteral("register_seed_phrase"), QStringLiteral("seed_phrase"),
                        std::move(req));
}

QCoro::Task<bool> SignInSessionAdapter::signInWithApple() { co_return false; }
QCoro::Task<bool> SignInSessionAdapter::registerWithApple() { co_return false; }
QCoro::Task<bool> SignInSessionAdapter::signInWithGoogle() { co_return false; }
QCoro::Task<bool> SignInSessionAdapter::appleAvailable() { co_return false; }
QCoro::Task<bool> SignInSessionAdapter::googleAvailable() { co_return false; }

QCoro::Task<bool> SignInSessionAdapter::resolveDeviceLimit(QString removeDeviceId) {
    SessionController* session = m_session;
    const auto prompt = session->deviceLimitPrompt();
    if (!prompt) co_return false;
    session->setLastError(std::nullopt);
    try {
        UserManagerCalls calls(session->userManagerApi());
        auto response =
            co_await calls.resolveDeviceLimit(prompt->deviceLimitTicket, removeDeviceId);
        if (response.has_device_limit_state())
            session->setDeviceLimitState(response.device_limit_state());
        co_return co_await applySignIn(prompt->authMethod, prompt->identityLabel,
                                       std::move(response));
    } catch (...) {
        session->setLastError(signInErrorText(std::current_exception()));
        co_return false;
    }
}

}  // namespace zavro::shell
