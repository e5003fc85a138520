#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zavro {

// An xray configuration: a JSON object whose keys keep their order and whose numbers keep
// their kind (integer or double), so that the written text is exactly what the rewrite made.
using XrayConfig = nlohmann::ordered_json;
using Json = nlohmann::ordered_json;

namespace xray_json {

// Compact JSON text (no white space), UTF-8, non-ASCII characters written as they are.
std::string compact(const Json& value);

// The value's text form: a text as itself, 443 as "443", 443.0 as "443.0", true as "true";
// lists and objects in a readable bracketed form. Absent and null give none.
std::optional<std::string> textForm(const Json* value);

// Value under key of an object, or nullptr when the holder is no object or lacks the key.
const Json* find(const Json& holder, const char* key);

// A copy of the object under key, or an empty object when it is absent or no object.
Json objectOrEmpty(const Json& holder, const char* key);

// A copy of the list under key, or an empty list when it is absent or no list.
Json listOrEmpty(const Json& holder, const char* key);

// True when value is a text equal to text.
bool isText(const Json* value, const char* text);

// True when value is a list holding the text.
bool listContainsText(const Json* value, const char* text);

// True when holder[key] is a JSON integer (not a double).
bool isInteger(const Json* value);

}  // namespace xray_json
}  // namespace zavro
