/*
 * Turns failures of backend calls into stable error keys and answers questions about them, such as
 * whether the session is over. An exception is first reduced to an ApiFailure, whose kind decides
 * how far its text may be used. errorMessageText extracts that text, and apiErrorKey tries the
 * message table, then the version words, then the status code. The session and subscription tests
 * build on these keys or on exact message matches, and the tables they share are constant.
 */
#include "app/api/error_classification.h"

#include "app/api/app_error.h"
#include "app/api/grpc_status.h"

#include <QHash>
#include <QStringList>

#include <utility>

namespace zavro {

ApiFailure ApiFailure::grpcStatus(int code, QString message) {
    return {Kind::grpcStatus, code, std::move(message)};
}

ApiFailure ApiFailure::message(QString text) { return {Kind::text, 0, std::move(text)}; }

ApiFailure ApiFailure::foreign(QString text) { return {Kind::foreign, 0, std::move(text)}; }

ApiFailure ApiFailure::of(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try
    // block.
    if (!error) return foreign(QStringLiteral("unknown error"));
    try {
        // The order of the handlers matters: std::exception also catches the types derived from
        // it, so placed earlier it could swallow a more specific error and lose its status code.
        std::rethrow_exception(error);
    } catch (const GrpcStatusError& e) {
        return grpcStatus(e.code(), QString::fromStdString(e.message()));
    } catch (const AppError& e) {
        return message(e.message());
    } catch (const std::exception& e) {
        return foreign(QString::fromUtf8(e.what()));
    } catch (...) {
        return foreign(QStringLiteral("unknown error"));
    }
}

QString errorMessageText(const ApiFailure& error) {
    switch (error.kind) {
        case ApiFailure::Kind::grpcStatus:
            return error.text.trimmed();
        case ApiFailure::Kind::foreign:
            // Runtime and library texts ("std::bad_alloc", parser positions, errno strings)
            // are not classified and never shown.
            return QString();
        case ApiFailure::Kind::text:
            break;
    }
    // QString::remove takes out each occurrence, not just a leading one: "Exception: Bad state:
    // user not found" becomes "user not found", which the message table knows.
    QString text = error.text;
    // The longer prefix goes first, or "FormatException: " would leave "Format" behind.
    text.remove(QStringLiteral("FormatException: "));
    text.remove(QStringLiteral("Exception: "));
    text.remove(QStringLiteral("Bad state: "));
    return text.trimmed();
}

namespace {

// Left-hand texts must be in trimmed lower case, because the lookup normalises the message and
// then compares it whole; a wording that differs by one character finds no entry. Several wordings
// may share a key, as "credentials are invalid" and "bad creds" do.
const QHash<QString, QString>& backendMessageTable() {
    static const QHash<QString, QString> table = {
        {"invalid email", "invalid_email"},
        {"too many requests, try again in 2 minutes", "rate_limited"},
        {"failed to send email code", "email_send_failed"},
        {"credentials are invalid", "invalid_credentials"},
        {"bad creds", "invalid_credentials"},
        {"sso token is invalid", "invalid_sso_token"},
        {"user not found", "user_not_found"},
        {"request is required", "request_required"},
        {"challenge not found", "telegram_challenge_not_found"},
        {"challenge expired", "telegram_challenge_expired"},
        {"challenge already used", "telegram_challenge_used"},
        {"challenge is not confirmed yet", "telegram_challenge_pending"},
        {"challenge confirmation is incomplete", "telegram_challenge_incomplete"},
        {"identity already linked to another user", "telegram_linked_elsewhere"},
        {"telegram account is already linked to another user", "telegram_linked_elsewhere"},
        {"fresh session required", "fresh_session_required"},
        {"email is already linked to another user", "email_already_linked"},
        {"confirmation code not found or expired", "email_code_not_found"},
        {"invalid confirmation code", "email_code_invalid"},
        {"login is already taken", "login_already_taken"},
        {"invalid login", "invalid_login"},
        {"password must be at least 8 characters long and contain letters and digits",
         "invalid_password"},
        {"device limit exceeded", "device_limit_exceeded"},
        {"device limit ticket is invalid", "device_limit_ticket_invalid"},
        {"device_id is required", "account_device_required"},
        {"remove_device_id is required", "account_device_required"},
        {"device not found", "account_device_not_found"},
        {"account_device_revoked", "account_device_revoked"},
        {"insufficient funds", "insufficient_funds"},
        {"invalid amount_rub", "invalid_amount"},
        {"promo code is required", "promo_code_required"},
        {"promo code is invalid", "promo_code_invalid"},
        {"promo code is not available", "promo_code_invalid"},
        {"promo code already redeemed", "promo_code_invalid"},
        {"provider flow disabled", "provider_disabled"},
        {"unsupported network", "unsupported_network"},
        {"deposit not found", "deposit_not_found"},
        {"service is not initialized", "service_uninitialized"},
        {"unauthorized", "unauthorized"},
        {"client_update_required", "client_update_required"},
        {"client_version_blocked", "client_version_blocked"},
        {"client_capability_disabled", "client_capability_disabled"},
        {"subscription not found", "subscription_not_found"},
        {"subscription_id is required", "subscription_required"},
        {"active subscription required", "subscription_required"},
        {"free subscription is available only for new users", "free_subscription_only_new_users"},
        {"server_id is required", "xray_server_id_required"},
        {"server not found", "xray_server_not_found"},
    };
    return table;
}

// The order is a priority: the first word contained in a message wins, so a text with both
// "client_version_blocked" and "client_update_required" is reported as blocked.
const QStringList kVersionWords = {QStringLiteral("client_version_blocked"),
                                   QStringLiteral("client_capability_disabled"),
                                   QStringLiteral("client_update_required")};

// Error keys, not message texts; they are compared exactly, case included.
const QStringList kSessionEndingKeys = {QStringLiteral("account_device_revoked"),
                                        QStringLiteral("account_device_not_found"),
                                        QStringLiteral("user_not_found")};

// Message texts in normalised form. The two refresh token sentences have no entry in the message
// table, so they can only be recognised as text.
const QStringList kRevokedMessages = {
    QStringLiteral("account_device_revoked"), QStringLiteral("account_device_not_found"),
    QStringLiteral("user_not_found"), QStringLiteral("refresh token is invalid"),
    QStringLiteral("refresh token replay detected")};

QString normalised(const QString& text) { return text.trimmed().toLower(); }

}  // namespace

// An empty message and "ok" report no error and give no key. Otherwise " Insufficient Funds " is
// normalised to "insufficient funds" and gives "insufficient_funds".
std::optional<QString> backendMessageErrorKey(const QString& message) {
    const QString m = normalised(message);
    if (m.isEmpty() || m == QLatin1String("ok")) return std::nullopt;
    const auto it = backendMessageTable().constFind(m);
    if (it == backendMessageTable().constEnd()) return std::nullopt;
    return *it;
}

// Searches inside the text, unlike the whole match of the message table, so "Denied:
// client_update_required" still gives "client_update_required".
std::optional<QString> clientVersionErrorKey(const QString& message) {
    const QString m = message.toLower();
    for (const QString& word : kVersionWords) {
        if (m.contains(word)) return word;
    }
    return std::nullopt;
}

// Goes from the most specific evidence to the least. PERMISSION_DENIED (7) with "device limit
// exceeded" gives "device_limit_exceeded"; with an unlisted message it gives "unauthorized". A
// status such as UNAVAILABLE (14) with an unlisted message gives no key. A foreign failure gives
// none either, because its text arrives here empty.
std::optional<QString> apiErrorKey(const ApiFailure& error) {
    const QString m = errorMessageText(error);
    if (auto key = backendMessageErrorKey(m)) return key;
    if (auto key = clientVersionErrorKey(m)) return key;
    if (error.isGrpcStatus()) {
        if (error.code == grpc_code::kInvalidArgument) return QStringLiteral("validation_failed");
        if (error.code == grpc_code::kPermissionDenied ||
            error.code == grpc_code::kUnauthenticated) {
            return QStringLiteral("unauthorized");
        }
    }
    return std::nullopt;
}

// A given code is not checked against the known keys, and it hides whatever key the error itself
// would give.
QString errorKeyOrCode(const QString& errorCode, const ApiFailure& error) {
    const QString code = errorCode.trimmed();
    if (!code.isEmpty()) return code;
    return apiErrorKey(error).value_or(QString());
}

// The code must equal a version word, case included, while the message may hold one anywhere and
// in any case.
bool isClientVersionGateError(const QString& errorCode, const QString& message) {
    if (kVersionWords.contains(errorCode.trimmed())) return true;
    const QString m = message.toLower();
    for (const QString& word : kVersionWords) {
        if (m.contains(word)) return true;
    }
    return false;
}

// A heuristic for texts that read like networking internals. Markers must be in lower case, since
// they are searched for in the lowered message. Each marker added makes userFacingErrorText
// replace more messages with its fallback.
bool looksLikeTransportError(const QString& message) {
    static const QStringList markers = {QStringLiteral("grpc"),
                                        QStringLiteral("http exception"),
                                        QStringLiteral("httpexception"),
                                        QStringLiteral("socketexception"),
                                        QStringLiteral("statuscode"),
                                        QStringLiteral("status code"),
                                        QStringLiteral("request failed"),
                                        QStringLiteral("connection error"),
                                        QStringLiteral("connection closed"),
                                        QStringLiteral("failed with 404"),
                                        QStringLiteral("status 404"),
                                        QStringLiteral("404 not found")};
    const QString m = message.toLower();
    for (const QString& marker : markers) {
        if (m.contains(marker)) return true;
    }
    return false;
}

// Needs both the status and the text: "refresh token is invalid" under UNAVAILABLE is not a
// revoked session. The text is compared directly, not through the message table, so
// "user_not_found" matches and "user not found" does not.
bool isRevokedSessionGrpcError(const ApiFailure& error) {
    if (!error.isGrpcStatus()) return false;
    if (error.code != grpc_code::kUnauthenticated && error.code != grpc_code::kPermissionDenied) {
        return false;
    }
    return kRevokedMessages.contains(normalised(error.text));
}

// Wider than isRevokedSessionGrpcError: the status code is not looked at, and a missing refresh
// token counts too.
bool isSessionInvalidatingGrpcError(const ApiFailure& error) {
    if (!error.isGrpcStatus()) return false;
    const QString m = normalised(error.text);
    return kRevokedMessages.contains(m) || m == QLatin1String("refresh_token is required");
}

// Knows keys only; the refresh token sentences are left to isSessionInvalidatingError, which also
// sees the message.
bool isSessionInvalidatingErrorCode(const QString& errorCode) {
    return kSessionEndingKeys.contains(errorCode.trimmed());
}

// Without a code the message supplies the key: "device not found" maps to
// "account_device_not_found" and gives true.
bool isSessionInvalidatingError(const QString& errorCode, const QString& message) {
    const QString key = errorKeyOrCode(errorCode, ApiFailure::message(message));
    if (kSessionEndingKeys.contains(key)) return true;
    // Checked even when a code was given, as the code would otherwise hide the message:
    // "unauthorized" with "refresh token is invalid" still ends the session.
    const QString m = normalised(message);
    return m == QLatin1String("refresh token is invalid") ||
           m == QLatin1String("refresh token replay detected");
}

// With no code, "active subscription required" maps to "subscription_required" and gives true.
// With a code, the message is not consulted.
bool isSubscriptionRequiredError(const QString& errorCode, const QString& message) {
    const QString key = errorKeyOrCode(errorCode, ApiFailure::message(message));
    return key == QLatin1String("subscription_required") ||
           key == QLatin1String("subscription_not_found");
}

}  // namespace zavro
