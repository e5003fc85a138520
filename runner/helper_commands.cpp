/*
 * Turns channel calls into "|"-separated requests for the helper and carries out some of them
 * locally when it does not answer. A handler checks its arguments, builds the request and passes
 * it to callHelper; a true return means the helper answered, even if `code` then holds an error.
 * On false, the route and adapter commands go on locally if isElevated agrees, else they answer
 * with access denied. The argument checks must come before Request and JoinWithCommas, which put
 * in separators without looking at the text.
 */
#include "runner/helper_commands.h"

#include <optional>
#include <utility>

#include "helper/cidr.h"
#include "helper/dns_config.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "helper/tunnel_routes.h"
#include "runner/channel_arguments.h"

namespace zavro::runner {

namespace {

using helper::Utf8ToWide;
using Json = nlohmann::ordered_json;

// Win32 error numbers, so refusals made here read like the errors the system calls return.
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kServiceNotActive = 1062;

// A missing key and a value of another kind both give nullopt; an empty string still counts as a
// value.
std::optional<std::string> StringArgument(const Json& arguments, const char* key) {
    std::string value;
    if (!GetStringArgument(ArgumentsAsMap(arguments), key, value)) return std::nullopt;
    return value;
}

std::vector<std::string> StringListArgument(const Json& arguments, const char* key) {
    return GetStringListArgument(ArgumentsAsMap(arguments), key);
}

// True for an empty list, so a missing list argument passes and becomes an empty field.
bool AllSendableItems(const std::vector<std::string>& items) {
    for (const auto& item : items) {
        if (!IsSendableListItem(item)) return false;
    }
    return true;
}

// "helper" false and the code: the answer when the helper could not be asked.
HelperResultMap Unanswered(int32_t error) {
    HelperResultMap map = HelperResultMap::object();
    map["helper"] = false;
    map["error"] = error;
    return map;
}

// Sets `code` too, so the map and the out parameter cannot disagree.
HelperResultMap Unanswered(int32_t error, int32_t& code) {
    code = error;
    return Unanswered(error);
}

// Fields are positional, so an empty one keeps its bar: removeTunRoutes with alias "a" and no
// prefixes becomes "removeTunRoutes|a|".
WString Request(std::u16string_view command, std::initializer_list<WString> fields) {
    WString request(command);
    for (const auto& field : fields) request += u"|" + field;
    return request;
}

}  // namespace

bool IsSendableField(std::string_view text) {
    // The explicit length 2 puts the NUL into the searched set; without it the view would end at
    // the NUL and hold just the bar.
    return text.find_first_of(std::string_view("|\0", 2)) == std::string_view::npos;
}

bool IsSendableListItem(std::string_view text) {
    return IsSendableField(text) && text.find(',') == std::string_view::npos;
}

WString JoinWithCommas(const std::vector<std::string>& items) {
    WString field;
    for (const auto& item : items) {
        // Tests the text so far, not the index: the items "", "a", "" give "a,".
        if (!field.empty()) field += u",";
        field += Utf8ToWide(item);
    }
    return field;
}

uint32_t CreateSplitDefaultRoute(const std::string& prefix, const win::NET_LUID& luid,
                                 const win::SOCKADDR_INET& nextHop, uint32_t metric) {
    helper::Ipv4Cidr cidr;
    if (!helper::ParseIpv4Cidr(prefix, cidr)) return kInvalidParameter;
    auto row = helper::OwnRouteRow(luid, helper::Ipv4SocketAddress(cidr.address), cidr.prefixLength,
                                   nextHop);
    row.Metric = metric;
    const auto code = win::CreateIpForwardEntry2(&row);
    // Codes that RouteCreated accepts are folded to 0, so callers can compare with 0 alone.
    return helper::RouteCreated(code) ? 0 : code;
}

HelperCommands::HelperCommands(Environment environment) : m_environment(std::move(environment)) {}

// The local set-up runs in the order address, bypass routes, DNS, split routes. The split routes
// come last because they draw the IPv4 traffic into the tunnel, which should find the bypass
// routes and DNS already in place. A failing stage before them ends the call and leaves the
// earlier stages applied.
HelperResultMap HelperCommands::HandleApplyTunRoutes(const Json& arguments, int32_t& code) {
    const auto alias = StringArgument(arguments, "alias");
    if (!alias) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }
    const WString wideAlias = Utf8ToWide(*alias);
    // An alias that is not the program's own is refused before any system call, even in an
    // elevated runner.
    if (!helper::IsOwnTunnelAlias(wideAlias)) return Unanswered(kAccessDenied, code);

