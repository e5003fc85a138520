#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace zavro {

// What error classification sees of a failure. A gRPC status error keeps its code and
// message; an AppError (and a plain message text) its text; anything else (exceptions of the
// C++ runtime or of libraries) is "foreign": its text is for logs only, never for the user.
struct ApiFailure {
    enum class Kind { grpcStatus, text, foreign };

    Kind kind = Kind::text;
    int code = 0;
    QString text;

    static ApiFailure grpcStatus(int code, QString message);
    static ApiFailure message(QString text);
    static ApiFailure foreign(QString text);
    static ApiFailure of(std::exception_ptr error);

    bool isGrpcStatus() const { return kind == Kind::grpcStatus; }
};

// gRPC status codes the policy names.
namespace grpc_code {
inline constexpr int kInvalidArgument = 3;
inline constexpr int kDeadlineExceeded = 4;
inline constexpr int kPermissionDenied = 7;
inline constexpr int kUnavailable = 14;
inline constexpr int kUnauthenticated = 16;
}  // namespace grpc_code

QString errorMessageText(const ApiFailure& error);
std::optional<QString> backendMessageErrorKey(const QString& message);
std::optional<QString> clientVersionErrorKey(const QString& message);
std::optional<QString> apiErrorKey(const ApiFailure& error);
// The trimmed errorCode as given, else the key of `error`, else empty.
QString errorKeyOrCode(const QString& errorCode, const ApiFailure& error);
bool isClientVersionGateError(const QString& errorCode, const QString& message);
bool looksLikeTransportError(const QString& message);

// Session and subscription tests.
bool isRevokedSessionGrpcError(const ApiFailure& error);
bool isSessionInvalidatingGrpcError(const ApiFailure& error);
bool isSessionInvalidatingErrorCode(const QString& errorCode);
bool isSessionInvalidatingError(const QString& errorCode, const QString& message);
bool isSubscriptionRequiredError(const QString& errorCode, const QString& message);

}  // namespace zavro
