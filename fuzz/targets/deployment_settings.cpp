// The deployment settings file: the fallback server's credentials and the tunnel resolvers.
#include <cstdint>

#include "app/core/json_text.h"
#include "app/routing/built_in_xray_config.h"
#include "app/routing/routing_errors.h"
#include "app/routing/xray_deployment_settings.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto parsed = tryParseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    try {
        const XrayDeploymentSettings settings = XrayDeploymentSettings::fromJson(*parsed);
        settings.tunDnsServers.firstIpv4();
        // The values land in the built-in configuration.
        builtInXrayConfig(settings).dump();
    } catch (const RoutingFormatError&) {
    }
    return 0;
}
