/*
 * Builds the fallback Xray configuration as one JSON object: inbounds and outbounds first, then
 * the DNS, routing and policy sections that tie them together. The link between the parts is the
 * tag text, since routing rules name inbounds and outbounds by tag; a tag renamed in one place
 * must be renamed in the other. The server, its credentials and the resolvers are read from the
 * settings, while ports and protocol options are constants here. User levels work the same way, as
 * the number 8 in several sections points at one entry under policy.
 */
#include "app/routing/built_in_xray_config.h"

namespace zavro {

XrayConfig builtInXrayConfig() { return builtInXrayConfig(XrayDeploymentSettings::current()); }

XrayConfig builtInXrayConfig(const XrayDeploymentSettings& settings) {
    const BuiltInXrayServer& server = settings.builtIn;
    // Used for both the DNS server list and the port 53 routing rule, which keeps the two in step.
    const std::vector<std::string>& dns = settings.tunDnsServers.addresses;

    Json socks = Json::object();
    socks["listen"] = "127.0.0.1";
    // Level 8 refers to the "8" entry under policy.levels near the end, which supplies the
    // timeouts. Changing one without the other would leave these connections on Xray's defaults.
    socks["settings"] = {{"method", "chacha20-ietf-poly1305"},
                         {"password", server.socksPassword},
                         {"ota", true},
                         {"network", "tcp,udp"},
                         {"udp", false},
                         {"level", 8}};
    socks["protocol"] = "shadowsocks";
    socks["tag"] = "socks";
    socks["port"] = 58369;
    // Sniffing reads the host name from TLS, HTTP and QUIC traffic and uses it as the destination,
    // except for the excluded domain.
    socks["sniffing"] = {{"domainsExcluded", Json::array({server.sniffingExcludedDomain})},
                         {"enabled", true},
                         {"destOverride", Json::array({"tls", "http", "quic"})}};

    Json directSocks = Json::object();
    directSocks["listen"] = "127.0.0.1";
    // No password is asked for, so the loopback listen address is what limits who can connect.
    directSocks["settings"] = {{"udp", true}, {"auth", "noauth"}, {"userLevel", 8}};
    directSocks["port"] = 1087;
    directSocks["protocol"] = "socks";
    directSocks["tag"] = "directSocks";

    Json api = Json::object();
    api["listen"] = "[::1]";
    api["settings"] = {{"address", "[::1]"}};
    api["port"] = 58370;
    api["protocol"] = "dokodemo-door";
    api["tag"] = "api";

    Json inDns = Json::object();
    inDns["listen"] = "127.0.0.1";
    // Whatever arrives on port 58371 is forwarded to this one fixed resolver on port 53. Its
    // userLevel 0 has no entry under policy.levels, so Xray's defaults apply.
    inDns["settings"] = {{"timeout", 10},
                         {"port", 53},
                         {"userLevel", 0},
                         {"network", "tcp,udp"},
                         {"address", settings.tunDnsServers.firstIpv4()}};
    inDns["port"] = 58371;
    inDns["protocol"] = "dokodemo-door";
    inDns["tag"] = "inDns";

    // The flow value works only over TCP with TLS or REALITY, so it has to change together with
    // `network` and `security` in streamSettings. Encryption is "none" because VLESS leaves that
    // to the transport layer.
    Json user = {{"level", 8},
                 {"email", ""},
                 {"flow", "xtls-rprx-vision"},
                 {"id", server.userId},
                 {"encryption", "none"}};
    Json proxy = Json::object();
    // With `enabled` false the concurrency numbers have no effect.
    proxy["mux"] = {{"enabled", false},
                    {"xudpConcurrency", 128},
                    {"concurrency", 50},
                    {"xudpProxyUDP443", "allow"}};
    proxy["tag"] = "proxy";
    // Xray expects lists for `vnext` and `users` even with one server and one user, hence the
    // explicit arrays.
    proxy["settings"] = {{"vnext", Json::array({Json{{"address", server.serverAddress},
                                                     {"port", server.serverPort},
                                                     {"users", Json::array({user})}}})}};
    // The REALITY handshake succeeds only if serverName, publicKey and shortId fit what the server
    // is set up with, so these three change together with the server.
    proxy["streamSettings"] = {{"tcpSettings", {{"header", {{"type", "none"}}}}},
                               {"security", "reality"},
                               {"network", "tcp"},
                               {"realitySettings",
                                {{"spiderX", "/"},
                                 {"serverName", server.serverName},
                                 {"show", false},
                                 {"publicKey", server.realityPublicKey},
                                 {"fingerprint", "chrome"},
                                 {"shortId", server.realityShortId}}}};
    proxy["protocol"] = "vless";

    Json fragment = Json::object();
    fragment["settings"] = {
        {"fragment", {{"packets", "tlshello"}, {"interval", "10-100"}, {"length", "80-250"}}},
        {"userLevel", 8}};
    fragment["protocol"] = "freedom";
    fragment["tag"] = "fragment";
    fragment["streamSettings"] = {{"sockopt", {{"tcpNoDelay", true}}}};

    // A freedom outbound sends from this machine directly, so queries routed here do not pass
    // through `proxy`.
    Json outDns = Json::object();
    outDns["settings"] = {{"domainStrategy", "UseIP"}};
    outDns["protocol"] = "freedom";
    outDns["tag"] = "outDns";

    Json dnsServers = Json::array();
    // The whole resolver list goes in here, unlike inDns, which forwards to the single address
    // that firstIpv4() gives.
    for (const auto& address : dns) {
        dnsServers.push_back(Json{{"skipFallback", false}, {"address", address}});
    }

    Json config = Json::object();
    config["log"] = Json::object();
    config["inbounds"] = Json::array({socks, directSocks, api, inDns});
    // Order matters: Xray sends traffic that matches no rule to the first outbound, so `proxy` has
    // to stay in front. The socks and directSocks inbounds have no rule naming them and rely on
    // this.
    config["outbounds"] = Json::array({proxy, fragment, outDns});
    // This section provides the handler behind the tag "api", which is why the first routing rule
    // can name an outbound that is not in the `outbounds` list.
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    config["dns"] = {
        {"tag", "dnsQuery"},        {"disableCache", true},  {"disableFallbackIfMatch", true},
        {"queryStrategy", "UseIP"}, {"servers", dnsServers}, {"disableFallback", true}};
    // An empty object is enough to turn the counters on. Without it the stats flags under policy
    // would have no effect and StatsService nothing to report.
    config["stats"] = Json::object();
    // The first matching rule wins. A query tagged dnsQuery that goes to a listed resolver on port
    // 53 already matches the second rule and leaves by outDns; the fourth rule sends the remaining
    // dnsQuery traffic to `proxy`. Swapping those two would change the way out.
    config["routing"] = {
        {"rules",
         Json::array(
             {Json{{"type", "field"}, {"outboundTag", "api"}, {"inboundTag", Json::array({"api"})}},
              Json{{"type", "field"}, {"outboundTag", "outDns"}, {"ip", Json(dns)}, {"port", "53"}},
              Json{{"type", "field"},
                   {"outboundTag", "outDns"},
                   {"inboundTag", Json::array({"inDns"})}},
              Json{{"type", "field"},
                   {"outboundTag", "proxy"},
                   {"inboundTag", Json::array({"dnsQuery"})}}})},
        {"balancers", Json::array()},
        {"domainStrategy", "AsIs"}};
    // The key "8" is text here, while the users and inbounds above give the level as a number;
    // Xray matches the two.
    config["policy"] = {{"system",
                         {{"statsOutboundUplink", true},
                          {"statsOutboundDownlink", true},
                          {"statsInboundUplink", true},
                          {"statsInboundDownlink", true}}},
                        {"levels",
                         {{"8",
                           {{"uplinkOnly", 1},
                            {"statsUserDownlink", false},
                            {"handshake", 4},
                            {"connIdle", 30},
                            {"bufferSize", 0},
                            {"downlinkOnly", 1},
                            {"statsUserUplink", false}}}}}};
    config["transport"] = Json::object();
    return config;
}

}  // namespace zavro
