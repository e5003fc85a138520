#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavro::helper {

// Text that crosses the pipe and the Windows calls is UTF-16, one char16_t per code unit.
using WString = std::u16string;

// Splits at "|": empty fields between bars are kept, an empty field after a final bar is
// dropped, an empty text gives no field.
std::vector<WString> SplitByPipe(const WString& text);

// Splits a list field at ",", skips empty items (no trimming) and converts each to UTF-8.
std::vector<std::string> SplitCommaList(const WString& text);

// "|" becomes "/", CR and LF become blanks, then the text is cut to 4000 UTF-16 units.
WString SanitizeReplyDetail(WString text);
inline constexpr std::size_t kMaxReplyDetailUnits = 4000;

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD, empty input gives empty text.
WString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WString& text);

// UTF-16LE bytes (as Windows calls and the pipe carry them) up to the first NUL unit or the
// end; an odd last byte is not a unit.
WString DecodeUtf16Le(const void* bytes, std::size_t size);

// towlower on every UTF-16 unit.
WString ToLowerWide(WString text);

// Each UTF-8 item converted and joined with one blank between items.
WString JoinWithSpaces(const std::vector<std::string>& items);

// Cuts an address text at its first "%" and lower-cases ASCII letters.
std::string NormalizeIpText(std::string text);

// Backslash before quotation marks and backslashes; tab, LF and CR as JSON escapes.
std::string EscapeJsonString(const std::string& text);

// Quotes one argument so that the Windows command-line splitting gives it back. Only an
// argument holding one of `quoteTriggers` (or an empty one) is wrapped in quotes.
WString QuoteCommandLineArgument(const WString& argument,
                                 std::u16string_view quoteTriggers = u" \t\n\v\"");

// Standard padded base64 without line breaks; a malformed input decodes to nothing.
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);

// Decimal text of an unsigned 32-bit number as UTF-16.
WString WideNumber(uint32_t value);

// A decimal number read the way the C library's strto* functions read one: leading white space,
// an optional sign, then digits up to the first other character (`end` is its position).
// False when no digit is read or the magnitude exceeds `limit`.
struct LeadingDecimal {
    bool negative = false;
    uint64_t magnitude = 0;
    std::size_t end = 0;
};
bool ParseLeadingDecimal(const WString& text, uint64_t limit, LeadingDecimal& number);
bool ParseLeadingDecimal(const std::string& text, uint64_t limit, LeadingDecimal& number);

// Reads an unsigned number the way wcstoul does (leading white space and a sign accepted,
// stops at the first non-digit). False when no digit is read or the value exceeds 32 bits.
bool ParseUnsignedLikeWcstoul(const WString& text, uint32_t& value);
// The same for a signed number; false when it lies outside the signed 32-bit range.
bool ParseSignedLikeWcstol(const WString& text, int32_t& value);

// Literal UTF-16 text from ASCII/UTF-8 source text.
inline WString W(const char* text) { return Utf8ToWide(text); }

}  // namespace zavro::helper
