#pragma once

#include "app/routing/xray_deployment_settings.h"
#include "app/routing/xray_json.h"

namespace zavro {

// The fixed fallback configuration, a new object on every call. The server, its credentials
// and the resolvers come from the deployment settings.
XrayConfig builtInXrayConfig();
XrayConfig builtInXrayConfig(const XrayDeploymentSettings& settings);

}  // namespace zavro
