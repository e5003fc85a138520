/*
 * Reads call arguments without throwing on a wrong shape: ArgumentsAsMap turns anything but a map
 * into a null pointer, which both readers accept and treat like a missing key.
 */
#include "runner/channel_arguments.h"

namespace zavro::runner {

const ChannelValue* ArgumentsAsMap(const ChannelValue& arguments) {
    return arguments.is_object() ? &arguments : nullptr;
}

bool GetStringArgument(const ChannelValue* map, const char* key, std::string& out) {
    if (!map) return false;
    auto it = map->find(key);
    if (it == map->end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::vector<std::string> GetStringListArgument(const ChannelValue* map, const char* key) {
    std::vector<std::string> items;
    if (!map) return items;
    auto it = map->find(key);
    if (it == map->end() || !it->is_array()) return items;
    // A list of "a", 1, "b" gives "a", "b", so positions can shift.
    for (const auto& item : *it)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

}  // namespace zavro::runner
