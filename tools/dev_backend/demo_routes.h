#pragma once

// The demo's locations: four routes (Standard and Gaming in Germany, Zavro 5G in the United
// Kingdom with its traffic used up, and a French route that cannot be used now), and their
// route connection configurations: a VLESS link (plain TCP, no encryption, no flow) to the exit
// server the backend was started with.

#include <functional>
#include <string>
#include <vector>

#include "app/api/proto/xray.pb.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro::dev {

struct DemoRouteSettings {
    // The VLESS server the links point at; port 0: no exit server, every route is refused.
    std::string exitHost = "127.0.0.1";
    int exitPort = 0;
    std::string exitUserId = "4f7c1e2a-9b3d-4e8f-a6c5-0d1e2f3a4b5c";
};

// As the client app snapshot lists them.
std::vector<XrayRouteOption> demoRouteOptions(const DemoRouteSettings& settings);
GetServersListResponse demoServersList(const DemoRouteSettings& settings);
GenerateRouteConnectionConfigResponse demoRouteConnectionConfig(
    const GenerateRouteConnectionConfigRequest& request, const DemoRouteSettings& settings);

// GetServersList and GenerateRouteConnectionConfig, answered for calls `authorised` accepts.
void installDemoRoutes(DevBackend& backend, DemoRouteSettings settings,
                       std::function<bool(const RecordedCall&)> authorised);

}  // namespace zavro::dev
