#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/routing/xray_deployment_settings.h"
#include "app/routing/xray_json.h"

namespace zavro {

// Forces all name resolution through the tunnel resolvers, routed by the "outDns" outbound.
// Changes the configuration in place; idempotent; sections of the wrong kind are replaced.
void applyTunDnsConfig(XrayConfig& config);
void applyTunDnsConfig(XrayConfig& config, const TunDnsServers& servers);

// The four steps of applyTunDnsConfig, in their order.
namespace tun_dns {
void rewriteDnsSection(XrayConfig& config, const TunDnsServers& servers);
void rewriteInDnsInbound(XrayConfig& config, const TunDnsServers& servers);
void ensureOutDnsOutbound(XrayConfig& config);
void rewriteDnsRoutingRules(XrayConfig& config, const TunDnsServers& servers);
bool isDnsPortRule(const Json& rule);
}  // namespace tun_dns

// Switches on xray's traffic statistics (the "stats" section and the four system flags).
void enableXrayStats(XrayConfig& config);

struct ProxyEndpoint {
    QString address;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// Port of the local SOCKS inbound that probes use: "directSocks" first, else "socks".
std::optional<int> socksInboundPort(const XrayConfig& config);

// Address and port of the first usable vnext entry of a "proxy" outbound.
std::optional<ProxyEndpoint> proxyEndpointFromConfig(const XrayConfig& config);

// Countries that a "direct" rule routes by geoip: only "ru", "ir" and "cn" are reported.
QStringList geoipDirectCountries(const XrayConfig& config);

}  // namespace zavro
