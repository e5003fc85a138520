// The configuration the helper is asked to start the core with: read, checked and rewritten
// before it is placed in the service's own folder.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "helper/xray_config_guard.h"

using namespace zavro::helper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    XrayConfigGuard guard(u"C:\\ProgramData\\Zavro VPN\\xray");
    guard.limits.maxBytes = 65536;
    StagedXrayConfig staged;
    WString reason;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (guard.PrepareText(bytes, u"C:\\Program Files\\Zavro VPN", staged, reason)) {
        // What is staged passes the same checks again.
        StagedXrayConfig again;
        if (!guard.PrepareText(staged.text, staged.dataDir, again, reason)) std::abort();
    } else if (reason.empty()) {
        std::abort();
    }
    return 0;
}
