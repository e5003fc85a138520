#pragma once

#include <QString>

#include <string>
#include <vector>

#include "app/routing/xray_json.h"

namespace zavro {

// The resolver set that all name resolution of the tunnel goes through: two IPv4 then two
// IPv6 addresses of one public resolver.
struct TunDnsServers {
    std::vector<std::string> addresses{"1.1.1.1", "1.0.0.1", "2606:4700:4700::1111",
                                       "2606:4700:4700::1001"};

    // The first address written with dots and no colon; the first entry when none is.
    std::string firstIpv4() const;
};

// The fixed fallback server of the built-in configuration. The credentials are deployment
// secrets: they come from the settings file shipped beside the program, never from code.
struct BuiltInXrayServer {
    std::string serverAddress;           // IPv4 address of the fixed server
    int serverPort = 443;                // its port
    std::string serverName;              // REALITY SNI host name
    std::string sniffingExcludedDomain;  // outside notification service left unsniffed
    std::string userId;                  // vless user id (UUID)
    std::string realityPublicKey;        // 43 characters of base64url
    std::string realityShortId;          // 16 hex digits
    std::string socksPassword;           // local shadowsocks inbound password
};

// What the split routing plan sends around the tunnel besides the servers: the product's
// backend and web hosts, one fixed prefix of them, and a domestic host whose coverage is
// checked while Russia is bypassed. Empty until the deployment file names them.
struct SplitRoutingHosts {
    std::vector<std::string> controlPlaneHosts;
    std::string controlPlaneFixedPrefix;
    std::string ruReferenceHost;
};

struct XrayDeploymentSettings {
    BuiltInXrayServer builtIn;
    TunDnsServers tunDnsServers;
    SplitRoutingHosts splitRouting;

    // Reads {"builtInXray": {...}, "tunDnsServers": [...], "splitRouting": {"controlPlaneHosts",
    // "controlPlaneFixedPrefix", "ruReferenceHost"}}; missing keys keep their defaults.
    static XrayDeploymentSettings fromJson(const Json& json);
    // Throws RoutingFormatError when the file cannot be read or parsed.
    static XrayDeploymentSettings loadFile(const QString& path);

    // ZAVRO_XRAY_DEPLOYMENT_FILE when set, else "<program folder>/data/xray_deployment.json".
    static QString defaultFilePath();

    // The process-wide settings, loaded from the default file on first use. A missing or
    // damaged file is logged and leaves the credentials empty (the fallback server then
    // refuses the connection) instead of stopping the application.
    static const XrayDeploymentSettings& current();
    static void setCurrent(const XrayDeploymentSettings& settings);
};

}  // namespace zavro
