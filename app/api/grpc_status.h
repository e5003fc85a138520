#pragma once

// The outcome of one backend call as a gRPC status: code and message.

#include <exception>
#include <string>

namespace zavro {

struct GrpcStatus {
    // The codes this layer produces or the call policy names.
    static constexpr int kOk = 0;
    static constexpr int kInvalidArgument = 3;
    static constexpr int kDeadlineExceeded = 4;
    static constexpr int kPermissionDenied = 7;
    static constexpr int kUnimplemented = 12;
    static constexpr int kInternal = 13;
    static constexpr int kUnavailable = 14;
    static constexpr int kDataLoss = 15;
    static constexpr int kUnauthenticated = 16;

    int code = kOk;
    std::string message;

    bool ok() const { return code == kOk; }
};

// A failed call, thrown by the typed call routine; code and message are the status's.
class GrpcStatusError : public std::exception {
public:
    explicit GrpcStatusError(GrpcStatus status);

    int code() const { return m_status.code; }
    const std::string& message() const { return m_status.message; }
    const GrpcStatus& status() const { return m_status; }
    // "gRPC Error (code: 14, message: ...)"
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    GrpcStatus m_status;
    std::string m_text;
};

}  // namespace zavro
