/*
 * Mints and checks signed identity tokens and serves them over loopback HTTPS. A token is a fixed
 * prefix, the claims as base64url JSON, a dot, and a hex HMAC-SHA256 of that encoded text. Minting
 * and verifying share one random key created on first use, so a token stops verifying once the
 * process restarts.
 */
#include "tools/dev_backend/demo_apple.h"

#include "tools/dev_backend/loopback_https.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <stdexcept>

namespace zavro::dev {

namespace {

// The static local runs the generator once, even with concurrent first calls. If it throws,
// nothing is stored and the next call tries again.
const std::string& signingKey() {
    static const std::string key = [] {
        std::string bytes(32, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 32) != 1)
            throw std::runtime_error("no random bytes");
        return bytes;
    }();
    return key;
}

// Signs the encoded payload, not the JSON, so the verifier can check the bytes it received before
// decoding them. The 32-byte MAC becomes 64 hex digits.
std::string signature(const std::string& payload) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const std::string& key = signingKey();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &size);
    return QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(size))
        .toHex()
        .toStdString();
}

const std::string kPrefix = "demo-apple.";

}  // namespace

std::string mintDemoAppleToken(const DemoAppleClaims& claims) {
    const nlohmann::json body = {
        {"sub", claims.subject}, {"email", claims.email}, {"nonce", claims.nonce}};
    const std::string payload =
        QByteArray::fromStdString(body.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    return kPrefix + payload + "." + signature(payload);
}

std::optional<DemoAppleClaims> verifyDemoAppleToken(const std::string& token) {
    if (token.rfind(kPrefix, 0) != 0) return std::nullopt;
    const std::string rest = token.substr(kPrefix.size());
    // Base64url text contains no dot, so the first one after the prefix ends the payload.
    const auto dot = rest.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string payload = rest.substr(0, dot);
    const std::string given = rest.substr(dot + 1);
    const std::string expected = signature(payload);
    // Lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // buffers.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
        return std::nullopt;
    }
    const QByteArray json =
        QByteArray::fromBase64(QByteArray::fromStdString(payload),
                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // With exceptions off, malformed JSON yields a discarded value, which the object check below
    // turns into nullopt.
    const auto body = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    DemoAppleClaims claims;
    claims.subject = body.value("sub", "");
    claims.email = body.value("email", "");
    claims.nonce = body.value("nonce", "");
    // An empty email is accepted, as the identity endpoint mints tokens without one.
    if (claims.subject.empty() || claims.nonce.empty()) return std::nullopt;
    return claims;
}

void installDemoAppleIdentity(LoopbackHttpsServer& https) {
    https.routePrefix(kDemoAppleIdentityPath, [](const std::string& path) {
        const std::string nonce = path.substr(std::string(kDemoAppleIdentityPath).size());
        if (nonce.empty()) return HttpsAnswer::notFound();
        const nlohmann::json body = {
            {"identityToken", mintDemoAppleToken({kDemoAppleSubject, "", nonce})},
            {"user", kDemoAppleSubject}};
        return HttpsAnswer::ok(body.dump(), "application/json");
    });
}

}  // namespace zavro::dev