    const auto bypassPrefixes = StringListArgument(arguments, "bypassPrefixes");
    const auto dnsServers = StringListArgument(arguments, "dnsServers");
    const std::string tunIpv4Cidr = StringArgument(arguments, "tunIpv4Cidr").value_or("");
    const std::string tunIpv6Cidr = StringArgument(arguments, "tunIpv6Cidr").value_or("");
    // Covers every text that enters the request. An absent CIDR has become an empty string, which
    // passes and travels as an empty field.
    if (!IsSendableField(*alias) || !IsSendableField(tunIpv4Cidr) ||
        !IsSendableField(tunIpv6Cidr) || !AllSendableItems(bypassPrefixes) ||
        !AllSendableItems(dnsServers)) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }

    win::NET_LUID luid;
    // Resolved before the helper is asked, so an alias the system cannot resolve ends the call
    // with its error even when the helper is reachable. The local split routes use the same LUID.
    if (const auto error = win::ConvertInterfaceAliasToLuid(wideAlias.c_str(), &luid)) {
        code = static_cast<int32_t>(error);
        return HelperResultMap::object();
    }
    // Unelevated this changes nothing; the helper applies the same settings.
    helper::TuneTunnelInterface(luid, win::kAfInet);

    HelperResultMap map = HelperResultMap::object();
    const WString request = Request(
        u"applyTunRoutes", {wideAlias, JoinWithCommas(bypassPrefixes), JoinWithCommas(dnsServers),
                            Utf8ToWide(tunIpv4Cidr), Utf8ToWide(tunIpv6Cidr)});
    if (m_environment.callHelper(request, map, code)) return map;
    // Asked only after the helper gave no answer, so an unelevated runner can still succeed
    // through the helper.
    if (!m_environment.isElevated()) return Unanswered(kAccessDenied, code);

    // Local set-up, IPv4 only, up to the first failure.
    const auto failed = [&](int32_t error, uint32_t added, const char* detail) {
        // `added` reports the bypass routes that went in before the failure; the address stage
        // passes 0 because none were tried yet.
        code = error;
        HelperResultMap result = HelperResultMap::object();
        result["addedBypassRoutes"] = static_cast<int32_t>(added);
        if (detail) result["detail"] = detail;
        result["error"] = error;
        return result;
    };
    if (const auto error = helper::SetTunIpv4Address(wideAlias, tunIpv4Cidr)) {
        return failed(static_cast<int32_t>(error), 0, "tun-ipv4-failed");
    }
    uint32_t added = 0;
    const auto bypass = helper::AddBypassRoutes(bypassPrefixes, added);
    // With no prefixes an error such as 1168 is passed over, since no bypass route was wanted.
    if (!bypassPrefixes.empty() && bypass != 0) {
        return failed(static_cast<int32_t>(bypass), added, nullptr);
    }
    if (const auto error = helper::ApplyDnsServers(wideAlias, dnsServers)) {
        return failed(static_cast<int32_t>(error), added, "dns-failed");
    }
    uint32_t ignored = 0;
    // Clears earlier split routes on this alias first, because CreateSplitDefaultRoute takes an
    // existing route as success and would leave its old settings in place. There may be none, so
    // the outcome is ignored.
    helper::DeleteIpv4RouteOnAlias("0.0.0.0/1", &wideAlias, ignored);
    helper::DeleteIpv4RouteOnAlias("128.0.0.0/1", &wideAlias, ignored);
    const auto onLink = helper::Ipv4SocketAddress({0, 0, 0, 0});
    const auto lower = CreateSplitDefaultRoute("0.0.0.0/1", luid, onLink, 1);
    const auto upper = CreateSplitDefaultRoute("128.0.0.0/1", luid, onLink, 1);
    // The reported total includes the split routes: 3 bypass routes and both halves give 5.
    added += (lower == 0 ? 1 : 0) + (upper == 0 ? 1 : 0);
    // Both halves are tried even if the first fails; if both fail, the upper half's error is
    // reported.
    code = static_cast<int32_t>(upper != 0 ? upper : lower);
    // A fresh map drops anything callHelper may have written before it gave up.
    map = HelperResultMap::object();
    map["addedBypassRoutes"] = static_cast<int32_t>(added);
    map["detail"] = "tun-ipv4=" + tunIpv4Cidr + ";dns=verified";
    map["error"] = code;
    return map;
}

