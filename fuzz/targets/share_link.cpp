// A proxy share link (the vless link of a route's connection config) turned into a full
// configuration for the tunnel.
#include <QString>
#include <cstdint>

#include "app/core/json_text.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/routing_errors.h"
#include "app/routing/xray_json.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const XrayConfig config =
            ProxyUriConfigBuilder::buildConfig(link, XrayDeploymentSettings{});
        // The written configuration reads back as the same value.
        const std::string text = xray_json::compact(config);
        if (parseJsonText(text) != config) __builtin_trap();
    } catch (const RoutingFormatError&) {
    }
    return 0;
}
