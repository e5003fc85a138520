// The sign-in road of the session: the form methods, the answer of a sign-in or a confirmation,
// the device-limit prompt and the e-mail code.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/error_texts.h"
#include "app/core/analytics_service.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/settings_store.h"

#include <QPointer>

#include <exception>
#include <utility>

namespace zavro {

namespace {

std::string text(const QString& value) { return value.toStdString(); }
QString text(const std::string& value) { return QString::fromStdString(value); }

// An account without a subscription counts as signed in too: it has a valid identity and merely
// lacks a plan.
bool isSignedInStatus(AuthGateStatus status) {
    return status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
}

usermanager::AuthenticateRequest emailCodeRequest(const QString& code, const QString& email) {
    usermanager::AuthenticateRequest request;
    request.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    request.set_email(text(email));
    request.set_code(text(code));
    return request;
}

usermanager::AuthenticateRequest loginPasswordRequest(const QString& login,
                                                      const QString& password) {
    usermanager::AuthenticateRequest request;
    request.set_method(usermanager::AUTH_METHOD_LOGIN_PASSWORD);
    request.set_login(text(login));
    request.set_password(text(password));
    return request;
}

usermanager::AuthenticateRequest seedPhraseRequest(const QString& phrase) {
    usermanager::AuthenticateRequest request;
    request.set_method(usermanager::AUTH_METHOD_SEED_PHRASE);
    request.set_seed_phrase(text(phrase));
    return request;
}

// Used as the identity label for seed phrases, because the label is written to the identity store
// and the phrase itself must not take that path.
const QString kSeedPhraseLabel = QStringLiteral("seed_phrase");

}  // namespace

// Makes the test that decides whether the tokens of an answer may be kept. It holds a weak
// pointer, so it can be called after the controller is gone and then refuses. A guard made in
// generation 7 also refuses once a new sign-in has moved the counter to 8.
TokenGuard SessionController::generationGuard(quint64 generation) {
    QPointer<SessionController> self(this);
    return [self, generation](const usermanager::AuthenticateResponse&) {
        return self && self->m_generation == generation;
    };
}

// Adds an owner check to the generation test: a confirmation runs inside an existing session, and
// tokens of another account would silently switch the user.
TokenGuard SessionController::confirmationGuard(quint64 generation) {
    QPointer<SessionController> self(this);
    return [self, generation](const usermanager::AuthenticateResponse& answer) {
        return self && self->m_generation == generation && !self->isForeignAnswer(answer);
    };
}

TokenGuard SessionController::resolutionGuard(const DeviceLimitPrompt& prompt, quint64 generation) {
    // Resolving a device limit continues the request that hit it, so it inherits that request's
    // rule: a confirmation must match the current user, while a fresh sign-in may bring a
    // different one.
    return prompt.isConfirmation ? confirmationGuard(generation) : generationGuard(generation);
}

std::optional<QString> SessionController::sessionUserId() const {
    // The id cached by the API layer wins over the profile, and a blank cached id is treated as
    // absent. Trimming here and in answerUserId keeps stray spaces from making equal ids look
    // different.
    if (const auto& cached = m_api->userId(); cached && !cached->trimmed().isEmpty()) {
        return cached->trimmed();
    }
    if (m_profile && !m_profile->user_id().empty()) return text(m_profile->user_id()).trimmed();
    return std::nullopt;
}

std::optional<QString> SessionController::answerUserId(
    const usermanager::AuthenticateResponse& answer) {
    QString id = text(answer.user_id()).trimmed();
    // The dedicated field is preferred; the "user.id" attribute is read only when that field is
    // blank.
    if (id.isEmpty()) {
        const auto it = answer.attrs().find("user.id");
        if (it != answer.attrs().end()) id = text(it->second).trimmed();
    }
    if (id.isEmpty()) return std::nullopt;
    return id;
}

bool SessionController::isForeignAnswer(const usermanager::AuthenticateResponse& answer) const {
    // Only an answer that would replace the tokens needs an owner.
    if (!answer.success() || answer.access_token().empty()) return false;
    const std::optional<QString> session = sessionUserId();
    const std::optional<QString> answered = answerUserId(answer);
    // An unknown id on either side counts as foreign. With session "u1", an answer for "u1"
    // passes, while one for "u2" or one without an id is refused.
    return !session || !answered || *session != *answered;
}

SessionController::AuthCall SessionController::authenticateCall(
    usermanager::AuthenticateRequest request) {
    // The request is moved out on the call, which is why the lambda is mutable and must be called
    // once per instance. The guard arrives later because its generation is known only to runSignIn
    // or runConfirmation.
    return [this, request = std::move(request)](TokenGuard guard) mutable {
        return m_accountApi.authenticate(std::move(request), std::move(guard));
    };
}

QString SessionController::authenticateFailureText(std::exception_ptr failure) {
    return signInErrorText(failure);
}

QCoro::Task<bool> SessionController::authenticate(QString authMethod, QString identityLabel,
                                                  usermanager::AuthenticateRequest request) {
    return runSignIn(std::move(authMethod), std::move(identityLabel),
                     authenticateCall(std::move(request)), authenticateFailureText, true);
}

QCoro::Task<bool> SessionController::runSignIn(QString authMethod, QString identityLabel,
                                               AuthCall call, FailureText failureText,
                                               bool resetSsoCancelled) {
    // Raising the generation first invalidates the guards of earlier sign-ins and confirmations,
    // so their late answers fail the comparison. The value is copied to `g` because the member may
    // move on while this coroutine waits.
    const quint64 g = ++m_generation;
    m_billing->reset();
    setStatus(AuthGateStatus::loading);
    m_lastError.reset();
    if (resetSsoCancelled) m_ssoCancelled = false;
    QPointer<SessionController> self(this);
    std::exception_ptr failure;
    try {
        // Tokens of an answer that arrives after a logout or a newer sign-in are not kept.
        auto pending = call(generationGuard(g));
        usermanager::AuthenticateResponse response = co_await std::move(pending);
        if (!self || m_generation != g) co_return false;
        // Awaited inside the try block rather than returned as a task, so an exception thrown
        // while the answer is applied also reaches the failure handling below.
        co_return co_await applyChallengeSignIn(std::move(authMethod), std::move(identityLabel),
                                                std::move(response));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of a sign-in that a newer one overtook must not undo the newer one.
    if (!self || m_generation != g) co_return false;
    m_lastError = failureText(failure);
    setStatus(AuthGateStatus::unauthenticated);
    co_return false;
}

QCoro::Task<bool> SessionController::signInWithEmailCode(QString code, QString email) {
    // The label is a separate copy because argument evaluation order is unspecified: moving
    // `email` itself could empty it before emailCodeRequest reads it.
    QString label = email;
    return authenticate(QStringLiteral("email_otp"), std::move(label),
                        emailCodeRequest(code, email));
}

QCoro::Task<bool> SessionController::registerWithEmailCode(QString code, QString email) {
    QString label = email;
    return authenticate(QStringLiteral("register_email_otp"), std::move(label),
                        emailCodeRequest(code, email));
}

QCoro::Task<bool> SessionController::signInWithLoginPassword(QString login, QString password) {
    QString label = login;
    return authenticate(QStringLiteral("login_password"), std::move(label),
                        loginPasswordRequest(login, password));
}

QCoro::Task<bool> SessionController::registerWithLoginPassword(QString code, QString email,
                                                               QString login, QString password) {
    // The request is built before `login` is moved into the label. Email and code are set only
    // when given, so an empty form field stays unset in the request.
    usermanager::AuthenticateRequest request = loginPasswordRequest(login, password);
    if (!email.isEmpty()) request.set_email(text(email));
    if (!code.isEmpty()) request.set_code(text(code));
    return authenticate(QStringLiteral("register_login_password"), std::move(login),
                        std::move(request));
}

QCoro::Task<bool> SessionController::signInWithSeedPhrase(QString phrase) {
    return authenticate(QStringLiteral("seed_phrase"), kSeedPhraseLabel, seedPhraseRequest(phrase));
}

QCoro::Task<bool> SessionController::registerWithSeedPhrase(QString phrase) {
    // Registration sends the same request as a sign-in with this phrase; only the method name
    // differs, and that name goes into the identity store and the analytics event.
    return authenticate(QStringLiteral("register_seed_phrase"), kSeedPhraseLabel,
                        seedPhraseRequest(phrase));
}

QCoro::Task<bool> SessionController::applyAnswer(QString authMethod, QString identityLabel,
                                                 AuthGateStatus statusToRestore,
                                                 bool isConfirmation,
                                                 usermanager::AuthenticateResponse response) {
    // Success without an access token is handled as a refusal, since there would be no session to
    // refresh.
    if (response.success() && !response.access_token().empty()) {
        // The prompt goes away before the first wait, so a resolved device limit is not offered
        // again while the session loads.
        setDeviceLimitPrompt(std::nullopt);
        if (response.has_device_limit_state()) setDeviceLimitState(response.device_limit_state());
        const QString label = identityLabelFor(identityLabel, response);
        m_identityLabel = label;
        m_authMethod = authMethod;
        QPointer<SessionController> self(this);
        // Identity and method are stored before the refresh. The controller may be destroyed
        // during these waits or the refresh, hence the tests of `self` before members are touched
        // again.
        co_await AuthIdentityStore::saveIdentity(label);
        co_await AuthIdentityStore::saveMethod(authMethod);
        if (!self) co_return false;
        co_await refreshSession();
        if (!self) co_return false;
        // The result comes from the status that the refresh settled on, not from the answer:
        // accepted tokens followed by a refresh that ends unauthenticated still give false.
        const bool signedIn = isSignedInStatus(m_status);
        // A confirmation belongs to a user who is already signed in, so it is not counted as a
        // login. The method "email_otp" is logged as "login_email_otp".
        if (signedIn && !isConfirmation) {
            runDetached(
                AnalyticsService::instance().logEvent(QStringLiteral("login_") + authMethod));
        }
        co_return signedIn;
    }
    // captureDeviceLimit sets its own error text when it recognises the answer, so the general
    // text is needed only when it returns false.
    if (!captureDeviceLimit(authMethod, identityLabel, statusToRestore, isConfirmation, response)) {
        m_lastError =
            signInResponseErrorText(text(response.error_code()), text(response.message()));
    }
    // A refused sign-in goes back to unauthenticated, while a refused confirmation returns to the
    // status held before it, so a mistyped code does not end a running session.
    setStatus(statusToRestore);
    co_return false;
}

QCoro::Task<bool> SessionController::applyChallengeSignIn(
    QString authMethod, QString identityLabel, usermanager::AuthenticateResponse response) {
    return applyAnswer(std::move(authMethod), std::move(identityLabel),
                       AuthGateStatus::unauthenticated, false, std::move(response));
}

QCoro::Task<bool> SessionController::applyAuthenticateResponse(
    QString authMethod, QString identityLabel, AuthGateStatus statusToRestore,
    usermanager::AuthenticateResponse response) {
    return applyAnswer(std::move(authMethod), std::move(identityLabel), statusToRestore, true,
                       std::move(response));
}

bool SessionController::captureDeviceLimit(const QString& authMethod, const QString& identityLabel,
                                           AuthGateStatus statusToRestore, bool isConfirmation,
                                           const usermanager::AuthenticateResponse& response) {
    const QString ticket = text(response.device_limit_ticket()).trimmed();
    // The prompt needs the error code, a ticket to redeem and the device state to show; if one is
    // missing the answer is treated as a plain refusal. The trimmed ticket serves only for this
    // test, and the prompt keeps the ticket exactly as received.
    if (response.error_code() != "device_limit_exceeded" || ticket.isEmpty() ||
        !response.has_device_limit_state()) {
        return false;
    }
    setDeviceLimitState(response.device_limit_state());
    setDeviceLimitPrompt(DeviceLimitPrompt{text(response.device_limit_ticket()),
                                           response.device_limit_state(), authMethod, identityLabel,
                                           statusToRestore, isConfirmation});
    m_lastError = signInResponseErrorText(text(response.error_code()), text(response.message()));
    return true;
}

QCoro::Task<bool> SessionController::resolveDeviceLimit(QString removeDeviceId) {
    if (!m_deviceLimitPrompt) co_return false;
    // Works on a copy because a successful answer clears m_deviceLimitPrompt, while its method,
    // label and status are still needed across the waits.
    const DeviceLimitPrompt prompt = *m_deviceLimitPrompt;
    m_lastError.reset();
    // The generation is read, not raised: the resolution carries on the attempt that opened the
    // prompt, and a logout or new sign-in can still overtake it.
    const quint64 g = m_generation;
    QPointer<SessionController> self(this);
    std::exception_ptr failure;
    try {
        auto call = m_accountApi.resolveDeviceLimit(
            prompt.deviceLimitTicket, std::move(removeDeviceId), resolutionGuard(prompt, g));
        usermanager::AuthenticateResponse response = co_await std::move(call);
        // A logout or a new sign-in while the resolution ran: its answer is not applied.
        if (!self || m_generation != g) co_return false;
        if (response.has_device_limit_state()) setDeviceLimitState(response.device_limit_state());
        // The answer returns to the road it came from. A sign-in falls back to unauthenticated on
        // refusal; a confirmation is checked for its owner and falls back to the status saved in
        // the prompt.
        if (!prompt.isConfirmation) {
            co_return co_await applyChallengeSignIn(prompt.authMethod, prompt.identityLabel,
                                                    std::move(response));
        }
        co_return co_await applyConfirmationAnswer(prompt.authMethod, prompt.identityLabel,
                                                   prompt.statusToRestore, std::move(response));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    // A failed resolution call leaves both the prompt and the status as they are, so another
    // device can be tried with the same prompt.
    m_lastError = signInErrorText(failure);
    co_return false;
}

QCoro::Task<void> SessionController::requestEmailCode(QString email) {
    m_lastError.reset();
    QPointer<SessionController> self(this);
    usermanager::RequestEmailCodeResponse response;
    try {
        auto call = m_accountApi.requestEmailCode(std::move(email));
        response = co_await std::move(call);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Only a failure that carries a gRPC status is recorded as the last error. Other failures
        // reach the caller through the exception alone.
        if (self && ApiFailure::of(failure).isGrpcStatus()) {
            m_lastError = signInErrorText(failure);
        }
        std::rethrow_exception(failure);
    }
    if (response.success()) co_return;
    const QString message =
        signInResponseErrorText(text(response.error_code()), text(response.message()));
    // The message is held in a local, so the exception can still be thrown with its text when the
    // controller is gone. A refusal is thus both recorded and thrown, and callers must be ready to
    // catch it.
    if (self) m_lastError = message;
    throw AppError(message, text(response.error_code()));
}

QCoro::Task<bool> SessionController::applyConfirmationAnswer(
    QString authMethod, QString identityLabel, AuthGateStatus statusToRestore,
    usermanager::AuthenticateResponse response) {
    // A foreign answer is rejected before applyAnswer can store its identity or refresh the
    // session. The guard has the same test for the tokens; this one keeps the rest of the state
    // and gives the user a reason.
    if (isForeignAnswer(response)) {
        m_lastError = AppLocalizations::current().confirmSignInFailed();
        co_return false;
    }
    co_return co_await applyAuthenticateResponse(std::move(authMethod), std::move(identityLabel),
                                                 statusToRestore, std::move(response));
}

QCoro::Task<bool> SessionController::confirmSignIn(QString authMethod, QString identityLabel,
                                                   usermanager::AuthenticateRequest request) {
    return runConfirmation(std::move(authMethod), std::move(identityLabel),
                           authenticateCall(std::move(request)), authenticateFailureText, true);
}

QCoro::Task<bool> SessionController::runConfirmation(QString authMethod, QString identityLabel,
                                                     AuthCall call, FailureText failureText,
                                                     bool resetSsoCancelled) {
    // Unlike runSignIn, this neither raises the generation nor shows loading or resets billing:
    // the current session stays in use while the user proves who they are.
    const quint64 g = m_generation;
    const AuthGateStatus before = m_status;
    m_lastError.reset();
    if (resetSsoCancelled) m_ssoCancelled = false;
    QPointer<SessionController> self(this);
    std::exception_ptr failure;
    try {
        auto pending = call(confirmationGuard(g));
        usermanager::AuthenticateResponse response = co_await std::move(pending);
        if (!self || m_generation != g) co_return false;
        co_return co_await applyConfirmationAnswer(std::move(authMethod), std::move(identityLabel),
                                                   before, std::move(response));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    m_lastError = failureText(failure);
    // The earlier status is put back only within the same generation. If a logout came in between,
    // restoring an authorized `before` would bring back the ended session.
    if (m_generation == g) setStatus(before);
    co_return false;
}

QCoro::Task<bool> SessionController::confirmSignInWithEmailCode(QString code, QString email) {
    QString label = email;
    return confirmSignIn(QStringLiteral("email_otp"), std::move(label),
                         emailCodeRequest(code, email));
}

QCoro::Task<bool> SessionController::confirmSignInWithLoginPassword(QString login,
                                                                    QString password) {
    QString label = login;
    return confirmSignIn(QStringLiteral("login_password"), std::move(label),
                         loginPasswordRequest(login, password));
}

QCoro::Task<bool> SessionController::confirmSignInWithSeedPhrase(QString phrase) {
    // The confirmation reuses the sign-in request and the fixed label; the difference lies in
    // runConfirmation, which demands the same user and keeps the session on failure.
    return confirmSignIn(QStringLiteral("seed_phrase"), kSeedPhraseLabel,
                         seedPhraseRequest(phrase));
}

}  // namespace zavro
