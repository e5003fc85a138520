// Apple and Google sign-in: the nonce, the cancellation checks, the providers as this platform
// has them, and the Apple road through a stand-in plugin against the demo backend (TLS on
// loopback), whose identity endpoint mints the token for the nonce.

#include "app/account/sso_providers.h"
#include "app/api/app_error.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/support/stand_in_apple_platform.h"
#include "tools/dev_backend/demo_apple.h"

#include <QSet>

using namespace zavro;
using namespace zavro::account_test;
using policy_test::awaitTask;
using Answer = zavro::testing::StandInApplePlatform::Answer;

namespace {

const std::string kAuthenticate = rpcDescriptor(Rpc::Authenticate).path;

TEST(AppleNonceTest, ThirtyTwoCharactersSpreadOverSixtyFourWithoutW) {
    QSet<QChar> expected;
    for (char c = '0'; c <= '9'; ++c) expected.insert(QChar(c));
    for (char c = 'A'; c <= 'Z'; ++c)
        if (c != 'W') expected.insert(QChar(c));
    for (char c = 'a'; c <= 'z'; ++c) expected.insert(QChar(c));
    for (char c : {'-', '.', '_'}) expected.insert(QChar(c));
    // 10 digits, 25 capitals, 26 small letters and 3 signs make 64. Since 256 is a multiple of 64,
    // the low six bits of a random byte pick each character equally often.
    ASSERT_EQ(expected.size(), 64);

    // Bytes 0..63 then 64..127 (the same low bits): all 64 characters, each once per nonce pair.
    unsigned char next = 0;
    // The counter is captured by reference and runs on between calls, so two nonces of 32 bytes
    // use up 0..63 and the next two 64..127. This relies on the generator drawing one byte per
    // character.
    const SecureRandomSource counting = [&next](unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bytes[i] = next++;
    };
    const QString first = generateAppleNonce(counting) + generateAppleNonce(counting);
    const QString second = generateAppleNonce(counting) + generateAppleNonce(counting);
    // Byte 69 is 64 + 5 and must give the same character as byte 5; a generator that looked at the
    // higher bits would make the two strings differ.
    EXPECT_EQ(first, second);
    QSet<QChar> seen;
    for (QChar c : first) seen.insert(c);
    // 64 different characters out of 64 bytes mean that no two low-bit values share a character.
    EXPECT_EQ(seen, expected);

    // From here the default random source is used, so only the length, the alphabet and the
    // difference between two nonces can be checked. With 32 characters of six bits each, a chance
    // match has odds of 1 in 2^192.
    const QString a = generateAppleNonce();
    const QString b = generateAppleNonce();
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    for (QChar c : a + b) EXPECT_TRUE(expected.contains(c)) << c.toLatin1();
}

TEST(SsoCancellationTest, CodeOrTextDecides) {
    using Code = AppleAuthorizationError::Code;
    struct Case {
        const char* name;
        // An exception_ptr keeps the thrown type, so the checks can tell an
        // AppleAuthorizationError from a runtime_error that carries similar text.
        std::exception_ptr failure;
        bool apple;
        bool google;
    };
    const Case cases[] = {
        {"apple code", std::make_exception_ptr(AppleAuthorizationError(Code::canceled, "x")), true,
         false},
        // The code of an Apple failure decides, whatever its text says.
        {"apple failed",
         std::make_exception_ptr(
             AppleAuthorizationError(Code::failed, "user canceled authorization")),
         false, false},
        {"apple text",
         std::make_exception_ptr(std::runtime_error("AuthorizationErrorCode.canceled: no")), true,
         false},
        {"apple web", std::make_exception_ptr(AppError("authorization-error/canceled")), true,
         false},
        {"apple user", std::make_exception_ptr(AppError("User cancelled authorization")), true,
         false},
        {"google code",
         std::make_exception_ptr(std::runtime_error("GoogleSignInExceptionCode.canceled")), false,
         true},
        {"google text", std::make_exception_ptr(AppError("Sign in cancelled")), false, true},
        {"not supported",
         std::make_exception_ptr(std::runtime_error("The current platform is not supported")),
         false, false},
        {"not implemented", std::make_exception_ptr(PluginNotImplemented("init() not done")), false,
         false},
    };
    // Each failure goes through both checks, because a cancellation of one provider must not be
    // taken for one of the other: "Sign in cancelled" counts for Google only, "User cancelled
    // authorization" for Apple only.
    for (const Case& c : cases) {
        EXPECT_EQ(isAppleCancellation(c.failure), c.apple) << c.name;
        EXPECT_EQ(isGoogleCancellation(c.failure), c.google) << c.name;
    }
}

// A Google plugin that supports authentication and counts its initialisations.
class CountingGoogle : public GoogleSignInPlatform {
public:
    bool supportsAuthenticate() const override { return true; }
    QCoro::Task<void> initialize(std::optional<QString> clientId,
                                 std::optional<QString> serverClientId) override {
        // Counted before the throw below, so failed attempts are included.
        ++initializations;
        lastClientId = clientId;
        lastServerClientId = serverClientId;
        if (notImplemented) throw PluginNotImplemented("init() has not been implemented.");
        co_return;
    }
    QCoro::Task<void> attemptLightweightAuthentication() override { co_return; }
    QCoro::Task<void> authenticate() override {
        throw std::runtime_error("GoogleSignInExceptionCode.canceled");
        // Never reached, but the keyword makes this function a coroutine: the exception is then
        // kept in the task and rethrown to whoever awaits it, instead of leaving the call itself.
        co_return;
    }

