#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "app/routing/xray_json.h"

namespace zavro {

enum class NetworkLifecycleAction {
    cleanupZavroState,
    cleanupZavroTunAdapters,
    applyTunRoutes,
    removeTunRoutes,
    removeCountryBypassRoutes,
    applyAppBypassPolicy,
    removeAppBypassPolicy,
};

// "NetworkLifecycleAction.applyTunRoutes", ...
QString networkLifecycleActionText(NetworkLifecycleAction action);

// One network-changing request to the runner, built and checked before it is sent.
struct WindowsNetworkCommand {
    NetworkLifecycleAction action;
    std::string method;
    Json args = Json::object();
};

// Builds the route-, policy- and cleanup-changing requests. Every builder checks its input and
// throws VpnFormatError instead of returning a command that would touch a foreign interface or
// carry a malformed prefix; such a command is never sent.
class WindowsNetworkCommands {
public:
    static const WindowsNetworkCommand& cleanupState();
    static const WindowsNetworkCommand& cleanupTunAdapters();
    static const WindowsNetworkCommand& removeAppBypassPolicy();

    // Throws unless the method is one of the eight network-changing methods.
    static void ensureAllowed(const WindowsNetworkCommand& command);

    static WindowsNetworkCommand removeTunRoutes(const QString& alias, const QStringList& prefixes);
    // `dnsServers` are the resolver's two IPv4 addresses.
    static WindowsNetworkCommand applyTunRoutes(const QString& alias,
                                                const QStringList& bypassPrefixes,
                                                const QString& tunIpv4Cidr,
                                                const QStringList& dnsServers);
    static WindowsNetworkCommand removeCountryBypassRoutes(const QStringList& prefixes);
    static WindowsNetworkCommand applyAppBypassPolicy(const QString& policyJson);

    static void requireOwnAlias(const QString& alias);
    // The entries trimmed, blank ones dropped; throws at the first one that is no IPv4 prefix.
    static QStringList requireIpv4Cidrs(const QStringList& entries);
    // "a.b.c.d/n" with bytes 0-255 and n 0-32; the address need not be the network address.
    static bool isIpv4Cidr(const QString& text);
};

}  // namespace zavro
