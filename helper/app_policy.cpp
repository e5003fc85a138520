/*
 * Reads the per-application policy text into an AppBypassPolicy, or refuses it with a message for
 * the first rule it breaks. ParseAppBypassPolicy drives the work: it looks each key up from the
 * start of the text, so the order of keys does not matter, and the string and array readers move a
 * position index on from the value found. The executable paths are checked last, one by one,
 * against the file system too. The caller's policy changes only on success.
 */
#include "helper/app_policy.h"

#include "platform/win/files.h"

namespace zavro::helper {

namespace {

bool IsJsonWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The position is tested first because compare throws std::out_of_range beyond the end. A word cut
// short by the end of the text simply compares unequal.
bool StartsWithAt(const WString& text, std::size_t position, std::u16string_view word) {
    return position <= text.size() && text.compare(position, word.size(), word) == 0;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

}  // namespace

void SkipJsonWhitespace(const WString& text, std::size_t& position) {
    while (position < text.size() && IsJsonWhitespace(text[position])) ++position;
}

// Accepts a hit on the quoted key only if a colon follows, with blanks allowed between. In
// {"mode":"apps","apps":[]} the first "apps" is followed by a comma, so the search goes on to the
// second. The result can equal the size of the text when nothing follows the colon, so readers
// check bounds before indexing.
std::optional<std::size_t> FindJsonValue(const WString& text, const WString& key) {
    const WString quoted = u"\"" + key + u"\"";
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(quoted, from);
        if (found == WString::npos) return std::nullopt;
        std::size_t position = found + quoted.size();
        SkipJsonWhitespace(text, position);
        if (position < text.size() && text[position] == u':') {
            ++position;
            SkipJsonWhitespace(text, position);
            return position;
        }
        from = found + quoted.size();
    }
}

// Expects position on the opening quote. On success it moves just past the closing quote; on
// failure it stays where it was, though value may already hold part of the string.
bool ReadJsonString(const WString& text, std::size_t& position, WString& value) {
    if (position >= text.size() || text[position] != u'"') return false;
    value.clear();
    std::size_t i = position + 1;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'"') {
            position = i + 1;
            return true;
        }
        if (c != u'\\') {
            value += c;
            ++i;
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case u'"':
                value += u'"';
                break;
            case u'/':
                value += u'/';
                break;
            case u'\\':
                value += u'\\';
                break;
            case u'b':
                value += char16_t{8};
                break;
            case u'f':
                value += char16_t{12};
                break;
            case u'n':
                value += char16_t{10};
                break;
            case u'r':
                value += char16_t{13};
                break;
            case u't':
                value += char16_t{9};
                break;
            case u'u': {
                // Here i is on the u, so the fourth digit is at i + 4 and must lie inside the
                // text. Each digit moves the unit up by four bits: 0041 ends as 4 * 16 + 1 = 65,
                // the letter A.
                if (i + 4 >= text.size()) return false;
                char16_t unit = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int digit = HexValue(text[i + k]);
                    if (digit < 0) return false;
                    unit = static_cast<char16_t>(unit * 16 + digit);
                }
                value += unit;  // surrogate halves stay as they are
                i += 4;
                break;
            }
            default:
                return false;
        }
        ++i;
    }
    return false;
}

// A missing key is no error: the call returns true with found false and value untouched. False
// means the key is there but its value starts with neither word.
bool ReadJsonBool(const WString& text, const WString& key, bool& value, bool& found) {
    const auto position = FindJsonValue(text, key);
    found = position.has_value();
    if (!found) return true;
    if (StartsWithAt(text, *position, u"true")) {
        value = true;
        return true;
    }
    if (StartsWithAt(text, *position, u"false")) {
        value = false;
        return true;
    }
    return false;
}

