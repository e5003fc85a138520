/*
 * Answers sign-in requests on a platform without Apple or Google plugins and tells a user's
 * cancellation from a real failure. The unsupported plugins fail through the tasks they return;
 * isAvailable turns such a failure into false, while direct plugin calls and ensureInitialized
 * pass it on. The cancellation checks then classify the exception by its text, for Apple after its
 * typed code. Google's initialization is one shared task, awaited before further plugin work.
 */
#include "app/account/sso_providers.h"

#include "app/api/error_classification.h"

namespace zavro {

namespace {

class UnsupportedApple : public AppleSignInPlatform {
public:
    QCoro::Task<bool> isAvailable() override {
        throw std::runtime_error("The current platform is not supported");
        // Never reached, but co_return makes the function a coroutine, so the exception is kept in
        // the task and surfaces at co_await, not at the call.
        co_return false;
    }
    QCoro::Task<AppleAuthorization> requestCredential(QStringList, QString) override {
        throw std::runtime_error("The current platform is not supported");
        co_return AppleAuthorization{};
    }
};

class UnsupportedGoogle : public GoogleSignInPlatform {
public:
    // This false makes GoogleSignInProvider::isAvailable stop before it starts an initialization.
    bool supportsAuthenticate() const override { return false; }
    QCoro::Task<void> initialize(std::optional<QString>, std::optional<QString>) override {
        throw PluginNotImplemented("init() has not been implemented.");
        co_return;
    }
    QCoro::Task<void> attemptLightweightAuthentication() override {
        throw PluginNotImplemented("attemptLightweightAuthentication() has not been implemented.");
        co_return;
    }
    QCoro::Task<void> authenticate() override {
        throw PluginNotImplemented("authenticate() has not been implemented.");
        co_return;
    }
};

// Lower-cases the text, so the marks compared with it must be written in lower case.
QString failureText(std::exception_ptr failure) {
    return ApiFailure::of(std::move(failure)).text.toLower();
}

}  // namespace

AppleSignInPlatform& unsupportedApplePlatform() {
    // A static object outlives the providers' use of it, which matters because they keep only a
    // pointer.
    static UnsupportedApple platform;
    return platform;
}

GoogleSignInPlatform& unsupportedGooglePlatform() {
    static UnsupportedGoogle platform;
    return platform;
}

QCoro::Task<bool> AppleSignInProvider::isAvailable() const {
    // No web-authentication options: both settings are empty.
    try {
        co_return co_await m_platform->isAvailable();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> GoogleSignInProvider::ensureInitialized() {
    if (!m_initialization) {
        // Stored before the first wait, so a second caller arriving meanwhile joins this task
        // instead of initializing again.
        m_initialization =
            std::make_shared<SharedTask<void>>(m_platform->initialize(m_clientId, std::nullopt));
    }
    // The local copy keeps the task alive if isAvailable resets the member while this call is
    // waiting.
    const auto shared = m_initialization;
    co_await shared->wait();
}

QCoro::Task<bool> GoogleSignInProvider::isAvailable() {
    if (!m_platform->supportsAuthenticate()) co_return false;
    try {
        co_await ensureInitialized();
        co_await m_platform->attemptLightweightAuthentication();
        co_return true;
    } catch (const PluginNotImplemented&) {
        // Only a missing implementation drops the stored task, so the next call initializes
        // afresh; after other failures the stored outcome stays.
        m_initialization.reset();
    } catch (...) {
    }
    co_return false;
}

QString generateAppleNonce(const SecureRandomSource& random) {
    static const QString alphabet =
        QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._");
    QString nonce;
    unsigned char bytes[32];
    random(bytes, sizeof bytes);
    // 64 characters: the low six bits pick each one uniformly.
    for (unsigned char byte : bytes) nonce += alphabet[byte & 63];
    return nonce;
}

QString appleIdentityLabel(const AppleCredential& credential) {
    const QString email = credential.email.value_or(QString()).trimmed();
    return email.isEmpty() ? QStringLiteral("Apple") : email;
}

bool isAppleCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppleAuthorizationError& error) {
        // A typed error is settled by its code alone, whatever its text says; the text search is
        // for other exceptions.
        return error.code() == AppleAuthorizationError::Code::canceled;
    } catch (...) {
    }
    const QString text = failureText(failure);
    for (const char* mark : {"authorizationerrorcode.canceled", "authorization-error/canceled",
                             "user canceled authorization", "user cancelled authorization"}) {
        if (text.contains(QLatin1String(mark))) return true;
    }
    return false;
}

bool isGoogleCancellation(std::exception_ptr failure) {
    const QString text = failureText(failure);
    for (const char* mark :
         {"googlesigninexceptioncode.canceled", "code googlesigninexceptioncode.canceled",
          "sign in canceled", "sign in cancelled"}) {
        if (text.contains(QLatin1String(mark))) return true;
    }
    return false;
}

}  // namespace zavro
