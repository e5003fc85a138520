/*
 * Gives fixed answers for a helper that cannot be reached; no operation here sends a request or
 * changes the network. Handlers with a required argument check it first, so a malformed call gets
 * an empty map and code 87, while a well-formed one gets the unreachable answer.
 */
#include "runner/helper_side.h"

#include "runner/channel_arguments.h"

#include <string>

namespace zavro::runner {

namespace {

constexpr win::DWORD kAccessDenied = win::ERROR_ACCESS_DENIED;
constexpr win::DWORD kInvalidParameter = win::ERROR_INVALID_PARAMETER;
constexpr win::DWORD kServiceNotActive = win::ERROR_SERVICE_NOT_ACTIVE;

// The code goes into both the map's "error" and the result, so the two agree.
HandlerResult unreachable(win::DWORD code) {
    return {ChannelValue{{"helper", false}, {"error", code}}, code};
}

// The alias is read only to prove that it is present; its value does not affect the answer.
HandlerResult withAlias(const ChannelValue& arguments) {
    std::string alias;
    if (!GetStringArgument(ArgumentsAsMap(arguments), "alias", alias))
        return {ChannelValue::object(), kInvalidParameter};
    return unreachable(kAccessDenied);
}

}  // namespace

ChannelValue UnreachableHelperSide::CleanupNetworkState() { return unreachable(kAccessDenied).map; }

ChannelValue UnreachableHelperSide::CleanupTunAdapters() {
    return ChannelValue{{"helper", false}, {"removedAdapters", 0}, {"error", kAccessDenied}};
}

ChannelValue UnreachableHelperSide::HelperStatus() {
    return ChannelValue{
        {"installed", false}, {"running", false}, {"state", 0}, {"path", ""}, {"servicePath", ""}};
}

// The default has code 0, which is not a success here: callers must test `reached` first.
HelperCall UnreachableHelperSide::CallHelper(const win::WString&) { return {}; }

HandlerResult UnreachableHelperSide::ApplyTunRoutes(const ChannelValue& arguments) {
    return withAlias(arguments);
}

HandlerResult UnreachableHelperSide::RemoveTunRoutes(const ChannelValue& arguments) {
    return withAlias(arguments);
}

HandlerResult UnreachableHelperSide::ApplyCountryBypassRoutes(const ChannelValue&) {
    return unreachable(kAccessDenied);
}

HandlerResult UnreachableHelperSide::RemoveCountryBypassRoutes(const ChannelValue&) {
    return unreachable(kAccessDenied);
}

HandlerResult UnreachableHelperSide::ApplyAppBypassPolicy(const ChannelValue& arguments) {
    std::string policy;
    // An empty policy is refused just like a missing one.
    if (!GetStringArgument(ArgumentsAsMap(arguments), "policyJson", policy) || policy.empty())
        return {ChannelValue::object(), kInvalidParameter};
    return unreachable(kServiceNotActive);
}

HandlerResult UnreachableHelperSide::RemoveAppBypassPolicy() {
    return unreachable(kServiceNotActive);
}

}  // namespace zavro::runner
