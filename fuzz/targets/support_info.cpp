// The backend's support answers: the contacts (GetSupportInfo) and the personal support bot
// link (CreateSupportTelegramLink), from their wire bytes. The first byte picks the answer.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>

#include "app/api/support_info.h"
#include "app/core/external_links.h"

using namespace zavro;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused wire bytes (broken UTF-8 in a text field) are logged by the library: not a finding.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto* bytes = reinterpret_cast<const char*>(data) + 1;
    const int length = int(size - 1);
    if (data[0] % 2 == 0) {
        usermanager::GetSupportInfoResponse response;
        if (!response.ParseFromArray(bytes, length)) return 0;
        const SupportInfo info = SupportInfo::fromResponse(response);
        if (info.links.size() != response.links_size()) __builtin_trap();
        for (const SupportLink& link : info.links) isOpenableExternalScheme(QUrl(link.url));
    } else {
        usermanager::CreateSupportTelegramLinkResponse response;
        if (!response.ParseFromArray(bytes, length)) return 0;
        try {
            const QUrl link = supportTelegramLinkFromResponse(response);
            if (!link.isValid() || link.isRelative()) __builtin_trap();
        } catch (const SupportInfoException&) {
        }
    }
    return 0;
}
