/*
 * Pins how failures become error keys and which of them end a session. A failure enters as a gRPC
 * status, a plain text or a caught exception, and that origin decides what counts: only a status
 * has a code to fall back on, and only the app's own exception type keeps its text. The later
 * tests cover the yes-or-no checks, several of which take an error code and a message as separate
 * strings.
 */
#include "app/api/error_classification.h"
#include "app/api/app_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

using namespace zavro;

namespace {

std::optional<QString> keyOf(const ApiFailure& error) { return apiErrorKey(error); }

}  // namespace

TEST(ErrorClassification, BackendMessagesMatchWholeTrimmedLowerCasedText) {
    // The first row becomes "invalid email" and is found; the second has the same words plus more
    // and is not. An ok or empty message gives no key.
    struct Case {
        const char* message;
        std::optional<QString> key;
    } cases[] = {
        {"  INVALID Email \t", "invalid_email"},
        {"invalid email address please", std::nullopt},
        {"OK", std::nullopt},
        {" ok ", std::nullopt},
        {"", std::nullopt},
        {"Bad Creds", "invalid_credentials"},
        {"remove_device_id is required", "account_device_required"},
        {"promo code already redeemed", "promo_code_invalid"},
        {"Password must be at least 8 characters long and contain letters and digits",
         "invalid_password"},
        {"server not found", "xray_server_not_found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backendMessageErrorKey(QString::fromUtf8(c.message)), c.key) << c.message;
    }
}

TEST(ErrorClassification, ClientVersionWordsAreFoundAnywhereInPriorityOrder) {
    EXPECT_EQ(clientVersionErrorKey("rejected: CLIENT_VERSION_BLOCKED for this build"),
              QStringLiteral("client_version_blocked"));
    // The blocked word wins although it stands second in the text, so position does not decide.
    EXPECT_EQ(clientVersionErrorKey("client_update_required and client_version_blocked"),
              QStringLiteral("client_version_blocked"));
    EXPECT_EQ(clientVersionErrorKey("x client_capability_disabled client_update_required"),
              QStringLiteral("client_capability_disabled"));
    EXPECT_EQ(clientVersionErrorKey("update required"), std::nullopt);
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(9, "please: client_version_blocked now")),
              QStringLiteral("client_version_blocked"));
}

TEST(ErrorClassification, GrpcCodesFillInForUnknownMessages) {
    // Codes 16 (unauthenticated) and 7 (permission denied) share one key, and 3 (invalid argument)
    // has its own. Code 14 (unavailable) gives none.
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(16, "token expired")), QStringLiteral("unauthorized"));
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(7, "")), QStringLiteral("unauthorized"));
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(3, "bad field")), QStringLiteral("validation_failed"));
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(14, "unreachable")), std::nullopt);
    // The message table wins over the code.
    EXPECT_EQ(keyOf(ApiFailure::grpcStatus(16, "user not found")),
              QStringLiteral("user_not_found"));
    // A plain text never gets a code fallback.
    EXPECT_EQ(keyOf(ApiFailure::message("token expired")), std::nullopt);
}

TEST(ErrorClassification, PlainTextsLoseExceptionPrefixes) {
    // Prefixes come off one after another: "Exception: " goes, then "Bad state: ", and the
    // trailing blanks are trimmed.
    EXPECT_EQ(errorMessageText(ApiFailure::message("Exception: Bad state: insufficient funds  ")),
              QStringLiteral("insufficient funds"));
    EXPECT_EQ(keyOf(ApiFailure::message("FormatException: invalid email")),
              QStringLiteral("invalid_email"));
    // gRPC messages are taken as they are.
    EXPECT_EQ(errorMessageText(ApiFailure::grpcStatus(2, " Exception: x ")),
              QStringLiteral("Exception: x"));
}

TEST(ErrorClassification, OnlyAppErrorsKeepTheirTextFromExceptions) {
    const ApiFailure own = ApiFailure::of(std::make_exception_ptr(AppError("invalid email")));
    EXPECT_EQ(own.kind, ApiFailure::Kind::text);
    EXPECT_EQ(keyOf(own), QStringLiteral("invalid_email"));

    // The runtime_error has the same words as the AppError above and still gets no key, so library
    // text cannot pass for a backend message. The int is no std::exception, and the null pointer
    // needs a check of its own, because rethrowing a null exception_ptr is undefined.
    std::vector<std::exception_ptr> runtimeErrors = {
        std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::runtime_error("invalid email")),
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
        std::make_exception_ptr(42),
        nullptr,
    };
    try {
        const auto parsed = nlohmann::json::parse("{oops");
        ADD_FAILURE() << parsed.dump();
    } catch (...) {
        // The exception_ptr keeps the parser's exception alive after this handler ends.
        runtimeErrors.push_back(std::current_exception());
    }
    for (const auto& error : runtimeErrors) {
        const ApiFailure failure = ApiFailure::of(error);
        EXPECT_EQ(failure.kind, ApiFailure::Kind::foreign);
        EXPECT_TRUE(errorMessageText(failure).isEmpty());
        EXPECT_EQ(keyOf(failure), std::nullopt);
    }
}

