// The core's metrics page (/debug/vars): decoded and read for the tunnel's byte totals.
#include <cstdint>

#include "app/vpn/xray_traffic_stats.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto document =
        decodeXrayStatsText(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    // Negative counters pass through as the core wrote them, clamped at the 64-bit ends; the
    // parse must only end without a fault.
    static_cast<void>(parseXrayTrafficStats(*document));
    return 0;
}
