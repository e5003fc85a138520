/*
 * Builds the three kinds of channel answer and the exceptions that carry the two failed kinds as
 * text. ChannelErrorException uses toString() for its what(), so code, message and details can all
 * be read there.
 */
#include "app/core/channel_answer.h"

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

// A default-constructed answer already has the kind NotImplemented.
ChannelAnswer ChannelAnswer::notImplemented() { return ChannelAnswer{}; }

std::string notImplementedText(const std::string& method) {
    return "No implementation found for method " + method;
}

// The base class is initialised before m_error, so the text is made while `error` still holds its
// values.
ChannelErrorException::ChannelErrorException(ChannelError error)
    : std::runtime_error(error.toString()), m_error(std::move(error)) {}

ChannelNotImplementedException::ChannelNotImplementedException(const std::string& method)
    : std::runtime_error(notImplementedText(method)) {}

}  // namespace zavro
