#pragma once

#include <cstdint>
#include <functional>

#include "helper/helper_services.h"
#include "helper/text_helpers.h"
#include "helper/tunnel_routes.h"

namespace zavro::helper {

// What the dispatcher reaches besides the network operations.
struct DispatcherContext {
    XrayHostApi& xray;
    AppPolicyApi& appPolicy;
    // Milliseconds since boot; GetTickCount64 when empty.
    std::function<uint64_t()> tickCount;
    // Where the bypass routes the commands create are journalled; none in the runner.
    BypassRouteLog* bypassJournal = nullptr;
};

// Parses one request, runs its command and gives the reply text; never fails.
WString DispatchPipeCommand(const WString& request, DispatcherContext& context);

}  // namespace zavro::helper