    int initializations = 0;
    // True by default, so a test that leaves it alone gets a plugin whose initialisation fails.
    bool notImplemented = true;
    std::optional<QString> lastClientId;
    // Starts with a value so that a nullopt seen later proves initialize() was called with one.
    std::optional<QString> lastServerClientId = QString("unset");
};

TEST(GoogleProviderTest, OneInitialisationSharedUntilAvailabilityFindsItNotImplemented) {
    CountingGoogle plugin;
    GoogleSignInProvider provider(plugin);
    EXPECT_THROW(awaitTask(provider.ensureInitialized()), PluginNotImplemented);
    // The second call gets the stored failure again; the plugin is not asked twice, as the count
    // of 1 shows.
    EXPECT_THROW(awaitTask(provider.ensureInitialized()), PluginNotImplemented);
    EXPECT_EQ(plugin.initializations, 1);
    EXPECT_TRUE(plugin.lastClientId.has_value());
    EXPECT_EQ(plugin.lastServerClientId, std::nullopt);

    // The availability check shares the failed one and drops it, so the next use starts afresh.
    EXPECT_FALSE(awaitTask(provider.isAvailable()));
    EXPECT_EQ(plugin.initializations, 1);
    plugin.notImplemented = false;
    EXPECT_TRUE(awaitTask(provider.isAvailable()));
    EXPECT_EQ(plugin.initializations, 2);
    // A successful initialisation is kept, so this call adds nothing to the count of 2.
    awaitTask(provider.ensureInitialized());
    EXPECT_EQ(plugin.initializations, 2);
}

class AppleSignInTest : public DemoSessionTest {
protected:
    void configure(SessionDependencies& deps) override {
        // The session gets plain pointers to the fixture's own members, which lets a test change
        // the plugins' behaviour after the session exists.
        deps.apple = &apple;
        deps.google = &google;
    }

    size_t authenticateCalls() const { return backend.calls(kAuthenticate).size(); }

    // The inherited backend is built before this member, so its address and CA can be read here.
    zavro::testing::StandInApplePlatform apple{
        QString::fromStdString(backend.https()->url(dev::kDemoAppleIdentityPath)),
        QSslCertificate::fromData(QByteArray::fromStdString(backend.caPem()))};
    CountingGoogle google;
};

TEST_F(AppleSignInTest, TheStandInRoadSignsInAndTheSameAppleIdComesBack) {
    EXPECT_TRUE(awaitTask(session->appleProvider().isAvailable()));
    ASSERT_TRUE(awaitTask(session->signInWithApple()));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "apple_sso");
    EXPECT_EQ(session->identityLabel(), "Apple");
    EXPECT_EQ(apple.requestedScopes, QStringList{"email"});
    ASSERT_EQ(backend.calls(kAuthenticate).size(), 1u);
    const auto& request =
        backend.calls(kAuthenticate)[0].requestAs<usermanager::AuthenticateRequest>();
    EXPECT_EQ(request.method(), usermanager::AUTH_METHOD_SSO);
    EXPECT_EQ(request.sso_provider(), "apple");
    EXPECT_EQ(request.sso_subject(), dev::kDemoAppleSubject);
    // The request must carry the very nonce the plugin was given, since the backend compares it
    // with the one inside the token.
    EXPECT_EQ(QString::fromStdString(request.sso_nonce()), apple.nonces.last());
    // The fallback here differs from the one in the later comparison, so two missing user ids
    // cannot pass as the same account.
    const QString firstUser = api->userId().value_or("");

