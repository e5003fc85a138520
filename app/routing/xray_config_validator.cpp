/*
 * Refuses configurations that are too large, listen beyond the local machine or name no usable
 * proxy server. validate runs the checks in a fixed order and the first failure ends it with an
 * exception. The inbound check also fills in missing listen addresses, and the API check after it
 * relies on that. The checks share no state besides the configuration passed in.
 */
#include "app/routing/xray_config_validator.h"

#include <algorithm>
#include <cctype>

#include "app/routing/routing_errors.h"

namespace zavro {

using namespace xray_json;

namespace {

// The character goes through unsigned char because std::isspace is undefined for negative values.
std::string trim(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // For text made of spaces alone, begin is at the end and end at the start, so the comparison
    // yields an empty result instead of an invalid range.
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A whole decimal number in 1..65535; text such as "443" counts, "443.5" and "" do not.
bool isPortValue(const Json* value) {
    if (value == nullptr || value->is_null()) return false;
    // Unsigned numbers too big for int64 turn negative here and fail the range test.
    if (value->is_number_integer()) {
        const auto port = value->get<std::int64_t>();
        return port >= 1 && port <= 65535;
    }
    std::string text = trim(textForm(value).value_or(""));
    // One leading plus sign is accepted: "+443" counts as 443, while "-1" fails the digit test
    // below.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    // Nine digits at most keep std::stol from overflowing, even where long has 32 bits: 999999999
    // still fits. Leading zeros count towards the length.
    if (text.empty() || text.size() > 9) return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    const long port = std::stol(text);
    return port >= 1 && port <= 65535;
}

bool isEndpoint(const Json& entry) {
    if (!entry.is_object()) return false;
    const Json* address = find(entry, "address");
    if (address == nullptr || !address->is_string() || trim(address->get<std::string>()).empty()) {
        return false;
    }
    return isPortValue(find(entry, "port"));
}

// Looks at the first entry alone; a valid second entry does not make up for a bad first one.
bool firstIsEndpoint(const Json& settings, const char* key) {
    const Json* list = find(settings, key);
    return list != nullptr && list->is_array() && !list->empty() && isEndpoint(list->front());
}

}  // namespace

bool XrayConfigValidator::isLoopbackListen(const std::string& listen) {
    const std::string value = lower(trim(listen));
    return value == "127.0.0.1" || value == "localhost" || value == "::1" || value == "[::1]";
}

void XrayConfigValidator::validate(XrayConfig& config) {
    checkSize(config);
    checkCounts(config);
    // Must come before checkApiSection, which rejects an API inbound that has no listen address.
    checkInboundListens(config);
    checkApiSection(config);
    checkProxyEndpoint(config);
}

// Measures the compact form, so indentation in the source text does not count. Exactly 1048576
// bytes still pass.
void XrayConfigValidator::checkSize(const XrayConfig& config) {
    const std::size_t bytes = compact(config).size();
    if (bytes > kMaxConfigBytes) {
        throw RoutingFormatError("Xray config is too large: " + std::to_string(bytes) +
                                 " bytes (max " + std::to_string(kMaxConfigBytes) + ")");
    }
}

// The limits are inclusive: 32 inbounds pass and 33 throw. A section that is missing or not a list
// is passed over here; for inbounds and outbounds the later checks refuse it.
void XrayConfigValidator::checkCounts(const XrayConfig& config) {
    const Json* inbounds = find(config, "inbounds");
    if (inbounds != nullptr && inbounds->is_array() && inbounds->size() > kMaxInbounds) {
        throw RoutingFormatError("Xray config has too many inbounds: " +
                                 std::to_string(inbounds->size()));
    }
    const Json* outbounds = find(config, "outbounds");
    if (outbounds != nullptr && outbounds->is_array() && outbounds->size() > kMaxOutbounds) {
        throw RoutingFormatError("Xray config has too many outbounds: " +
                                 std::to_string(outbounds->size()));
    }
    const Json* routing = find(config, "routing");
    const Json* rules = routing != nullptr ? find(*routing, "rules") : nullptr;
    if (rules != nullptr && rules->is_array() && rules->size() > kMaxRoutingRules) {
        throw RoutingFormatError("Xray config has too many routing rules: " +
                                 std::to_string(rules->size()));
    }
}

void XrayConfigValidator::checkInboundListens(XrayConfig& config) {
    if (!config.is_object()) throw RoutingFormatError("Xray config must contain inbounds list");
    auto it = config.find("inbounds");
    if (it == config.end() || !it->is_array()) {
        throw RoutingFormatError("Xray config must contain inbounds list");
    }
    for (auto& inbound : *it) {
        if (!inbound.is_object()) throw RoutingFormatError("Xray inbound must be an object");
        const std::string protocol = textForm(find(inbound, "protocol")).value_or("");
        // A tunnel inbound works on a network adapter rather than a listening socket, so it needs
        // no listen address.
        if (protocol == "tun") continue;
        const std::string listen = trim(textForm(find(inbound, "listen")).value_or(""));
        if (listen.empty()) {
            // Without the key, xray would listen on all interfaces. A blank address is replaced in
            // the same way.
            inbound["listen"] = "127.0.0.1";
            continue;
        }
        if (!isLoopbackListen(listen)) {
            // An inbound without a tag is named by its protocol in the message.
            const std::string tag = textForm(find(inbound, "tag")).value_or(protocol);
            throw RoutingFormatError("Inbound \"" + tag + "\" listens on non-loopback address \"" +
                                     listen + "\"");
        }
    }
}

void XrayConfigValidator::checkApiSection(const XrayConfig& config) {
    const Json* api = find(config, "api");
    // The section is optional, but once present it must be an object with a tag; null is refused
    // as well.
    if (api == nullptr) return;
    if (!api->is_object()) throw RoutingFormatError("Xray api section must be an object");
    const std::string tag = textForm(find(*api, "tag")).value_or("");
    if (tag.empty()) throw RoutingFormatError("Xray api section must define a tag");
    const Json* inbounds = find(config, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array()) return;
    for (const auto& inbound : *inbounds) {
        // Every inbound with the API's tag is checked, and having none is accepted.
        if (!inbound.is_object() || !isText(find(inbound, "tag"), tag.c_str())) continue;
        if (!isLoopbackListen(textForm(find(inbound, "listen")).value_or(""))) {
            throw RoutingFormatError("Xray api inbound \"" + tag + "\" must be loopback-only");
        }
    }
}

// One "proxy" outbound with a usable first server is enough, and broken ones before it are
// skipped. The server may stand under "vnext", as for vless, or under "servers", as for trojan.
void XrayConfigValidator::checkProxyEndpoint(const XrayConfig& config) {
    const Json* outbounds = find(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) {
        throw RoutingFormatError("Xray config must contain outbounds list");
    }
    for (const auto& outbound : *outbounds) {
        if (!outbound.is_object() || !isText(find(outbound, "tag"), "proxy")) continue;
        const Json* settings = find(outbound, "settings");
        if (settings == nullptr || !settings->is_object()) continue;
        if (firstIsEndpoint(*settings, "vnext") || firstIsEndpoint(*settings, "servers")) return;
    }
    throw RoutingFormatError("Xray config must contain proxy outbound endpoint");
}

}  // namespace zavro
