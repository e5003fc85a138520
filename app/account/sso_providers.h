#pragma once

// Apple and Google sign-in behind the platform's plugins. The plugins shipped here answer as on
// Windows: Apple's fails with "The current platform is not supported" and Google's has no
// implementation, so neither provider is available and no credential is ever obtained.

#include "app/core/async_kit.h"
#include "app/core/secure_random.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zavro {

// What the Apple plugin answers for a credential request.
struct AppleAuthorization {
    std::optional<QString> userIdentifier;
    std::optional<QString> givenName;
    std::optional<QString> familyName;
    std::optional<QString> email;
    std::optional<QString> identityToken;
    std::optional<QString> authorizationCode;
    std::optional<QString> state;
};

// The Apple plugin's authorization failure.
class AppleAuthorizationError : public std::runtime_error {
public:
    enum class Code { canceled, failed, invalidResponse, notHandled, unknown };
    AppleAuthorizationError(Code code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    Code code() const { return m_code; }

private:
    Code m_code;
};

// A plugin without an implementation on this platform.
class PluginNotImplemented : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AppleSignInPlatform {
public:
    virtual ~AppleSignInPlatform() = default;
    virtual QCoro::Task<bool> isAvailable() = 0;
    virtual QCoro::Task<AppleAuthorization> requestCredential(QStringList scopes,
                                                              QString nonce) = 0;
};

class GoogleSignInPlatform {
public:
    virtual ~GoogleSignInPlatform() = default;
    virtual bool supportsAuthenticate() const = 0;
    virtual QCoro::Task<void> initialize(std::optional<QString> clientId,
                                         std::optional<QString> serverClientId) = 0;
    virtual QCoro::Task<void> attemptLightweightAuthentication() = 0;
    virtual QCoro::Task<void> authenticate() = 0;
};

// The plugins as this platform has them.
AppleSignInPlatform& unsupportedApplePlatform();
GoogleSignInPlatform& unsupportedGooglePlatform();

struct AppleCredential {
    QString identityToken;
    QString nonce;
    std::optional<QString> userIdentifier;
    std::optional<QString> email;
};

class AppleSignInProvider {
public:
    explicit AppleSignInProvider(AppleSignInPlatform& platform) : m_platform(&platform) {}
    // Never throws.
    QCoro::Task<bool> isAvailable() const;
    AppleSignInPlatform& platform() const { return *m_platform; }

private:
    AppleSignInPlatform* m_platform;
};

class GoogleSignInProvider {
public:
    explicit GoogleSignInProvider(GoogleSignInPlatform& platform,
                                  QString clientId = QStringLiteral("zavro-desktop"))
        : m_platform(&platform), m_clientId(std::move(clientId)) {}
    // Never throws.
    QCoro::Task<bool> isAvailable();
    // The one initialisation of the process: later calls share its outcome, a failed one too.
    QCoro::Task<void> ensureInitialized();
    GoogleSignInPlatform& platform() const { return *m_platform; }

private:
    GoogleSignInPlatform* m_platform;
    QString m_clientId;
    std::shared_ptr<SharedTask<void>> m_initialization;
};

// 32 characters from digits, A-Z without W, a-z, "-", "." and "_".
QString generateAppleNonce(const SecureRandomSource& random = systemSecureRandom());
QString appleIdentityLabel(const AppleCredential& credential);
bool isAppleCancellation(std::exception_ptr failure);
bool isGoogleCancellation(std::exception_ptr failure);

}  // namespace zavro
