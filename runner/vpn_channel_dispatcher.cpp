/*
 * Looks up a method name in a constant table and runs the matching entry, which turns the outcome
 * of its work into one ChannelAnswer. Entries reach their result in three ways: a text request to
 * the helper judged by pipeAnswer, a HelperSide call judged by its result code in routeAnswer or
 * policyAnswer, or a value handed back as a success whatever it reports. No state is kept here
 * between calls; what lasts belongs to the HelperSide passed in. Arguments that end up in a helper
 * request are checked before the request text is built, because the helper's fields are told apart
 * only by "|".
 */
#include "runner/vpn_channel_dispatcher.h"

#include "runner/channel_arguments.h"
#include "runner/elevation.h"
#include "runner/helper_commands.h"
#include "runner/network_snapshots.h"

#include <array>
#include <cstdint>

namespace zavro::runner {

namespace {

// Replaces the row's own error code when the request did not get through, so a caller can tell "no
// helper" from "the helper refused".
constexpr char kHelperUnavailable[] = "HELPER_UNAVAILABLE";
constexpr char kHelperNotRunning[] = "Windows helper is not running";
// Answered under the code "Deprecated" by three rows, so a caller of the old methods gets a reason
// instead of notImplemented.
constexpr char kDeprecatedMessage[] =
    "The native Windows VPN channel has been removed; the VPN is now managed by the xray "
    "library from the application module";

// DWORD is unsigned and the channel value is signed, so codes with the top bit set arrive
// negative: 0x80070005 becomes -2147024891.
ChannelValue codeValue(win::DWORD code) { return static_cast<std::int32_t>(code); }

win::WString wide(const std::string& text) { return win::Utf8ToWide(text); }

// Rows 13 to 16: the request goes to the helper as it is; no local fallback.
ChannelAnswer pipeAnswer(const HelperCall& call, const char* errorCode, const char* message,
                         bool detailsAreMap) {
    // Must come before the code test: without a reply, call.code says nothing about the helper's
    // work. This failure carries no details.
    if (!call.reached) return ChannelAnswer::failure(kHelperUnavailable, kHelperNotRunning);
    // The details are either the helper's whole map or the bare number. Callers on the channel
    // depend on which one a method uses, so keep the flag of each row.
    if (call.code != 0)
        return ChannelAnswer::failure(errorCode, message,
                                      detailsAreMap ? call.map : codeValue(call.code));
    return ChannelAnswer::success(call.map);
}

// On failure the map is dropped and only the numeric code goes out as details.
ChannelAnswer routeAnswer(const HandlerResult& result, const char* message) {
    if (result.code != 0)
        return ChannelAnswer::failure("ROUTE_ERROR", message, codeValue(result.code));
    return ChannelAnswer::success(result.map);
}

// Unlike routeAnswer, a failure here still hands over the map, so the caller gets its contents;
// the numeric code is not added.
ChannelAnswer policyAnswer(const HandlerResult& result, const char* message) {
    if (result.code != 0) return ChannelAnswer::failure("APP_POLICY_ERROR", message, result.map);
    return ChannelAnswer::success(result.map);
}

// A helper that was reached but answers with a nonzero code is reported as HELPER_OLD; one that
// was not reached gives HELPER_UNAVAILABLE.
ChannelAnswer checkHelperHealth(HelperSide& helper) {
    return pipeAnswer(helper.CallHelper(u"health"), "HELPER_OLD", "Windows helper needs an update",
                      false);
}

ChannelAnswer ensureWintunAdapter(HelperSide& helper, const ChannelValue& arguments) {
    std::string alias;
    // A "|" or NUL would shift or cut the helper's fields: refused like a missing value.
    if (!GetStringArgument(ArgumentsAsMap(arguments), "alias", alias) || !IsSendableField(alias))
        return ChannelAnswer::failure("INVALID_ARGS", "Missing WinTun adapter alias");
    return pipeAnswer(helper.CallHelper(u"ensureWintunAdapter|" + wide(alias)), "WINTUN_ERROR",
                      "Failed to prepare WinTun adapter", false);
}

// The three paths travel by position, so their order in the request is part of the agreement with
// the helper.
ChannelAnswer startHelperXray(HelperSide& helper, const ChannelValue& arguments) {
    const ChannelValue* map = ArgumentsAsMap(arguments);
    std::string libPath, configPath, datDir;
    // The sendable checks stand last: short-circuiting means they run only once all three strings
    // have been filled. One bad path refuses the whole request before the helper is called.
    if (!GetStringArgument(map, "libPath", libPath) ||
        !GetStringArgument(map, "configPath", configPath) ||
        !GetStringArgument(map, "datDir", datDir) || !IsSendableField(libPath) ||
        !IsSendableField(configPath) || !IsSendableField(datDir))
        return ChannelAnswer::failure("INVALID_ARGS", "Missing xray helper start arguments");
    const win::WString request =
        u"startXray|" + wide(libPath) + u"|" + wide(configPath) + u"|" + wide(datDir);
    // The true flag makes this the one helper request whose failure details are the full map.
    return pipeAnswer(helper.CallHelper(request), "XRAY_ERROR",
                      "Failed to start xray in Windows helper", true);
}

// Both families go into one list, IPv4 entries before IPv6, and the answer is a success even if
// the list stays empty.
ChannelAnswer routeSnapshot() {
    ChannelValue list = ChannelValue::array();
    ReadRouteSnapshot(win::kAfInet, list);
    ReadRouteSnapshot(win::kAfInet6, list);
    return ChannelAnswer::success(std::move(list));
}

ChannelAnswer adapterStats(const ChannelValue& arguments) {
    AdapterStats stats = ReadAdapterStats(arguments);
    if (stats.code != 0)
        return ChannelAnswer::failure("ADAPTER_STATS_ERROR", "Failed to read adapter counters",
                                      codeValue(stats.code));
    return ChannelAnswer::success(std::move(stats.map));
}

using Handler = ChannelAnswer (*)(HelperSide&, const ChannelValue&);
// The handler is a plain function pointer, so its lambda may not capture: everything it needs
// comes through the two parameters. The table size is written by hand; with a row removed and the
// size left as it was, the spare row would hold a null name that the lookup then compares.
struct Row {
    const char* method;
    Handler handler;
};

// In the order of comparison.
const std::array<Row, 25> kRows{{
    {"cleanupZavroNetworkState",
     [](HelperSide& h, const ChannelValue&) {
         // Trouble during the cleanup can show only inside the returned value, since the answer
         // itself is a success.
         return ChannelAnswer::success(h.CleanupNetworkState());
     }},
    {"cleanupZavroTunAdapters",
     [](HelperSide& h, const ChannelValue&) {
         return ChannelAnswer::success(h.CleanupTunAdapters());
     }},
    {"isAdministrator",
     [](HelperSide&, const ChannelValue&) {
         return ChannelAnswer::success(IsRunningAsAdministrator());
     }},
    {"restartAsAdministrator",
     [](HelperSide&, const ChannelValue& a) {
         // The relaunch outcome is the success value, not an error answer.
         return ChannelAnswer::success(RelaunchElevated(a));
     }},
    {"getRouteSnapshot", [](HelperSide&, const ChannelValue&) { return routeSnapshot(); }},
    {"getDnsSnapshot",
     [](HelperSide&, const ChannelValue&) { return ChannelAnswer::success(ReadDnsSnapshot()); }},
    {"getAdapterStats", [](HelperSide&, const ChannelValue& a) { return adapterStats(a); }},
    {"getHelperStatus",
     [](HelperSide& h, const ChannelValue&) { return ChannelAnswer::success(h.HelperStatus()); }},
    {"installHelperService",
     [](HelperSide& h, const ChannelValue&) {
         return ChannelAnswer::success(h.InstallHelperService());
     }},
    {"uninstallHelperService",
     [](HelperSide& h, const ChannelValue&) {
         return ChannelAnswer::success(h.UninstallHelperService());
     }},
    {"startHelperService",
     [](HelperSide& h, const ChannelValue&) {
         return ChannelAnswer::success(h.StartHelperService());
     }},
    {"restartHelperService",
     [](HelperSide& h, const ChannelValue&) {
         return ChannelAnswer::success(h.RestartHelperService());
     }},
    {"checkHelperHealth", [](HelperSide& h, const ChannelValue&) { return checkHelperHealth(h); }},
    {"ensureWintunAdapter",
     [](HelperSide& h, const ChannelValue& a) { return ensureWintunAdapter(h, a); }},
    {"startHelperXray", [](HelperSide& h, const ChannelValue& a) { return startHelperXray(h, a); }},
    {"stopHelperXray",
     [](HelperSide& h, const ChannelValue&) {
         // Shares XRAY_ERROR with startHelperXray, but here the details are the number and not the
         // map.
         return pipeAnswer(h.CallHelper(u"stopXray"), "XRAY_ERROR",
                           "Failed to stop xray in Windows helper", false);
     }},
    {"applyTunRoutes",
     [](HelperSide& h, const ChannelValue& a) {
         return routeAnswer(h.ApplyTunRoutes(a), "Failed to apply WinTun routes");
     }},
    {"removeTunRoutes",
     [](HelperSide& h, const ChannelValue& a) {
         return routeAnswer(h.RemoveTunRoutes(a), "Failed to remove WinTun routes");
     }},
    {"applyCountryBypassRoutes",
     [](HelperSide& h, const ChannelValue& a) {
         return routeAnswer(h.ApplyCountryBypassRoutes(a), "Failed to apply country bypass routes");
     }},
    {"removeCountryBypassRoutes",
     [](HelperSide& h, const ChannelValue& a) {
         return routeAnswer(h.RemoveCountryBypassRoutes(a),
                            "Failed to remove country bypass routes");
     }},
    {"applyAppBypassPolicy",
     [](HelperSide& h, const ChannelValue& a) {
         return policyAnswer(h.ApplyAppBypassPolicy(a),
                             "Failed to apply Windows app routing policy");
     }},
    {"removeAppBypassPolicy",
     [](HelperSide& h, const ChannelValue&) {
         return policyAnswer(h.RemoveAppBypassPolicy(),
                             "Failed to remove Windows app routing policy");
     }},
    {"startVpn",
     [](HelperSide&, const ChannelValue&) {
         // Neither the helper nor the arguments are touched.
         return ChannelAnswer::failure("Deprecated", kDeprecatedMessage);
     }},
    {"stopVpn",
     [](HelperSide&, const ChannelValue&) {
         return ChannelAnswer::failure("Deprecated", kDeprecatedMessage);
     }},
    {"isVpnRunning",
     [](HelperSide&, const ChannelValue&) {
         return ChannelAnswer::failure("Deprecated", kDeprecatedMessage);
     }},
}};

}  // namespace

ChannelAnswer HandleVpnChannelCall(HelperSide& helper, const std::string& method,
                                   const ChannelValue& arguments) {
    // The first match wins, so a second row with the same name would never run.
    for (const Row& row : kRows)
        if (method == row.method) return row.handler(helper, arguments);
    // Reached for names in the wrong case too, such as "startvpn", and for an empty name.
    return ChannelAnswer::notImplemented();
}

}  // namespace zavro::runner
