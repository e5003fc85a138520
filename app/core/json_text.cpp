/*
 * Parses JSON text after a nesting check and reports failures as JsonTextError, or as none through
 * tryParseJsonText.
 */
#include "app/core/json_text.h"

#include <string>

namespace zavro {

nlohmann::ordered_json parseJsonText(std::string_view text) {
    // This must run before the parser builds a tree, as later recursive walks of a deeper one
    // could exhaust the stack.
    if (!jsonNestingWithin(text)) {
        throw JsonTextError("JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // nlohmann's own message quotes the text around the fault; the position is enough.
        throw JsonTextError("Invalid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        // Reached by numbers such as 1e999; parse_error derives from this exception type, so its
        // handler has to stand first.
        throw JsonTextError("Invalid JSON: a number is out of range");
    }
}

nlohmann::ordered_json parseJsonText(const QByteArray& text) {
    return parseJsonText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

std::optional<nlohmann::ordered_json> tryParseJsonText(std::string_view text, QString* error) {
    try {
        return parseJsonText(text);
    } catch (const JsonTextError& failure) {
        // The message is written only on failure; after a success the caller's text is unchanged.
        if (error) *error = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}

}  // namespace zavro
