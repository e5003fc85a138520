#pragma once

// The values of the native channel "zavro_vpn/windows" and its answers (see method_channel.h).
// Free of Qt, so that the runner's native side builds without it.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace zavro {

using ChannelValue = nlohmann::ordered_json;

inline constexpr const char* kVpnChannelName = "zavro_vpn/windows";

struct ChannelError {
    std::string code;
    std::string message;
    // Absent (null), a 32-bit code, or a map.
    ChannelValue details;

    // Stable text form holding all three, details written out as compact JSON, e.g.
    // ChannelError(XRAY_ERROR, Failed to start xray, {"error":10048,"detail":"bind: ..."}).
    // Callers classify errors by this text, so its shape does not change.
    std::string toString() const;
    bool operator==(const ChannelError&) const = default;
};

struct ChannelAnswer {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    ChannelValue value;  // Success only
    ChannelError error;  // Error only

    static ChannelAnswer success(ChannelValue value);
    static ChannelAnswer failure(std::string code, std::string message,
                                 ChannelValue details = nullptr);
    static ChannelAnswer notImplemented();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

// "No implementation found for method <name>".
std::string notImplementedText(const std::string& method);

class ChannelErrorException : public std::runtime_error {
public:
    explicit ChannelErrorException(ChannelError error);
    const ChannelError& error() const { return m_error; }

private:
    ChannelError m_error;
};

class ChannelNotImplementedException : public std::runtime_error {
public:
    explicit ChannelNotImplementedException(const std::string& method);
};

}  // namespace zavro