// Unlike applying, removal carries on after an error, so one route that cannot be deleted does not
// keep the others in place.
HelperResultMap HelperCommands::HandleRemoveTunRoutes(const Json& arguments, int32_t& code) {
    const auto alias = StringArgument(arguments, "alias");
    if (!alias) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }
    const WString wideAlias = Utf8ToWide(*alias);
    if (!helper::IsOwnTunnelAlias(wideAlias)) return Unanswered(kAccessDenied, code);
    const auto bypassPrefixes = StringListArgument(arguments, "bypassPrefixes");
    if (!IsSendableField(*alias) || !AllSendableItems(bypassPrefixes)) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }

    // The split routes go first, whoever answers: they are what sends traffic into the tunnel.
    uint32_t removed = 0;
    // `removed` is shared with the bypass deletions below and reported only by the local path; a
    // helper's answer is returned with its own entries.
    const auto lowerError = helper::DeleteIpv4RouteOnAlias("0.0.0.0/1", &wideAlias, removed);
    const auto upperError = helper::DeleteIpv4RouteOnAlias("128.0.0.0/1", &wideAlias, removed);

    HelperResultMap map = HelperResultMap::object();
    if (m_environment.callHelper(
            Request(u"removeTunRoutes", {wideAlias, JoinWithCommas(bypassPrefixes)}), map, code)) {
        return map;
    }
    if (!m_environment.isElevated()) return Unanswered(kAccessDenied, code);

    helper::ResetDnsToDhcp(wideAlias);
    uint32_t result = upperError != 0 ? upperError : lowerError;
    for (const auto& prefix : bypassPrefixes) {
        // The last failing prefix sets the result and replaces any split route error; successes
        // leave it alone.
        if (const auto error = helper::DeleteBypassRoute(prefix, removed)) result = error;
    }
    code = static_cast<int32_t>(result);
    map = HelperResultMap::object();
    map["removedRoutes"] = static_cast<int32_t>(removed);
    map["error"] = code;
    return map;
}

// `local` runs only when the helper gave no answer and the runner is elevated. Its return value
// becomes `code`, and the count it fills goes under `countKey`, the one entry whose name differs
// between the two commands.
HelperResultMap HelperCommands::ForwardPrefixList(const Json& arguments, int32_t& code,
                                                  std::u16string_view command, const char* countKey,
                                                  const PrefixOperation& local) {
    const auto prefixes = StringListArgument(arguments, "prefixes");
    // Arguments that are no map are refused, while a map without "prefixes" goes on as an empty
    // list.
    if (!arguments.is_object() || !AllSendableItems(prefixes)) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }
    HelperResultMap map = HelperResultMap::object();
    if (m_environment.callHelper(Request(command, {JoinWithCommas(prefixes)}), map, code)) {
        return map;
    }
    if (!m_environment.isElevated()) return Unanswered(kAccessDenied, code);
    uint32_t count = 0;
    code = static_cast<int32_t>(local(prefixes, count));
    map = HelperResultMap::object();
    map[countKey] = static_cast<int32_t>(count);
    map["error"] = code;
    return map;
}

HelperResultMap HelperCommands::HandleApplyCountryBypassRoutes(const Json& arguments,
                                                               int32_t& code) {
    // Locally the error counts even for an empty list (no physical default route: 1168).
    return ForwardPrefixList(arguments, code, u"applyCountryBypassRoutes", "addedRoutes",
                             [](const auto& prefixes, uint32_t& count) {
                                 return helper::AddBypassRoutes(prefixes, count);
                             });
}

