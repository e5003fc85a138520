/*
 * Text conversions and parsers shared by the pipe protocol, registry access and command-line
 * building. The functions keep no state and take text by value or const reference, so the caller's
 * input is not changed. Splitting, escaping and quoting each follow the rules of the format they
 * serve. The public number parsers share ParseDecimal, which checks a caller-supplied limit, and
 * the 32-bit versions then apply the sign.
 */
#include "helper/text_helpers.h"

#include "platform/win/win_types.h"

#include <cwctype>

namespace zavro::helper {

std::vector<WString> SplitByPipe(const WString& text) {
    std::vector<WString> fields;
    std::size_t start = 0;
    // The loop ends once start reaches the end, which drops an empty last field: "a||b|" gives
    // "a", "" and "b".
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
    // start may equal the size, for instance after a final comma; the item is then empty and is
    // skipped. Setting comma to the size makes the last item end there and pushes start past the
    // end, which stops the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(u',', start);
        if (comma == WString::npos) comma = text.size();
        if (comma > start) items.push_back(WideToUtf8(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

// The bar separates reply fields and would split the detail. Each replacement is one unit for one,
// so CR LF becomes two blanks.
WString SanitizeReplyDetail(WString text) {
    for (char16_t& unit : text) {
        if (unit == u'|') {
            unit = u'/';
        } else if (unit == u'\r' || unit == u'\n') {
            unit = u' ';
        }
    }
    // Guarded because resize would pad a shorter text with NULs.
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
        // Compares addresses, not contents, so repeated items still get their blank. Items are not
        // quoted, and one containing a blank can no longer be told apart.
        if (&item != &items.front()) out.push_back(u' ');
        out += Utf8ToWide(item);
    }
    return out;
}

// The address is not validated: "FE80::1%12" becomes "fe80::1". The explicit letter range keeps
// the result independent of the locale.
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
    // Going byte by byte is fine for UTF-8, since bytes of multi-byte characters never equal a
    // quote or backslash.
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

// Backslashes are special to the splitting rules only in front of a quotation mark, so each run is
// counted before the next character decides how it is written.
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
            // Doubled for the run, plus one to escape the quote itself: one backslash before a
            // quote becomes three.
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
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes above 127 from being sign-extended over the other bits.
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes remain, and missing bits count as zero: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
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

// Malformed text and empty text both return an empty string, so a caller that must tell them apart
// has to check the input first.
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
        // Padding may only end the text; a symbol after "=" rejects everything.
        if (padding > 0) return {};
        const int value = Base64Value(c);
        if (value < 0) return {};
        ++symbols;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        // A byte is emitted once 8 bits are waiting. For "TWE=" the counts run 6, 12 (emit, 4
        // left), 10 (emit, 2 left), and the last 2 bits are dropped. Older bits shifted out of
        // `buffer` have already been emitted.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Padding counts as symbols, so the total must be a multiple of four.
    if (padding > 2 || symbols % 4 != 0) return {};
    return out;
}

WString WideNumber(uint32_t value) { return Utf8ToWide(std::to_string(value)); }

WString DecodeUtf16Le(const void* bytes, std::size_t size) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    WString text;
    // Written as i + 1 < size because size - 1 would wrap for an empty buffer. Units are built
    // from single bytes, so the data needs no alignment.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

namespace {

// Bytes of UTF-8 text are taken as unsigned, so a lead byte never passes for white space.
template <class Unit>
wint_t AsWide(Unit unit) {
    if constexpr (sizeof(Unit) == 1) {
        return static_cast<unsigned char>(unit);
    } else {
        return static_cast<wint_t>(unit);
    }
}

// `number` is written only on success. The limit must be at least 9, or the subtraction in the
// overflow check would wrap.
template <class Text>
bool ParseDecimal(const Text& text, uint64_t limit, LeadingDecimal& number) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(AsWide(text[i]))) ++i;
    LeadingDecimal read;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        read.negative = text[i] == '-';
        ++i;
    }
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so the magnitude never passes the limit. With 4294967295 and
        // 429496729 read so far, a next digit 5 is accepted and 6 is refused.
        if (read.magnitude > (limit - digit) / 10) return false;
        read.magnitude = read.magnitude * 10 + digit;
        digits = true;
    }
    if (!digits) return false;
    read.end = i;
    number = read;
    return true;
}

}  // namespace

bool ParseLeadingDecimal(const WString& text, uint64_t limit, LeadingDecimal& number) {
    return ParseDecimal(text, limit, number);
}

bool ParseLeadingDecimal(const std::string& text, uint64_t limit, LeadingDecimal& number) {
    return ParseDecimal(text, limit, number);
}

bool ParseUnsignedLikeWcstoul(const WString& text, uint32_t& value) {
    LeadingDecimal number;
    if (!ParseLeadingDecimal(text, UINT32_MAX, number)) return false;
    const auto magnitude = static_cast<uint32_t>(number.magnitude);
    // A minus sign wraps modulo 2^32, so "-1" gives 4294967295. Text after the digits is ignored:
    // "12ab" gives 12.
    value = number.negative ? 0u - magnitude : magnitude;
    return true;
}

bool ParseSignedLikeWcstol(const WString& text, int32_t& value) {
    LeadingDecimal number;
    // The limit is one above INT32_MAX so that "-2147483648" passes; the next check refuses the
    // same magnitude without a minus sign.
    if (!ParseLeadingDecimal(text, uint64_t{INT32_MAX} + 1, number)) return false;
    if (!number.negative && number.magnitude > uint64_t{INT32_MAX}) return false;
    // Negated in 64 bits, because 2147483648 does not fit in int32_t before the sign is applied.
    value = number.negative ? static_cast<int32_t>(-static_cast<int64_t>(number.magnitude))
                            : static_cast<int32_t>(number.magnitude);
    return true;
}

}  // namespace zavro::helper
