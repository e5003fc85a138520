/*
 * Looks up and prints order-keeping JSON values, giving a null pointer, an empty container or no
 * text where data is absent or of another kind. find is the base lookup, and the copying getters
 * go through it. The pointer it returns can go straight into textForm, isText, listContainsText or
 * isInteger, which all accept null. textForm hands other values to anyText, which calls itself for
 * nested lists and objects.
 */
#include "app/routing/xray_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zavro::xray_json {

std::string compact(const Json& value) {
    // Indent -1 keeps the text on one line. The replace handler writes U+FFFD for invalid UTF-8,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {

std::string doubleText(double d) {
    // Integral doubles keep a ".0" so that they read differently from integers.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", d);
        return buffer;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    // to_chars writes no terminating zero, so the length comes from result.ptr.
    return std::string(buffer, result.ptr);
}

std::string anyText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return doubleText(value.get<double>());
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::null:
            return "null";
        case Json::value_t::array: {
            std::string text = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) text += ", ";
                first = false;
                // Nested texts get no quotes: ["a", 1] becomes [a, 1], which is for reading and
                // not for parsing.
                text += anyText(item);
            }
            return text + "]";
        }
        case Json::value_t::object: {
            std::string text = "{";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) text += ", ";
                first = false;
                text += key + ": " + anyText(item);
            }
            return text + "}";
        }
        default:
            return {};
    }
}

}  // namespace

std::optional<std::string> textForm(const Json* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    return anyText(*value);
}

const Json* find(const Json& holder, const char* key) {
    if (!holder.is_object()) return nullptr;
    auto it = holder.find(key);
    // The pointer leads into holder. Adding or erasing keys there can move the entries and leave
    // it dangling.
    return it == holder.end() ? nullptr : &*it;
}

Json objectOrEmpty(const Json& holder, const char* key) {
    const Json* value = find(holder, key);
    return value != nullptr && value->is_object() ? *value : Json::object();
}

Json listOrEmpty(const Json& holder, const char* key) {
    const Json* value = find(holder, key);
    return value != nullptr && value->is_array() ? *value : Json::array();
}

bool isText(const Json* value, const char* text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool listContainsText(const Json* value, const char* text) {
    if (value == nullptr || !value->is_array()) return false;
    for (const auto& item : *value) {
        if (isText(&item, text)) return true;
    }
    return false;
}

// Unsigned numbers count as integers too: 443 passes, 443.0 does not.
bool isInteger(const Json* value) { return value != nullptr && value->is_number_integer(); }

}  // namespace zavro::xray_json
