#include "helper/text_helpers.h"

#include "platform/win/win_types.h"

#include <cwctype>

namespace zavro::helper {

std::vector<WString> SplitByPipe(const WString& text) {
    std::vector<WString> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t bar = text.find(u'|', start);
        if (bar == WString::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return fields;
}

std::vector<std::string> SplitCommaList(const WString& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(u',', start);
        if (comma == WString::npos) comma = text.size();
        if (comma > start) items.push_back(WideToUtf8(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

WString SanitizeReplyDetail(WString text) {
    for (char16_t& unit : text) {
        if (unit == u'|') {
            unit = u'/';
        } else if (unit == u'\r' || unit == u'\n') {
            unit = u' ';
        }
    }
    if (text.size() > kMaxReplyDetailUnits) text.resize(kMaxReplyDetailUnits);
    return text;
}

WString Utf8ToWide(const std::string& text) { return win::Utf8ToWide(text); }

std::string WideToUtf8(const WString& text) { return win::WideToUtf8(text); }

WString ToLowerWide(WString text) {
    for (char16_t& unit : text) unit = static_cast<char16_t>(std::towlower(unit));
    return text;
}

WString JoinWithSpaces(const std::vector<std::string>& items) {
    WString out;
    for (const std::string& item : items) {
        if (&item != &items.front()) out.push_back(u' ');
        out += Utf8ToWide(item);
    }
    return out;
}

std::string NormalizeIpText(std::string text) {
    const std::size_t zone = text.find('%');
    if (zone != std::string::npos) text.resize(zone);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string EscapeJsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

WString QuoteCommandLineArgument(const WString& argument, std::u16string_view quoteTriggers) {
    if (argument.empty()) return u"\"\"";
    if (argument.find_first_of(quoteTriggers) == WString::npos) return argument;
    WString out = u"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == u'\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            out.append(backslashes * 2, u'\\');
            break;
        }
        if (argument[i] == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        out.push_back(argument[i]);
    }
    out.push_back(u'"');
    return out;
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string Base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    std::size_t symbols = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        if (padding > 0) return {};
        const int value = Base64Value(c);
        if (value < 0) return {};
        ++symbols;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2 || symbols % 4 != 0) return {};
    return out;
}

WString WideNumber(uint32_t value) { return Utf8ToWide(std::to_string(value)); }

namespace {

// Leading white space, an optional sign, then decimal digits up to the first other unit.
// False when no digit is read or the magnitude passes `limit`.
bool ReadDecimal(const WString& text, uint64_t limit, bool& negative, uint64_t& magnitude) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    magnitude = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        magnitude = magnitude * 10 + (text[i] - u'0');
        if (magnitude > limit) return false;
    }
    return digits;
}

}  // namespace

bool ParseUnsignedLikeWcstoul(const WString& text, uint32_t& value) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ReadDecimal(text, UINT32_MAX, negative, magnitude)) return false;
    value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                     : static_cast<uint32_t>(magnitude);
    return true;
}

bool ParseSignedLikeWcstol(const WString& text, int32_t& value) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ReadDecimal(text, uint64_t{INT32_MAX} + 1, negative, magnitude)) return false;
    if (!negative && magnitude > uint64_t{INT32_MAX}) return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    return true;
}

}  // namespace zavro::helper
