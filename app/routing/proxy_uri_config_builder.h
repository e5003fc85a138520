#pragma once

#include <QString>

#include "app/routing/xray_deployment_settings.h"
#include "app/routing/xray_json.h"

namespace zavro {

// Turns the vless link of a route connection config into a full configuration: the built-in
// one with its proxy outbound built from the link, then rewritten for the tunnel resolvers.
class ProxyUriConfigBuilder {
public:
    // Throws RoutingFormatError on a bad link.
    static XrayConfig buildConfig(const QString& link);
    static XrayConfig buildConfig(const QString& link, const XrayDeploymentSettings& settings);
};

}  // namespace zavro
