/*
 * Turns CIDR text into address bytes with a prefix length, and addresses and masks back into text,
 * leaving the address syntax to the socket library. Both CIDR parsers take the same path:
 * SplitCidr cuts the text and checks the length, then the parser of the family judges the part
 * before the slash. The caller's result is assigned only after both steps succeed, so a failed
 * parse leaves it unchanged.
 */
#include "helper/cidr.h"

#include <climits>

#include "helper/text_helpers.h"
#include "platform/win/iphlpapi.h"

namespace zavro::helper {

namespace {

// strtol on a 32-bit long: false when no digit is read or the value leaves the long range.
bool ParseLengthLikeStrtol(const std::string& text, long long& value) {
    LeadingDecimal number;
    if (!ParseLeadingDecimal(text, static_cast<uint64_t>(INT32_MAX) + 1, number)) return false;
    const auto magnitude = static_cast<long long>(number.magnitude);
    value = number.negative ? -magnitude : magnitude;
    // The sign decides the edge case: a magnitude of 2147483648 is in range when negative and out
    // of range when positive.
    return value >= INT32_MIN && value <= INT32_MAX;
}

bool SplitCidr(const std::string& text, unsigned maxLength, std::string& address, uint8_t& length) {
    if (text.empty()) return false;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    long long value = 0;
    if (!ParseLengthLikeStrtol(text.substr(slash + 1), value)) return false;
    // Taken as unsigned, so a negative length is far beyond the limit.
    const auto asUnsigned = static_cast<uint32_t>(static_cast<int32_t>(value));
    if (asUnsigned > maxLength) return false;
    address = text.substr(0, slash);
    length = static_cast<uint8_t>(asUnsigned);
    return true;
}

}  // namespace

bool ParseIpv4Address(const std::string& text, std::array<uint8_t, 4>& address) {
    // InetPtonW gives 1 for success, 0 for malformed text and -1 for an error, so a plain nonzero
    // test would accept the error.
    return win::InetPtonW(win::kAfInet, Utf8ToWide(text).c_str(), address.data()) == 1;
}

bool ParseIpv6Address(const std::string& text, std::array<uint8_t, 16>& address) {
    return win::InetPtonW(win::kAfInet6, Utf8ToWide(text).c_str(), address.data()) == 1;
}

std::string Ipv4ToText(const std::array<uint8_t, 4>& address) {
    win::WCHAR buffer[65] = {};
    if (!win::InetNtopW(win::kAfInet, address.data(), buffer, 65)) return {};
    return WideToUtf8(buffer);
}

std::string Ipv6ToText(const std::array<uint8_t, 16>& address) {
    win::WCHAR buffer[65] = {};
    if (!win::InetNtopW(win::kAfInet6, address.data(), buffer, 65)) return {};
    return WideToUtf8(buffer);
}

bool ParseIpv4Cidr(const std::string& text, Ipv4Cidr& result) {
    std::string address;
    uint8_t length = 0;
    if (!SplitCidr(text, 32, address, length)) return false;
    Ipv4Cidr parsed;
    if (!ParseIpv4Address(address, parsed.address)) return false;
    parsed.prefixLength = length;
    result = parsed;
    return true;
}

bool ParseIpv6Cidr(const std::string& text, Ipv6Cidr& result) {
    std::string address;
    uint8_t length = 0;
    if (!SplitCidr(text, 128, address, length)) return false;
    Ipv6Cidr parsed;
    if (!ParseIpv6Address(address, parsed.address)) return false;
    parsed.prefixLength = length;
    result = parsed;
    return true;
}

std::string Ipv4MaskText(uint8_t length) {
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; the length
    // must not exceed 32 for the same reason. Length 20 gives 0xFFFFF000, which reads
    // 255.255.240.0.
    const uint32_t mask = length == 0 ? 0 : (0xFFFFFFFFu << (32 - length));
    return Ipv4ToText({static_cast<uint8_t>(mask >> 24), static_cast<uint8_t>(mask >> 16),
                       static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)});
}

}  // namespace zavro::helper
