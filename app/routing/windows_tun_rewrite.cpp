/*
 * Rewrites the DNS parts of an xray configuration for the tunnel, switches on its statistics, and
 * reads ports, endpoints and countries back out of it. The DNS rewrite links its sections by tag:
 * queries from the "inDns" inbound and port 53 traffic to the resolvers go to "outDns", while
 * xray's own queries, tagged "dnsQuery", go to "proxy". A tag changed in one step must therefore
 * change in the others. The rewriting functions edit the caller's configuration in place, and the
 * reading ones return copies.
 */
#include "app/routing/windows_tun_rewrite.h"

namespace zavro {

using namespace xray_json;

namespace tun_dns {

// Builds the section from nothing, so old servers and options disappear and just the "hosts" table
// is carried over. The configuration must already be an object or null, which applyTunDnsConfig
// ensures.
void rewriteDnsSection(XrayConfig& config, const TunDnsServers& servers) {
    const Json* oldDns = find(config, "dns");
    const Json* hosts = oldDns != nullptr ? find(*oldDns, "hosts") : nullptr;
    Json dns = Json::object();
    dns["tag"] = "dnsQuery";
    dns["disableCache"] = true;
    dns["disableFallbackIfMatch"] = true;
    dns["queryStrategy"] = "UseIP";
    dns["disableFallback"] = true;
    Json list = Json::array();
    for (const auto& address : servers.addresses) {
        list.push_back(Json{{"address", address}, {"skipFallback", false}});
    }
    dns["servers"] = list;
    // hosts points into the old section, so it has to be copied before the next assignment
    // replaces that section.
    if (hosts != nullptr && !hosts->is_null()) dns["hosts"] = *hosts;
    config["dns"] = dns;
}

// Redirects each inbound tagged "inDns" to the first IPv4 resolver on port 53 and keeps its other
// settings. No inbound is created when none has the tag.
void rewriteInDnsInbound(XrayConfig& config, const TunDnsServers& servers) {
    const Json* inbounds = find(config, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array()) return;
    Json list = *inbounds;
    bool changed = false;
    for (auto& inbound : list) {
        if (!inbound.is_object() || !isText(find(inbound, "tag"), "inDns")) continue;
        Json settings = objectOrEmpty(inbound, "settings");
        settings["address"] = servers.firstIpv4();
        settings["port"] = 53;
        inbound["settings"] = settings;
        changed = true;
    }
    if (changed) config["inbounds"] = list;
}

// Adjusts the first outbound tagged "outDns", or adds one when there is none. Adding at the end
// keeps the existing first outbound in place, which xray uses for traffic that no rule matches.
void ensureOutDnsOutbound(XrayConfig& config) {
    Json outbounds = listOrEmpty(config, "outbounds");
    bool found = false;
    for (auto& outbound : outbounds) {
        if (!outbound.is_object() || !isText(find(outbound, "tag"), "outDns")) continue;
        outbound["protocol"] = "freedom";
        Json settings = objectOrEmpty(outbound, "settings");
        settings["domainStrategy"] = "UseIP";
        outbound["settings"] = settings;
        found = true;
        break;
    }
    if (!found) {
        outbounds.push_back(Json{{"tag", "outDns"},
                                 {"protocol", "freedom"},
                                 {"settings", {{"domainStrategy", "UseIP"}}}});
    }
    config["outbounds"] = outbounds;
}

// The addresses in "ip" are not compared, so a rule written earlier for another resolver set is
// recognised too.
bool isDnsPortRule(const Json& rule) {
    const Json* ip = find(rule, "ip");
    return isText(find(rule, "outboundTag"), "outDns") && textForm(find(rule, "port")) == "53" &&
           ip != nullptr && ip->is_array();
}

namespace {

// Accepts both spellings of "inboundTag": a single text or a list that contains the tag.
bool inboundTagNames(const Json& rule, const char* tag) {
    const Json* inboundTag = find(rule, "inboundTag");
    return isText(inboundTag, tag) || listContainsText(inboundTag, tag);
}

// Recognises the three kinds of rule that rewriteDnsRoutingRules writes. Both must change
// together, or a second run would leave stale copies behind the new rules.
bool isOldDnsRule(const Json& rule) {
    if (isDnsPortRule(rule)) return true;
    const Json* outboundTag = find(rule, "outboundTag");
    if (isText(outboundTag, "outDns") && inboundTagNames(rule, "inDns")) return true;
    return isText(outboundTag, "proxy") && inboundTagNames(rule, "dnsQuery");
}

}  // namespace

void rewriteDnsRoutingRules(XrayConfig& config, const TunDnsServers& servers) {
    Json routing = objectOrEmpty(config, "routing");
    const Json oldRules = listOrEmpty(routing, "rules");
    Json rules = Json::array();
    // xray takes the first rule that matches, so the DNS rules go in front of all others. Five
    // unrelated rules become eight, and stay eight on a second run because the three old DNS rules
    // are dropped below.
    rules.push_back(Json{{"type", "field"},
                         {"ip", Json(servers.addresses)},
                         {"port", "53"},
                         {"outboundTag", "outDns"}});
    rules.push_back(
        Json{{"type", "field"}, {"inboundTag", Json::array({"inDns"})}, {"outboundTag", "outDns"}});
    rules.push_back(Json{
        {"type", "field"}, {"inboundTag", Json::array({"dnsQuery"})}, {"outboundTag", "proxy"}});
    for (const auto& rule : oldRules) {
        if (rule.is_object() && isOldDnsRule(rule)) continue;
        rules.push_back(rule);
    }
    routing["rules"] = rules;
    const Json* strategy = find(routing, "domainStrategy");
    // A strategy that is already set stays. With IPIfNonMatch, xray resolves a domain that matched
    // no rule and tries the IP rules on the result.
    if (strategy == nullptr || strategy->is_null()) routing["domainStrategy"] = "IPIfNonMatch";
    config["routing"] = routing;
}

}  // namespace tun_dns

void applyTunDnsConfig(XrayConfig& config) {
    applyTunDnsConfig(config, XrayDeploymentSettings::current().tunDnsServers);
}

void applyTunDnsConfig(XrayConfig& config, const TunDnsServers& servers) {
    // Assigning by key to a list, text or number would throw, so such a configuration is replaced
    // by an empty object first.
    if (!config.is_object()) config = Json::object();
    tun_dns::rewriteDnsSection(config, servers);
    tun_dns::rewriteInDnsInbound(config, servers);
    tun_dns::ensureOutDnsOutbound(config);
    tun_dns::rewriteDnsRoutingRules(config, servers);
}

// Other entries of "stats", "policy" and "system" survive, since each object is copied, extended
// and written back.
void enableXrayStats(XrayConfig& config) {
    if (!config.is_object()) config = Json::object();
    config["stats"] = objectOrEmpty(config, "stats");
    Json policy = objectOrEmpty(config, "policy");
    Json system = objectOrEmpty(policy, "system");
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    system["statsInboundUplink"] = true;
    system["statsInboundDownlink"] = true;
    policy["system"] = system;
    config["policy"] = policy;
}

namespace {

std::optional<int> inboundPortForTag(const Json& inbounds, const char* tag) {
    for (const auto& inbound : inbounds) {
        // An inbound with the right tag but no positive port does not end the search; a later one
        // with the same tag may still supply it.
        if (!inbound.is_object() || !isText(find(inbound, "tag"), tag)) continue;
        const Json* port = find(inbound, "port");
        if (isInteger(port) && port->get<std::int64_t>() > 0) {
            return static_cast<int>(port->get<std::int64_t>());
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> socksInboundPort(const XrayConfig& config) {
    const Json inbounds = listOrEmpty(config, "inbounds");
    // The fallback also applies when "directSocks" exists without a usable port.
    if (auto port = inboundPortForTag(inbounds, "directSocks")) return port;
    return inboundPortForTag(inbounds, "socks");
}

std::optional<ProxyEndpoint> proxyEndpointFromConfig(const XrayConfig& config) {
    const Json* outbounds = find(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) return std::nullopt;
    for (const auto& outbound : *outbounds) {
        if (!outbound.is_object() || !isText(find(outbound, "tag"), "proxy")) continue;
        const Json* settings = find(outbound, "settings");
        if (settings == nullptr || !settings->is_object()) continue;
        const Json* vnext = find(*settings, "vnext");
        // Servers listed under "servers" are not read here, so an outbound that has just those is
        // passed over.
        if (vnext == nullptr || !vnext->is_array() || vnext->empty()) continue;
        // Later vnext entries are not tried; if the first one is unusable, the search moves on to
        // the next "proxy" outbound.
        const Json& first = vnext->front();
        const Json* address = find(first, "address");
        const Json* port = find(first, "port");
        if (address != nullptr && address->is_string() &&
            !address->get_ref<const std::string&>().empty() && isInteger(port)) {
            return ProxyEndpoint{QString::fromStdString(address->get<std::string>()),
                                 static_cast<int>(port->get<std::int64_t>())};
        }
    }
    return std::nullopt;
}

QStringList geoipDirectCountries(const XrayConfig& config) {
    QStringList countries;
    const Json* routing = find(config, "routing");
    const Json* rules = routing != nullptr ? find(*routing, "rules") : nullptr;
    if (rules == nullptr || !rules->is_array()) return countries;
    // Keeps each code once, in order of first appearance: a rule with "geoip:cn" followed by one
    // with "geoip:ru" and "geoip:cn" gives "cn", "ru".
    auto add = [&countries](const char* code) {
        if (!countries.contains(QLatin1String(code))) countries.append(QLatin1String(code));
    };
    for (const auto& rule : *rules) {
        if (!rule.is_object() || !isText(find(rule, "outboundTag"), "direct")) continue;
        const Json* ip = find(rule, "ip");
        if (ip == nullptr || !ip->is_array()) continue;
        if (listContainsText(ip, "geoip:ru")) add("ru");
        if (listContainsText(ip, "geoip:ir")) add("ir");
        if (listContainsText(ip, "geoip:cn")) add("cn");
    }
    return countries;
}

}  // namespace zavro