    // Registration with the same Apple ID reaches the same account; an e-mail names it.
    awaitTask(session->logout());
    // The surrounding spaces check that the label is trimmed.
    apple.email = QString(" apple.user@example.com ");
    ASSERT_TRUE(awaitTask(session->registerWithApple()));
    EXPECT_EQ(session->authMethod(), "register_apple_sso");
    EXPECT_EQ(session->identityLabel(), "apple.user@example.com");
    EXPECT_EQ(api->userId().value_or("-"), firstUser);
    EXPECT_NE(apple.nonces[0], apple.nonces[1]);

    // The confirmation takes the same road and keeps the session.
    const quint64 generation = session->generation();
    EXPECT_TRUE(awaitTask(session->confirmSignInWithApple()));
    // An unchanged generation tells a confirmation apart from a new sign-in.
    EXPECT_EQ(session->generation(), generation);
}

TEST_F(AppleSignInTest, CancelOrNoTokenNeverReachesTheBackend) {
    struct Case {
        Answer answer;
        bool cancelled;
        std::optional<QString> lastError;
    };
    const Case cases[] = {
        {Answer::canceled, true, std::nullopt},
        {Answer::noToken, false, QString("Apple did not return an identity token.")},
    };
    // Both rounds share one session, so the second also shows that the cancelled flag of the first
    // is cleared again.
    for (const Case& c : cases) {
        apple.answer = c.answer;
        EXPECT_FALSE(awaitTask(session->signInWithApple()));
        EXPECT_EQ(session->ssoCancelled(), c.cancelled);
        EXPECT_EQ(session->lastError(), c.lastError);
        EXPECT_NE(session->status(), AuthGateStatus::authorized);
    }
    EXPECT_EQ(authenticateCalls(), 0u);
}

TEST_F(AppleSignInTest, TheDemoRefusesATokenMintedForAnotherNonce) {
    AppleCredential credential;
    credential.identityToken = QString::fromStdString(
        dev::mintDemoAppleToken({dev::kDemoAppleSubject, "", "another-nonce"}));
    credential.nonce = generateAppleNonce();
    // Calls authenticate() directly, because the provider's own road would fetch a token that
    // matches its nonce.
    EXPECT_FALSE(awaitTask(
        session->authenticate("apple_sso", "Apple", buildAppleAuthenticateRequest(credential))));
    // One recorded call shows that the refusal came from the backend and not from a check on the
    // client.
    EXPECT_EQ(authenticateCalls(), 1u);
    EXPECT_NE(session->status(), AuthGateStatus::authorized);
}

TEST_F(AppleSignInTest, GoogleFailsAsOnThisPlatformWithTheErrorShown) {
    EXPECT_FALSE(awaitTask(session->signInWithGoogle()));
    // The plugin's initialisation fails as not implemented, which is no cancellation. Had the road
    // reached authenticate(), its "canceled" text would have counted as one and no error would be
    // due.
    EXPECT_FALSE(session->ssoCancelled());
    ASSERT_TRUE(session->lastError().has_value());
    EXPECT_FALSE(session->lastError()->isEmpty());
    EXPECT_EQ(authenticateCalls(), 0u);
    EXPECT_NE(session->status(), AuthGateStatus::authorized);
}

TEST(PlatformProvidersTest, NeitherProviderIsAvailable) {
    // The temporary provider lives until the end of the full expression, so it outlasts the task
    // awaited on it.
    EXPECT_FALSE(awaitTask(AppleSignInProvider(unsupportedApplePlatform()).isAvailable()));
    GoogleSignInProvider google(unsupportedGooglePlatform());
    EXPECT_FALSE(awaitTask(google.isAvailable()));
}

}  // namespace
