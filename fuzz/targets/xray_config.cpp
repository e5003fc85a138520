// A configuration text as the connection receives it: parsed, validated, then rewritten for the
// tunnel (resolvers, statistics) and read for its ports, proxy endpoint and metrics page.
#include <cstdint>

#include "app/core/json_text.h"
#include "app/routing/routing_errors.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/routing/xray_config_validator.h"
#include "app/routing/xray_json.h"
#include "app/vpn/xray_traffic_stats.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto parsed = tryParseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    XrayConfig config = std::move(*parsed);
    try {
        XrayConfigValidator::validate(config);
        socksInboundPort(config);
        proxyEndpointFromConfig(config);
        geoipDirectCountries(config);
        applyTunDnsConfig(config);
        enableXrayStats(config);
        xrayMetricsUrl(config);
        xray_json::compact(config);
    } catch (const RoutingFormatError&) {
    }
    return 0;
}
