/*
 * Builds the requests that change Windows network state and refuses bad input before a request
 * exists. The builders check the adapter alias first and then the prefixes, and store the checked
 * values as JSON arguments beside the method name. Requests without arguments are shared
 * constants. A separate allowlist looks at the method name alone, so a command put together by
 * hand can still be stopped just before sending. All refusals are thrown as VpnFormatError.
 */
#include "app/vpn/windows_network_commands.h"

#include <array>
#include <string_view>

#include "app/routing/ipv4_helpers.h"
#include "app/routing/route_entry.h"
#include "app/vpn/vpn_errors.h"

namespace zavro {

namespace {

// Names are compared exactly, including case. A new network-changing method must be added here as
// well as given a builder, or ensureAllowed throws for it.
constexpr std::array<std::string_view, 8> kAllowedMethods{
    "cleanupZavroNetworkState", "cleanupZavroTunAdapters",  "applyTunRoutes",
    "removeTunRoutes",          "applyCountryBypassRoutes", "removeCountryBypassRoutes",
    "applyAppBypassPolicy",     "removeAppBypassPolicy",
};

// Starting from an explicit array makes an empty list go out as [] and not as null.
Json textList(const QStringList& entries) {
    Json list = Json::array();
    for (const QString& entry : entries) list.push_back(entry.toStdString());
    return list;
}

}  // namespace

// Gives the enumerator's name, which can differ from the method sent: cleanupZavroState travels as
// cleanupZavroNetworkState. Do not use this text as a method name.
QString networkLifecycleActionText(NetworkLifecycleAction action) {
    const char* name = "";
    // There is no default branch, so compilers that check enum switches can point out a new action
    // that has no name yet.
    switch (action) {
        case NetworkLifecycleAction::cleanupZavroState:
            name = "cleanupZavroState";
            break;
        case NetworkLifecycleAction::cleanupZavroTunAdapters:
            name = "cleanupZavroTunAdapters";
            break;
        case NetworkLifecycleAction::applyTunRoutes:
            name = "applyTunRoutes";
            break;
        case NetworkLifecycleAction::removeTunRoutes:
            name = "removeTunRoutes";
            break;
        case NetworkLifecycleAction::removeCountryBypassRoutes:
            name = "removeCountryBypassRoutes";
            break;
        case NetworkLifecycleAction::applyAppBypassPolicy:
            name = "applyAppBypassPolicy";
            break;
        case NetworkLifecycleAction::removeAppBypassPolicy:
            name = "removeAppBypassPolicy";
            break;
    }
    return QStringLiteral("NetworkLifecycleAction.") + QString::fromLatin1(name);
}

const WindowsNetworkCommand& WindowsNetworkCommands::cleanupState() {
    // Built once at first use and then shared, so the returned reference stays valid until the
    // program exits. Its arguments remain the empty object from the struct's initialiser.
    static const WindowsNetworkCommand command{NetworkLifecycleAction::cleanupZavroState,
                                               "cleanupZavroNetworkState"};
    return command;
}

const WindowsNetworkCommand& WindowsNetworkCommands::cleanupTunAdapters() {
    static const WindowsNetworkCommand command{NetworkLifecycleAction::cleanupZavroTunAdapters,
                                               "cleanupZavroTunAdapters"};
    return command;
}

const WindowsNetworkCommand& WindowsNetworkCommands::removeAppBypassPolicy() {
    static const WindowsNetworkCommand command{NetworkLifecycleAction::removeAppBypassPolicy,
                                               "removeAppBypassPolicy"};
    return command;
}

// Checks the method name only; the arguments are the builders' responsibility.
void WindowsNetworkCommands::ensureAllowed(const WindowsNetworkCommand& command) {
    for (const std::string_view allowed : kAllowedMethods) {
        if (command.method == allowed) return;
    }
    throw VpnFormatError("Windows method is not allowlisted: " + command.method);
}

WindowsNetworkCommand WindowsNetworkCommands::removeTunRoutes(const QString& alias,
                                                              const QStringList& prefixes) {
    // Checked before anything is built, so a foreign interface is refused even when the prefixes
    // are wrong too. The alias is then sent as given, without trimming.
    requireOwnAlias(alias);
    WindowsNetworkCommand command{NetworkLifecycleAction::removeTunRoutes, "removeTunRoutes"};
    command.args["alias"] = alias.toStdString();
    // An empty list is accepted here: the request then carries the alias and no bypass prefixes.
    command.args["bypassPrefixes"] = textList(requireIpv4Cidrs(prefixes));
    return command;
}

WindowsNetworkCommand WindowsNetworkCommands::applyTunRoutes(const QString& alias,
                                                             const QStringList& bypassPrefixes,
                                                             const QString& tunIpv4Cidr,
                                                             const QStringList& dnsServers) {
    requireOwnAlias(alias);
    // The list helper drops blank entries without an error, so a blank tunnel address comes back
    // as zero entries. The size test below turns that into a failure instead of letting first()
    // run on an empty list.
    const QStringList address = requireIpv4Cidrs({tunIpv4Cidr});
    if (address.size() != 1)
        throw VpnFormatError(QStringLiteral("Invalid IPv4 CIDR: ") + tunIpv4Cidr);
    WindowsNetworkCommand command{NetworkLifecycleAction::applyTunRoutes, "applyTunRoutes"};
    command.args["alias"] = alias.toStdString();
    command.args["tunIpv4Cidr"] = address.first().toStdString();
    command.args["tunIpv6Cidr"] = "";
    command.args["bypassPrefixes"] = textList(requireIpv4Cidrs(bypassPrefixes));
    // Copied without a format check, unlike the prefixes, so the caller has to pass plain IPv4
    // addresses.
    command.args["dnsServers"] = textList(dnsServers);
    return command;
}

WindowsNetworkCommand WindowsNetworkCommands::removeCountryBypassRoutes(
    const QStringList& prefixes) {
    WindowsNetworkCommand command{NetworkLifecycleAction::removeCountryBypassRoutes,
                                  "removeCountryBypassRoutes"};
    command.args["prefixes"] = textList(requireIpv4Cidrs(prefixes));
    return command;
}

WindowsNetworkCommand WindowsNetworkCommands::applyAppBypassPolicy(const QString& policyJson) {
    // Only blank text is refused. The JSON is not parsed here, and it is sent untrimmed.
    if (policyJson.trimmed().isEmpty()) {
        throw VpnFormatError("Windows app bypass policy is empty.");
    }
    WindowsNetworkCommand command{NetworkLifecycleAction::applyAppBypassPolicy,
                                  "applyAppBypassPolicy"};
    command.args["policyJson"] = policyJson.toStdString();
    return command;
}

void WindowsNetworkCommands::requireOwnAlias(const QString& alias) {
    if (!isOwnAdapterAlias(alias)) {
        throw VpnFormatError(QStringLiteral("Refusing to mutate non-Zavro interface: ") + alias);
    }
}

// All or nothing: one bad entry throws and no partial list is returned. Order and duplicates are
// kept.
QStringList WindowsNetworkCommands::requireIpv4Cidrs(const QStringList& entries) {
    QStringList checked;
    for (const QString& entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) continue;
        // The message quotes the entry as it came in, spaces included, so it can be found in its
        // source.
        if (!isIpv4Cidr(trimmed))
            throw VpnFormatError(QStringLiteral("Invalid IPv4 CIDR: ") + entry);
        checked.append(trimmed);
    }
    return checked;
}

bool WindowsNetworkCommands::isIpv4Cidr(const QString& text) {
    const QStringList parts = text.split(u'/');
    // The size test must come first, because it guards the two index accesses. Text without a
    // slash splits into one part and text with two slashes into three; both are refused.
    return parts.size() == 2 && ipv4ToInt(parts[0]).has_value() &&
           ipv4PrefixLength(parts[1]).has_value();
}

}  // namespace zavro