HelperResultMap HelperCommands::HandleRemoveCountryBypassRoutes(const Json& arguments,
                                                                int32_t& code) {
    return ForwardPrefixList(arguments, code, u"removeCountryBypassRoutes", "removedRoutes",
                             [](const auto& prefixes, uint32_t& count) {
                                 return helper::DeleteBypassRouteList(prefixes, count);
                             });
}

HelperResultMap HelperCommands::HandleApplyAppBypassPolicy(const Json& arguments, int32_t& code) {
    const auto policy = StringArgument(arguments, "policyJson");
    // The policy travels as one field, so JSON with a "|" inside one of its strings is refused
    // with 87.
    if (!policy || policy->empty() || !IsSendableField(*policy)) {
        code = kInvalidParameter;
        return HelperResultMap::object();
    }
    HelperResultMap map = HelperResultMap::object();
    if (!m_environment.callHelper(Request(u"applyAppBypassPolicy", {Utf8ToWide(*policy)}), map,
                                  code)) {
        // With no local form to try, the caller gets 1062 whatever `code` held after the failed
        // call.
        return Unanswered(kServiceNotActive, code);
    }
    // Adds the count under this command's own name and keeps the original key; a map without it
    // passes unchanged.
    if (map.contains("changedCount")) map["changedFilters"] = map["changedCount"];
    return map;
}

HelperResultMap HelperCommands::HandleRemoveAppBypassPolicy(int32_t& code) {
    HelperResultMap map = HelperResultMap::object();
    // The command has no fields, so its bare name is the whole request.
    if (!m_environment.callHelper(u"removeAppBypassPolicy", map, code)) {
        return Unanswered(kServiceNotActive, code);
    }
    if (code == kInvalidParameter) {
        // A helper from before this command answers it as unknown: nothing to remove there.
        code = 0;
        // Built like a successful answer with zero counts, so a caller need not treat this case
        // apart.
        map = HelperResultMap::object();
        map["helper"] = true;
        map["changedCount"] = 0;
        map["removedFilters"] = 0;
        map["error"] = 0;
        map["detail"] = "remove-app-bypass-policy-unsupported";
        return map;
    }
    if (map.contains("changedCount")) map["removedFilters"] = map["changedCount"];
    return map;
}

// The helper's code is dropped, as this handler has no out parameter for it. Locally each address
// family keeps its own count and error, and IPv6 is cleaned even if IPv4 failed.
HelperResultMap HelperCommands::HandleCleanupNetworkState() {
    HelperResultMap map = HelperResultMap::object();
    int32_t ignored = 0;
    if (m_environment.callHelper(u"cleanup", map, ignored)) return map;
    if (!m_environment.isElevated()) return Unanswered(kAccessDenied);
    uint32_t removedIpv4 = 0;
    uint32_t removedIpv6 = 0;
    const auto errorIpv4 = helper::RemoveOwnTunnelRoutes(helper::kFamilyIpv4, removedIpv4);
    const auto errorIpv6 = helper::RemoveOwnTunnelRoutes(helper::kFamilyIpv6, removedIpv6);
    map = HelperResultMap::object();
    map["removedIpv4Routes"] = static_cast<int32_t>(removedIpv4);
    map["removedIpv6Routes"] = static_cast<int32_t>(removedIpv6);
    map["errorIpv4"] = static_cast<int32_t>(errorIpv4);
    map["errorIpv6"] = static_cast<int32_t>(errorIpv6);
    return map;
}

HelperResultMap HelperCommands::HandleCleanupTunAdapters() {
    HelperResultMap map = HelperResultMap::object();
    int32_t ignored = 0;
    if (m_environment.callHelper(u"cleanupAdapters", map, ignored)) return map;
    map = HelperResultMap::object();
    if (!m_environment.isElevated()) {
        // Written out instead of using Unanswered because this answer also carries
        // removedAdapters, which a caller then finds in both local outcomes.
        map["helper"] = false;
        map["removedAdapters"] = 0;
        map["error"] = kAccessDenied;
        return map;
    }
    uint32_t removed = 0;
    const auto error = helper::RemoveOwnTunnelAdapters(removed);
    map["removedAdapters"] = static_cast<int32_t>(removed);
    map["error"] = static_cast<int32_t>(error);
    return map;
}

}  // namespace zavro::runner