TEST(ErrorClassification, ErrorCodeIsUsedUnchangedBeforeTheMessage) {
    // The code is trimmed but keeps its case and is not translated. A blank one counts as absent
    // and the message is looked up instead; if that is unknown too, the result is an empty string.
    EXPECT_EQ(errorKeyOrCode(" Invalid_Email ", ApiFailure::message("user not found")),
              QStringLiteral("Invalid_Email"));
    EXPECT_EQ(errorKeyOrCode("  ", ApiFailure::message("user not found")),
              QStringLiteral("user_not_found"));
    EXPECT_EQ(errorKeyOrCode("", ApiFailure::message("nothing known")), QString());
}

TEST(ErrorClassification, VersionGateAndTransportHeuristics) {
    // The code must match in exact case after trimming, while the message is searched in any case.
    EXPECT_TRUE(isClientVersionGateError(" client_update_required ", ""));
    EXPECT_TRUE(isClientVersionGateError("", "Denied: CLIENT_CAPABILITY_DISABLED"));
    EXPECT_FALSE(isClientVersionGateError("Client_Update_Required", "other"));
    EXPECT_FALSE(isClientVersionGateError("", ""));

    for (const char* m : {"GrpcError", "SocketException: refused", "HTTP exception 500",
                          "Request failed with StatusCode 502", "Connection closed before",
                          "status 404", "404 Not Found"}) {
        EXPECT_TRUE(looksLikeTransportError(m)) << m;
    }
    EXPECT_FALSE(looksLikeTransportError("Not enough funds in the account."));
}

TEST(ErrorClassification, SessionTests) {
    // A fitting message is not enough: "user_not_found" is refused with code 3, and again as plain
    // text without a gRPC status.
    EXPECT_TRUE(
        isRevokedSessionGrpcError(ApiFailure::grpcStatus(16, " Refresh Token Is Invalid ")));
    EXPECT_TRUE(isRevokedSessionGrpcError(ApiFailure::grpcStatus(7, "account_device_revoked")));
    EXPECT_FALSE(isRevokedSessionGrpcError(ApiFailure::grpcStatus(3, "user_not_found")));
    EXPECT_FALSE(
        isRevokedSessionGrpcError(ApiFailure::grpcStatus(16, "refresh_token is required")));
    EXPECT_FALSE(isRevokedSessionGrpcError(ApiFailure::message("user_not_found")));

    // This check is wider and also accepts codes 3 and 13. "token expired" still does not end the
    // session.
    EXPECT_TRUE(
        isSessionInvalidatingGrpcError(ApiFailure::grpcStatus(3, "refresh_token is required")));
    EXPECT_TRUE(isSessionInvalidatingGrpcError(
        ApiFailure::grpcStatus(13, "refresh token replay detected")));
    EXPECT_FALSE(isSessionInvalidatingGrpcError(ApiFailure::grpcStatus(16, "token expired")));
    EXPECT_FALSE(isSessionInvalidatingGrpcError(ApiFailure::message("refresh token is invalid")));

    EXPECT_TRUE(isSessionInvalidatingErrorCode(" account_device_not_found "));
    EXPECT_FALSE(isSessionInvalidatingErrorCode("unauthorized"));

    // The message decides when the code is empty: "user not found" ends the session alone, but not
    // beside insufficient_funds.
    EXPECT_TRUE(isSessionInvalidatingError("", "Device not found"));
    EXPECT_TRUE(isSessionInvalidatingError("", "user not found"));
    EXPECT_TRUE(isSessionInvalidatingError("", " Refresh token replay detected"));
    EXPECT_TRUE(isSessionInvalidatingError("user_not_found", ""));
    EXPECT_FALSE(isSessionInvalidatingError("insufficient_funds", "user not found"));

    EXPECT_TRUE(isSubscriptionRequiredError("", "active subscription required"));
    EXPECT_TRUE(isSubscriptionRequiredError("subscription_not_found", ""));
    // The code is compared with its case here too.
    EXPECT_FALSE(isSubscriptionRequiredError("Subscription_Required", ""));
}
