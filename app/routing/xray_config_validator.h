#pragma once

#include <string>

#include "app/routing/xray_json.h"

namespace zavro {

// Checks a configuration before a full start: size, counts, loopback-only listeners, the
// statistics API and the proxy endpoint. Throws RoutingFormatError at the first failed
// check. Fills "listen": "127.0.0.1" into inbounds that have none, also when it then throws.
class XrayConfigValidator {
public:
    static constexpr std::size_t kMaxConfigBytes = 1048576;
    static constexpr std::size_t kMaxInbounds = 32;
    static constexpr std::size_t kMaxOutbounds = 64;
    static constexpr std::size_t kMaxRoutingRules = 2048;

    static void validate(XrayConfig& config);

    static void checkSize(const XrayConfig& config);
    static void checkCounts(const XrayConfig& config);
    static void checkInboundListens(XrayConfig& config);
    static void checkApiSection(const XrayConfig& config);
    static void checkProxyEndpoint(const XrayConfig& config);

    static bool isLoopbackListen(const std::string& listen);
};

}  // namespace zavro
