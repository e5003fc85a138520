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

#include "app/core/channel_answer.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

namespace zavro {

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
