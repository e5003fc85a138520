// Apple and Google sign-in on the session: the Apple credential, its Authenticate request as a
// sign-in, a registration or a confirmation, and the Google attempt.

#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/error_texts.h"
#include "app/core/console_log.h"

#include <QPointer>

namespace zavro {

// Packs the credential into a request without checking it. A missing user identifier becomes an
// empty subject. The nonce has to be the one given to the plugin with this token, so take both
// from the same AppleCredential.
usermanager::AuthenticateRequest buildAppleAuthenticateRequest(const AppleCredential& credential) {
    usermanager::AuthenticateRequest request;
    request.set_method(usermanager::AUTH_METHOD_SSO);
    request.set_sso_provider("apple");
    request.set_sso_subject(credential.userIdentifier.value_or(QString()).toStdString());
    request.set_sso_identity_token(credential.identityToken.toStdString());
    request.set_sso_nonce(credential.nonce.toStdString());
    return request;
}

QCoro::Task<std::optional<AppleCredential>> SessionController::obtainAppleCredential() {
    // Both outcome fields are cleared first, so after an empty result they describe this attempt
    // and not an earlier one.
    m_lastError.reset();
    m_ssoCancelled = false;
    // The controller can be destroyed while the plugin's answer is awaited; this pointer then
    // turns null and tells the code below to leave the members alone.
    QPointer<SessionController> self(this);
    const QString nonce = generateAppleNonce();
    std::exception_ptr failure;
    try {
        auto call = m_appleProvider.platform().requestCredential({QStringLiteral("email")}, nonce);
        const AppleAuthorization answer = co_await std::move(call);
        const QString token = answer.identityToken.value_or(QString()).trimmed();
        // A token of blanks only counts as missing. The throw lands in the catch below, so it is
        // reported like a plugin failure.
        if (token.isEmpty())
            throw AppError(QStringLiteral("Apple did not return an identity token."));
        co_return AppleCredential{token, nonce, answer.userIdentifier, answer.email};
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    // A cancellation leaves m_lastError empty and only sets the flag, so a caller can tell a user
    // who backed out from a failure with a text to show.
    if (isAppleCancellation(failure)) {
        m_ssoCancelled = true;
    } else {
        consoleLine(QStringLiteral("Apple SSO failed: ") + ApiFailure::of(failure).text);
        m_lastError = signInErrorText(failure);
    }
    co_return std::nullopt;
}

// The method name is taken by value because it is used after a suspension; a reference to the
// callers' temporary strings would dangle by then.
QCoro::Task<bool> SessionController::signInWithAppleAs(QString authMethod) {
    QPointer<SessionController> self(this);
    const std::optional<AppleCredential> credential = co_await obtainAppleCredential();
    // The self check comes first: authenticate runs on this object, which may be gone by now.
    if (!self || !credential) co_return false;
    co_return co_await authenticate(std::move(authMethod), appleIdentityLabel(*credential),
                                    buildAppleAuthenticateRequest(*credential));
}

QCoro::Task<bool> SessionController::signInWithApple() {
    return signInWithAppleAs(QStringLiteral("apple_sso"));
}

QCoro::Task<bool> SessionController::registerWithApple() {
    return signInWithAppleAs(QStringLiteral("register_apple_sso"));
}

// Same credential step as signInWithAppleAs, but the request ends in confirmSignIn instead of
// authenticate.
QCoro::Task<bool> SessionController::confirmSignInWithApple() {
    QPointer<SessionController> self(this);
    const std::optional<AppleCredential> credential = co_await obtainAppleCredential();
    if (!self || !credential) co_return false;
    co_return co_await confirmSignIn(QStringLiteral("apple_sso"), appleIdentityLabel(*credential),
                                     buildAppleAuthenticateRequest(*credential));
}

QCoro::Task<bool> SessionController::signInWithGoogle() {
    m_lastError.reset();
    m_ssoCancelled = false;
    QPointer<SessionController> self(this);
    std::exception_ptr failure;
    try {
        // Initialization has to finish before authenticate. Its failure reaches the same catch,
        // and a repeated attempt meets the stored outcome again until GoogleSignInProvider drops
        // it.
        co_await m_googleProvider.ensureInitialized();
        co_await m_googleProvider.platform().authenticate();
        // No Authenticate request exists for a Google credential on this platform.
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (isGoogleCancellation(failure)) {
        m_ssoCancelled = true;
    } else {
        consoleLine(QStringLiteral("Google SSO failed: ") + ApiFailure::of(failure).text);
        m_lastError = signInErrorText(failure);
    }
    co_return false;
}

}  // namespace zavro
