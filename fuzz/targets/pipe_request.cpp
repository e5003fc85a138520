// A request as the helper reads it from its pipe: the message bytes, its fields, the address
// lists in them, and the reply built from a field.
#include <cstdint>
#include <cstdlib>

#include "helper/cidr.h"
#include "helper/pipe_protocol.h"
#include "helper/text_helpers.h"

using namespace zavro::helper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const WString request = DecodePipeMessage(reinterpret_cast<const char*>(data), size);
    // What the helper decoded, written back, decodes to the same text.
    const std::string encoded = EncodePipeMessage(request);
    if (DecodePipeMessage(encoded.data(), encoded.size()) != request) std::abort();

    for (const WString& field : SplitByPipe(request)) {
        uint32_t number = 0;
        ParseUnsignedLikeWcstoul(field, number);
        for (const std::string& item : SplitCommaList(field)) {
            Ipv4Cidr v4;
            if (ParseIpv4Cidr(item, v4)) {
                Ipv4ToText(v4.address);
                Ipv4MaskText(v4.prefixLength);
            }
            Ipv6Cidr v6;
            if (ParseIpv6Cidr(item, v6)) Ipv6ToText(v6.address);
            NormalizeIpText(item);
        }
        const WString reply = FormatErrorReply(number, field, u"");
        if (reply.find_first_of(u"\r\n") != WString::npos) std::abort();
        if (ReplyToCode(reply) != number && number != 0) std::abort();
    }
    return 0;
}
