#pragma once

// The demo's stand-in for Apple identity tokens: a loopback identity endpoint mints them for a
// nonce, and the demo Authenticate accepts an Apple sign-in only with a token it minted for the
// request's nonce. The signing key lives in this process only.
//
// The endpoint: GET <https>/apple/identity/<nonce> answers {"identityToken", "user"} for the one
// demo Apple account.

#include <optional>
#include <string>

namespace zavro::dev {

class LoopbackHttpsServer;

inline constexpr const char* kDemoAppleIdentityPath = "/apple/identity/";
inline constexpr const char* kDemoAppleSubject = "001234.demo-apple.0001";

struct DemoAppleClaims {
    std::string subject;
    std::string email;
    std::string nonce;
};

std::string mintDemoAppleToken(const DemoAppleClaims& claims);
// None when the token is not one of ours or was changed.
std::optional<DemoAppleClaims> verifyDemoAppleToken(const std::string& token);
// Serves the identity endpoint.
void installDemoAppleIdentity(LoopbackHttpsServer& https);

}  // namespace zavro::dev
