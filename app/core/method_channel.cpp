#include "app/core/method_channel.h"

#include "app/core/async_kit.h"

#include <memory>
#include <utility>

namespace zavro {

std::string ChannelError::toString() const {
    // Replacement keeps invalid UTF-8 in a string value from throwing while writing it out.
    const std::string detailsText =
        details.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return "ChannelError(" + code + ", " + message + ", " + detailsText + ")";
}

ChannelAnswer ChannelAnswer::success(ChannelValue value) {
    ChannelAnswer answer;
    answer.kind = Kind::Success;
    answer.value = std::move(value);
    return answer;
}

ChannelAnswer ChannelAnswer::failure(std::string code, std::string message, ChannelValue details) {
    ChannelAnswer answer;
    answer.kind = Kind::Error;
    answer.error = ChannelError{std::move(code), std::move(message), std::move(details)};
    return answer;
}

ChannelAnswer ChannelAnswer::notImplemented() { return ChannelAnswer{}; }

std::string notImplementedText(const std::string& method) {
    return "No implementation found for method " + method;
}

ChannelErrorException::ChannelErrorException(ChannelError error)
    : std::runtime_error(error.toString()), m_error(std::move(error)) {}

ChannelNotImplementedException::ChannelNotImplementedException(const std::string& method)
    : std::runtime_error(notImplementedText(method)) {}

QCoro::Task<ChannelAnswer> MethodChannel::call(std::string method, ChannelValue arguments) {
    // The outcome outlives this frame if the caller goes away before the answer arrives.
    auto outcome = std::make_shared<detail::Outcome<ChannelAnswer>>();
    invokeMethod(method, std::move(arguments), [outcome](ChannelAnswer answer) {
        if (outcome->done) return;
        outcome->value = std::move(answer);
        outcome->finish();
    });
    detail::OutcomeAwaiter<ChannelAnswer> answered{outcome.get()};
    co_await answered;
    co_return std::move(*outcome->value);
}

QCoro::Task<ChannelValue> MethodChannel::invoke(std::string method, ChannelValue arguments) {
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
