/*
 * Checks the target on each call: with none left, onAnswer runs before invokeMethod returns, so
 * callers must be ready for a synchronous answer.
 */
#include "app/core/closable_channel.h"

#include <utility>

namespace zavro {

void ClosableChannel::invokeMethod(const std::string& method, ChannelValue arguments,
                                   AnswerHandler onAnswer) {
    if (!m_target) {
        onAnswer(ChannelAnswer::failure("CHANNEL_CLOSED", "The channel closed before " + method));
        return;
    }
    m_target->invokeMethod(method, std::move(arguments), std::move(onAnswer));
}

}  // namespace zavro
