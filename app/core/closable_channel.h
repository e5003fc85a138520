#pragma once
// A channel in front of one that may go away first.

#include "app/core/method_channel.h"

namespace zavro {

// Forwards calls to `target` until close(). After that no call reaches it: each later call is
// answered at once with a "CHANNEL_CLOSED" error. Calls sent before keep the answer the target
// gives them, if any.
class ClosableChannel : public MethodChannel {
public:
    explicit ClosableChannel(MethodChannel& target) : m_target(&target) {}
    void close() { m_target = nullptr; }
    bool forwardsTo(const MethodChannel& target) const { return m_target == &target; }

    void invokeMethod(const std::string& method, ChannelValue arguments,
                      AnswerHandler onAnswer) override;

private:
    MethodChannel* m_target;
};

}  // namespace zavro
