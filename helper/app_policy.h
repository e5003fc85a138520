#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "helper/text_helpers.h"

namespace zavro::helper {

// The application's per-application routing policy as the helper reads it.
struct AppBypassPolicy {
    bool enabled = false;
    WString mode;
    std::vector<WString> apps;
};

inline constexpr std::size_t kMaxAppPolicyUnits = 65536;
inline constexpr std::size_t kMaxAppPolicyEntries = 256;
inline constexpr std::size_t kMinAppPathUnits = 7;
inline constexpr std::size_t kMaxAppPathUnits = 2079;

// A small scanner over the policy text, not a general JSON parser: keys are found anywhere in
// the text, the first occurrence followed by a colon counts.
std::optional<std::size_t> FindJsonValue(const WString& text, const WString& key);
void SkipJsonWhitespace(const WString& text, std::size_t& position);
bool ReadJsonString(const WString& text, std::size_t& position, WString& value);
bool ReadJsonBool(const WString& text, const WString& key, bool& value, bool& found);
bool ReadJsonStringArray(const WString& text, const WString& key, std::vector<WString>& list,
                         bool& found);

// True when the path names an existing executable in full form; else false with the message.
bool ValidateAppPath(const WString& path, WString& message);

// Strict validation; the first failing rule gives the message.
bool ParseAppBypassPolicy(const WString& text, AppBypassPolicy& policy, WString& message);

}  // namespace zavro::helper
