// The core's metrics page (/debug/vars): decoded and read for the tunnel's byte totals.
#include <cstdint>

#include "app/vpn/xray_traffic_stats.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto document =
        decodeXrayStatsText(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    if (const auto counters = parseXrayTrafficStats(*document)) {
        if (counters->receivedBytes < 0 || counters->sentBytes < 0) __builtin_trap();
    }
    return 0;
}
