#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/core/json_nesting.h"

namespace zavro {

// JSON text from outside the program that cannot be taken: not JSON, or nested deeper than
// kMaxJsonDepth. The message quotes nothing of the text (it may hold credentials).
class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one way JSON text from outside (files, stored values, answers) becomes a value. Nesting
// over kMaxJsonDepth is refused before anything is built. Keys keep their order.
nlohmann::ordered_json parseJsonText(std::string_view text);
nlohmann::ordered_json parseJsonText(const QByteArray& text);

// As parseJsonText, but none instead of the exception; `error` (when given) gets its message.
std::optional<nlohmann::ordered_json> tryParseJsonText(std::string_view text,
                                                       QString* error = nullptr);

}  // namespace zavro
