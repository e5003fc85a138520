/*
 * Turns the callback form of a channel call into one that a coroutine can await. The handler that
 * call passes on fills a shared outcome, which wakes the waiting coroutine; invoke builds on call
 * and throws for an answer that is no success.
 */
#include "app/core/method_channel.h"

#include "app/core/async_kit.h"

#include <memory>
#include <utility>

namespace zavro {

QCoro::Task<ChannelAnswer> MethodChannel::call(std::string method, ChannelValue arguments) {
    // The outcome outlives this frame if the caller goes away before the answer arrives.
    auto outcome = std::make_shared<detail::Outcome<ChannelAnswer>>();
    invokeMethod(method, std::move(arguments), [outcome](ChannelAnswer answer) {
        // Only the first answer counts; a second must not overwrite a value that is already being
        // handed on.
        if (outcome->done) return;
        outcome->value = std::move(answer);
        outcome->finish();
    });
    detail::OutcomeAwaiter<ChannelAnswer> answered{outcome.get()};
    co_await answered;
    co_return std::move(*outcome->value);
}

QCoro::Task<ChannelValue> MethodChannel::invoke(std::string method, ChannelValue arguments) {
    // The name is copied, not moved, since the exception at the end still needs it.
    auto pending = call(method, std::move(arguments));
    ChannelAnswer answer = co_await std::move(pending);
    switch (answer.kind) {
        case ChannelAnswer::Kind::Success:
            co_return std::move(answer.value);
        case ChannelAnswer::Kind::Error:
            throw ChannelErrorException(std::move(answer.error));
        case ChannelAnswer::Kind::NotImplemented:
            break;
    }
    throw ChannelNotImplementedException(method);
}

}  // namespace zavro
