#pragma once

// Reading a channel call's arguments: only a map counts as arguments, only a string as a
// string, and list items of other kinds are skipped.

#include "app/core/channel_answer.h"

#include <string>
#include <vector>

namespace zavro::runner {

// The arguments when they are a map, else none.
const ChannelValue* ArgumentsAsMap(const ChannelValue& arguments);

// True and `out` set when `key` holds a string; `out` is left alone otherwise (null included).
bool GetStringArgument(const ChannelValue* map, const char* key, std::string& out);

// The string items under `key`, in order; a missing key or a non-list gives an empty list.
std::vector<std::string> GetStringListArgument(const ChannelValue* map, const char* key);

}  // namespace zavro::runner
