/*
 * Turns pipe messages into bytes and back, and builds and reads the reply texts. Fields are
 * separated by "|", so details are sanitised before they are appended, and the reader takes the
 * code from the second field.
 */
#include "helper/pipe_protocol.h"

namespace zavro::helper {

WString DecodePipeMessage(const char* bytes, std::size_t size) {
    return DecodeUtf16Le(bytes, size);
}

std::string EncodePipeMessage(const WString& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t unit : text) {
        // Low byte first whatever the machine's own order: "O" (0x004F) becomes 4F 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.push_back('\0');
    bytes.push_back('\0');
    return bytes;
}

// Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on a literal + temporary string.
WString FormatOkReply(uint32_t count, const WString& detail) {
    WString reply = u"OK|";
    reply += WideNumber(count);
    // An empty detail drops its separator too, giving "OK|3" and not "OK|3|".
    if (!detail.empty()) {
        reply += u'|';
        reply += SanitizeReplyDetail(detail);
    }
    return reply;
}

WString FormatErrorReply(uint32_t code, const WString& detail, const WString& fallbackDetail) {
    WString reply = u"ERR|";
    reply += WideNumber(code);
    const WString& shown = detail.empty() ? fallbackDetail : detail;
    if (!shown.empty()) {
        reply += u'|';
        reply += SanitizeReplyDetail(shown);
    }
    return reply;
}

uint32_t ReplyToCode(const std::optional<WString>& reply) {
    if (!reply) return kErrorServiceNotActive;
    if (reply->size() >= 3 && reply->compare(0, 3, u"OK|") == 0) return 0;
    if (reply->size() >= 4 && reply->compare(0, 4, u"ERR|") == 0) {
        const auto fields = SplitByPipe(*reply);
        uint32_t code = 0;
        // "ERR|5|denied" gives 5; a code that does not parse falls through to the general failure
        // below.
        if (fields.size() >= 2 && ParseUnsignedLikeWcstoul(fields[1], code)) return code;
    }
    return kErrorGenFailure;
}

}  // namespace zavro::helper
