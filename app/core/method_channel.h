#pragma once

// The native channel "zavro_vpn/windows": the application's only way to the machine.
//
// A call carries a method name and a value, and is answered exactly once with a value, an error
// (code, message, details) or not-implemented. Values are `ordered_json`: null, bool, integers
// (counts and Win32 codes fit 32 bits, byte counters use 64), double, string, list and
// string-keyed map. A null arguments value means "no arguments" and differs from an empty map.
//
//   MethodChannel::invokeMethod(name, args, onAnswer)   the raw call; the channel's contract
//   co_await channel.call(name, args)                    the ChannelAnswer, never throws for it
//   co_await channel.invoke(name, args)                  the success value; an error answer
//                                                        throws ChannelErrorException, a
//                                                        missing method
//                                                        ChannelNotImplementedException

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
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

class MethodChannel {
public:
    using AnswerHandler = std::function<void(ChannelAnswer)>;

    virtual ~MethodChannel() = default;

    // Sends one call. `onAnswer` runs exactly once on the Qt main thread: the runner answers on
    // a later turn of the loop, a test fake may answer before this returns. `arguments` is
    // copied; null means no arguments.
    virtual void invokeMethod(const std::string& method, ChannelValue arguments,
                              AnswerHandler onAnswer) = 0;

    QCoro::Task<ChannelAnswer> call(std::string method, ChannelValue arguments = nullptr);
    QCoro::Task<ChannelValue> invoke(std::string method, ChannelValue arguments = nullptr);
};

}  // namespace zavro
