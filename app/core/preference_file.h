#pragma once

// The preference file's text: what a loaded file keeps, on its own so it can be checked apart
// from the store's file jobs.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace zavro {

enum class PreferenceType { text, boolean, textList };

// The type a known key is stored as; none for keys the application does not know. The
// preference store drops a loaded value of another type, so it counts as absent.
std::optional<PreferenceType> knownPreferenceType(const QString& key);
// Whether the value is of that type (a list of texts: an array of strings only).
bool preferenceValueHasType(const nlohmann::ordered_json& value, PreferenceType type);

// The values of a preference file: none when the text is not a JSON object (or nests too
// deep). Known keys that hold another type are dropped, each with a console line.
std::optional<nlohmann::ordered_json> parsePreferenceFile(std::string_view text);

// "a text", "a boolean", "a list", "a number", "an object" or "null".
const char* preferenceValueTypeName(const nlohmann::ordered_json& value);

}  // namespace zavro