// A missing key returns true with found false, so a caller that requires the list must test both.
// Items must be strings; at the first other item the read fails, and list may then hold the items
// before it.
bool ReadJsonStringArray(const WString& text, const WString& key, std::vector<WString>& list,
                         bool& found) {
    const auto start = FindJsonValue(text, key);
    found = start.has_value();
    if (!found) return true;
    std::size_t position = *start;
    SkipJsonWhitespace(text, position);
    if (position >= text.size() || text[position] != u'[') return false;
    ++position;
    list.clear();
    for (;;) {
        SkipJsonWhitespace(text, position);
        if (position >= text.size()) return false;
        if (text[position] == u']') return true;
        WString item;
        if (!ReadJsonString(text, position, item)) return false;
        list.push_back(std::move(item));
        SkipJsonWhitespace(text, position);
        if (position >= text.size()) return false;
        if (text[position] == u']') return true;
        if (text[position] != u',') return false;
        ++position;
    }
}

bool ValidateAppPath(const WString& path, WString& message) {
    // Must run first, because the checks below index path[2] and path[n - 4] without a guard. The
    // shortest path that fits is C:\.exe with seven units, where n - 4 is 3, right after the drive
    // prefix.
    if (path.size() < kMinAppPathUnits || path.size() > kMaxAppPathUnits) {
        message = u"app path length is invalid";
        return false;
    }
    if (!IsAsciiLetter(path[0]) || path[1] != u':' || (path[2] != u'\\' && path[2] != u'/')) {
        message = u"app must be a full executable path";
        return false;
    }
    const std::size_t n = path.size();
    if (path[n - 4] != u'.' || AsciiLower(path[n - 3]) != u'e' || AsciiLower(path[n - 2]) != u'x' ||
        AsciiLower(path[n - 1]) != u'e') {
        message = u"app path must end with .exe";
        return false;
    }
    if (path.find_first_of(u"<>\"|?*\r\n") != WString::npos) {
        message = u"app path contains unsupported characters";
        return false;
    }
    const win::DWORD attributes = win::GetFileAttributesW(path.c_str());
    // A directory can also have a name ending in .exe, so existing is not enough.
    if (attributes != win::INVALID_FILE_ATTRIBUTES &&
        !(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
        return true;
    }
    message = u"app executable not found: " + path;
    return false;
}

bool ParseAppBypassPolicy(const WString& text, AppBypassPolicy& policy, WString& message) {
    if (text.empty()) {
        message = u"policy is empty";
        return false;
    }
    if (text.size() > kMaxAppPolicyUnits) {
        message = u"policy is too large";
        return false;
    }
    bool enabled = false;
    bool found = false;
    if (!ReadJsonBool(text, u"enabled", enabled, found)) {
        message = u"enabled must be true or false";
        return false;
    }
    AppBypassPolicy parsed;
    // A missing enabled key counts as switched off. The result is then a default policy, and mode
    // and apps are not looked at, so errors in them go unreported.
    if (!found || !enabled) {
        policy = parsed;
        return true;
    }
    parsed.enabled = true;

    auto modePosition = FindJsonValue(text, u"mode");
    if (!modePosition || !ReadJsonString(text, *modePosition, parsed.mode)) {
        message = u"mode is missing";
        return false;
    }
    if (parsed.mode != u"bypassSelected" && parsed.mode != u"vpnOnlySelected") {
        message = u"mode must be bypassSelected or vpnOnlySelected";
        return false;
    }
    if (!ReadJsonStringArray(text, u"apps", parsed.apps, found) || !found) {
        message = u"apps must be an array of full executable paths";
        return false;
    }
    if (parsed.apps.empty()) {
        message = u"enabled app routing requires at least one executable";
        return false;
    }
    if (parsed.apps.size() > kMaxAppPolicyEntries) {
        message = u"too many app routing entries";
        return false;
    }
    for (const WString& app : parsed.apps) {
        if (!ValidateAppPath(app, message)) return false;
    }
    policy = std::move(parsed);
    return true;
}

}  // namespace zavro::helper
