/*
 * Sends method names and arguments through HandleVpnChannelCall and checks the answer along with
 * what reached the helper side. In the main table a scripted FakeHelperSide plays the helper: each
 * row sets its replies, names the expected answer and states the pipe request that must have been
 * sent, if one is due. A second test checks that arguments are passed on unchanged. The last one
 * uses UnreachableHelperSide, whose own results travel through the same dispatcher, so its codes
 * appear in the final errors.
 */
#include <gtest/gtest.h>

#include "runner/vpn_channel_dispatcher.h"
#include "tests/runner/fake_helper_side.h"

#include <functional>
#include <optional>

namespace zavro::runner {
namespace {

using testing::FakeHelperSide;
using Kind = ChannelAnswer::Kind;

// The map of a successful reply. Rows expect it back unchanged, including the keys the dispatcher
// has no use for.
const ChannelValue kHelperMap = {{"helper", true}, {"changedCount", 2}, {"error", 0}};
// The map of a refused reply. It has its own error field, so a row can tell whether the error
// details are the whole map or a bare number.
const ChannelValue kRefusedMap = {
    {"helper", true}, {"response", "ERR|10048|bind"}, {"error", 10048}};

// One call with its prepared helper and full expectation. The setup runs on a fresh fake, so rows
// cannot influence each other.
struct Case {
    const char* name;
    std::string method;
    ChannelValue arguments;
    std::function<void(FakeHelperSide&)> setUp;
    ChannelAnswer expected;
    // The pipe request the dispatcher sent itself; "" when it must send none.
    std::string request;
};

ChannelAnswer ok(ChannelValue value) { return ChannelAnswer::success(std::move(value)); }
// Details default to null, which is what errors raised without a helper reply carry, such as
// missing arguments or an unreachable helper.
ChannelAnswer err(const char* code, const char* message, ChannelValue details = nullptr) {
    return ChannelAnswer::failure(code, message, std::move(details));
}

// A default HelperCall stands for a pipe that could not be reached, as opposed to one that replied
// with a refusal.
void unreachable(FakeHelperSide& h) { h.pipe = HelperCall{}; }
// The request arrives and is turned down: the first field is true although the code is not zero.
// The dispatcher must report this differently from an unreachable helper.
void refuses(FakeHelperSide& h) { h.pipe = HelperCall{true, kRefusedMap, 10048}; }
void answers(FakeHelperSide& h) { h.pipe = HelperCall{true, kHelperMap, 0}; }
// The code 1062 differs from the 10048 inside the map on purpose. Route errors must carry the
// first and policy errors the second, together with its map.
void handlerFails(FakeHelperSide& h) { h.handler = HandlerResult{kRefusedMap, 1062}; }
void handlerSucceeds(FakeHelperSide& h) { h.handler = HandlerResult{kHelperMap, 0}; }
void nothing(FakeHelperSide&) {}

// The library path contains a blank, and the expected request shows it unquoted: fields are
// separated by "|" alone, in the order library, configuration, data directory.
const ChannelValue kXrayArgs = {
    {"libPath", "C:\\a b\\libXray.dll"}, {"configPath", "C:\\cfg.json"}, {"datDir", "C:\\dat"}};

const char kDeprecated[] =
    "The native Windows VPN channel has been removed; the VPN is now managed by the xray library "
    "from the application module";

std::vector<Case> helperRows() {
    // A copy with one key removed shows that each of the three paths is required, the data
    // directory included.
    ChannelValue noDatDir = kXrayArgs;
    noDatDir.erase("datDir");
    // Cleanup reports a failure as data: the map has a nonzero error, yet the answer must still be
    // a success.
    ChannelValue failingCleanup = {{"helper", false}, {"error", 5}};
    // Where arguments are expected to be refused, the setup is a helper that would answer, so the
    // error can come only from the argument check, and the empty request proves that nothing was
    // sent. A "|" inside a value is refused because it would shift the fields of the request.
    // Retired and unknown methods use the same setup to show that they never reach the pipe. Names
    // are matched with case, so "CheckHelperHealth" is not implemented. Methods that take no
    // arguments accept anything, such as 7 or "ignored".
    return {
        {"cleanup keeps its failure inside the map", "cleanupZavroNetworkState", nullptr,
         [failingCleanup](FakeHelperSide& h) { h.cleanupMap = failingCleanup; }, ok(failingCleanup),
         ""},
        {"adapter cleanup keeps its failure inside the map", "cleanupZavroTunAdapters", 7,
         [failingCleanup](FakeHelperSide& h) { h.cleanupMap = failingCleanup; }, ok(failingCleanup),
         ""},
        {"status", "getHelperStatus", nullptr, nothing,
         ok({{"installed", true}, {"running", true}, {"state", 4}}), ""},
        {"install", "installHelperService", nullptr, nothing, ok(true), ""},
        {"uninstall", "uninstallHelperService", nullptr,
         [](FakeHelperSide& h) { h.serviceAnswer = false; }, ok(false), ""},
        {"start", "startHelperService", nullptr, nothing, ok(true), ""},
        {"restart", "restartHelperService", nullptr, nothing, ok(true), ""},
        {"health answered", "checkHelperHealth", nullptr, answers, ok(kHelperMap), "health"},
        {"health unreachable", "checkHelperHealth", nullptr, unreachable,
         err("HELPER_UNAVAILABLE", "Windows helper is not running"), "health"},
        {"health refused is an old helper", "checkHelperHealth", nullptr,
         [](FakeHelperSide& h) {
             // The code 87 differs from the 10048 in the map, so the expected details show that
             // the call's own code is reported. A refused health request is read as an outdated
             // helper, not as a failed one.
             h.pipe = HelperCall{true, kRefusedMap, 87};
         },
         err("HELPER_OLD", "Windows helper needs an update", 87), "health"},
        {"adapter",
         "ensureWintunAdapter",
         {{"alias", "Zavro VPN"}},
         answers,
         ok(kHelperMap),
         "ensureWintunAdapter|Zavro VPN"},
        {"adapter numeric alias sends nothing",
         "ensureWintunAdapter",
         {{"alias", 42}},
         answers,
         err("INVALID_ARGS", "Missing WinTun adapter alias"),
         ""},
        {"adapter alias with a field separator sends nothing",
         "ensureWintunAdapter",
         {{"alias", "Zavro VPN|x"}},
         answers,
         err("INVALID_ARGS", "Missing WinTun adapter alias"),
         ""},
        {"xray path with a field separator sends nothing",
         "startHelperXray",
         {{"libPath", "C:\\lib.dll"}, {"configPath", "C:\\c.json|C:\\x"}, {"datDir", "C:\\d"}},
         answers,
         err("INVALID_ARGS", "Missing xray helper start arguments"),
         ""},
        {"adapter without arguments sends nothing", "ensureWintunAdapter", nullptr, answers,
         err("INVALID_ARGS", "Missing WinTun adapter alias"), ""},
        {"adapter unreachable",
         "ensureWintunAdapter",
         {{"alias", "Zavro VPN"}},
         unreachable,
         err("HELPER_UNAVAILABLE", "Windows helper is not running"),
         "ensureWintunAdapter|Zavro VPN"},
        {"adapter refused",
         "ensureWintunAdapter",
         {{"alias", "Zavro VPN"}},
         refuses,
         err("WINTUN_ERROR", "Failed to prepare WinTun adapter", 10048),
         "ensureWintunAdapter|Zavro VPN"},
        {"xray start", "startHelperXray", kXrayArgs, answers, ok(kHelperMap),
         "startXray|C:\\a b\\libXray.dll|C:\\cfg.json|C:\\dat"},
        {"xray start without datDir sends nothing", "startHelperXray", noDatDir, answers,
         err("INVALID_ARGS", "Missing xray helper start arguments"), ""},
        {"xray start refused carries the whole reply map", "startHelperXray", kXrayArgs, refuses,
         err("XRAY_ERROR", "Failed to start xray in Windows helper", kRefusedMap),
         "startXray|C:\\a b\\libXray.dll|C:\\cfg.json|C:\\dat"},
        {"xray start unreachable", "startHelperXray", kXrayArgs, unreachable,
         err("HELPER_UNAVAILABLE", "Windows helper is not running"),
         "startXray|C:\\a b\\libXray.dll|C:\\cfg.json|C:\\dat"},
        {"xray stop", "stopHelperXray", "ignored", answers, ok(kHelperMap), "stopXray"},
        {"xray stop refused", "stopHelperXray", nullptr, refuses,
         err("XRAY_ERROR", "Failed to stop xray in Windows helper", 10048), "stopXray"},
        {"xray stop unreachable", "stopHelperXray", nullptr, unreachable,
         err("HELPER_UNAVAILABLE", "Windows helper is not running"), "stopXray"},
        {"tunnel routes",
         "applyTunRoutes",
         {{"alias", "Zavro VPN"}},
         handlerSucceeds,
         ok(kHelperMap),
         ""},
        {"tunnel routes fail",
         "applyTunRoutes",
         {{"alias", "Zavro VPN"}},
         handlerFails,
         err("ROUTE_ERROR", "Failed to apply WinTun routes", 1062),
         ""},
        {"tunnel routes removal fails", "removeTunRoutes", nullptr, handlerFails,
         err("ROUTE_ERROR", "Failed to remove WinTun routes", 1062), ""},
        {"country routes fail", "applyCountryBypassRoutes", nullptr, handlerFails,
         err("ROUTE_ERROR", "Failed to apply country bypass routes", 1062), ""},
        {"country routes removal fails", "removeCountryBypassRoutes", nullptr, handlerFails,
         err("ROUTE_ERROR", "Failed to remove country bypass routes", 1062), ""},
        {"country routes removal", "removeCountryBypassRoutes", nullptr, handlerSucceeds,
         ok(kHelperMap), ""},
        {"policy fails with the handler's map",
         "applyAppBypassPolicy",
         {{"policyJson", "{}"}},
         handlerFails,
         err("APP_POLICY_ERROR", "Failed to apply Windows app routing policy", kRefusedMap),
         ""},
        {"policy",
         "applyAppBypassPolicy",
         {{"policyJson", "{}"}},
         handlerSucceeds,
         ok(kHelperMap),
         ""},
        {"policy removal fails with the handler's map", "removeAppBypassPolicy", nullptr,
         handlerFails,
         err("APP_POLICY_ERROR", "Failed to remove Windows app routing policy", kRefusedMap), ""},
        {"retired start",
         "startVpn",
         {{"config", "x"}},
         answers,
         err("Deprecated", kDeprecated),
         ""},
        {"retired stop", "stopVpn", nullptr, answers, err("Deprecated", kDeprecated), ""},
        {"retired query", "isVpnRunning", "text", answers, err("Deprecated", kDeprecated), ""},
        {"name differing in case", "CheckHelperHealth", nullptr, answers,
         ChannelAnswer::notImplemented(), ""},
        {"unknown name", "getRouteSnapshots", nullptr, answers, ChannelAnswer::notImplemented(),
         ""},
        {"empty name", "", nullptr, answers, ChannelAnswer::notImplemented(), ""},
    };
}

// Walks the table above and compares kind, value and error of each answer, then the requests the
// fake recorded.
TEST(VpnChannelDispatcher, EveryHelperRowAnswersOnceWithItsValueOrItsError) {
    for (const Case& c : helperRows()) {
        // Puts the row's name into each failure message; the comparisons alone would not tell
        // which call went wrong.
        SCOPED_TRACE(c.name);
        FakeHelperSide helper;
        c.setUp(helper);
        const ChannelAnswer answer = HandleVpnChannelCall(helper, c.method, c.arguments);
        // A wrong kind ends the whole test, and later rows do not run, because value and error
        // have little meaning under another kind.
        ASSERT_EQ(answer.kind, c.expected.kind);
        EXPECT_EQ(answer.value, c.expected.value);
        EXPECT_EQ(answer.error, c.expected.error);
        if (c.request.empty()) {
            EXPECT_TRUE(helper.requests.empty());
        } else {
            // Comparing with a list of one entry also catches a request that was sent twice, not
            // just a wrong text.
            EXPECT_EQ(helper.requests, std::vector<std::string>{c.request});
        }
    }
}

TEST(VpnChannelDispatcher, HandlersGetTheCallArgumentsAsTheyCame) {
    // Five JSON shapes, from null to a nested object. Among them are an empty object and an empty
    // array, which would become equal if the dispatcher turned unusual input into a default.
    const ChannelValue values[] = {nullptr,
                                   ChannelValue::object(),
                                   "text",
                                   ChannelValue::array(),
                                   {{"alias", "Zavro VPN"}, {"bypassPrefixes", {"1.2.3.0/24"}}}};
    for (const auto& arguments : values) {
        FakeHelperSide helper;
        HandleVpnChannelCall(helper, "applyTunRoutes", arguments);
        // Needs exactly one recorded call before the first entry can be read.
        ASSERT_EQ(helper.handlerArguments.size(), 1u);
        EXPECT_EQ(helper.handlerArguments[0], arguments);
    }
}

TEST(UnreachableHelperSide, AnswersAsAnUnelevatedRunnerWithoutHelper) {
    // One instance serves all rows, unlike in the main table, so an answer must not depend on the
    // calls before it.
    UnreachableHelperSide helper;
    struct Row {
        std::string method;
        ChannelValue arguments;
        ChannelAnswer expected;
    };
    // Two failure maps that differ only in their code: cleanup expects 5, and the policy rows with
    // a non-empty policy, as well as the removal, expect 1062.
    const ChannelValue denied = {{"helper", false}, {"error", 5}};
    const ChannelValue noPolicyService = {{"helper", false}, {"error", 1062}};
    // The arguments decide some of the codes. With an alias, applyTunRoutes ends in 5, but with
    // null it ends in 87, so the missing alias is noticed before the lack of access matters. An
    // empty policyJson gives an empty object as details, while a non-empty one gives the 1062 map.
    // Service methods such as the install answer with a plain false, which is a success answer and
    // not an error.
    const Row rows[] = {
        {"cleanupZavroNetworkState", nullptr, ok(denied)},
        {"cleanupZavroTunAdapters", nullptr,
         ok({{"helper", false}, {"removedAdapters", 0}, {"error", 5}})},
        {"installHelperService", nullptr, ok(false)},
        {"checkHelperHealth", nullptr, err("HELPER_UNAVAILABLE", "Windows helper is not running")},
        {"applyTunRoutes",
         {{"alias", "Zavro VPN"}},
         err("ROUTE_ERROR", "Failed to apply WinTun routes", 5)},
        {"applyTunRoutes", nullptr, err("ROUTE_ERROR", "Failed to apply WinTun routes", 87)},
        {"applyCountryBypassRoutes", nullptr,
         err("ROUTE_ERROR", "Failed to apply country bypass routes", 5)},
        {"applyAppBypassPolicy",
         {{"policyJson", ""}},
         err("APP_POLICY_ERROR", "Failed to apply Windows app routing policy",
             ChannelValue::object())},
        {"applyAppBypassPolicy",
         {{"policyJson", "{\"enabled\":true}"}},
         err("APP_POLICY_ERROR", "Failed to apply Windows app routing policy", noPolicyService)},
        {"removeAppBypassPolicy", nullptr,
         err("APP_POLICY_ERROR", "Failed to remove Windows app routing policy", noPolicyService)},
    };
    for (const Row& row : rows) {
        // The arguments are part of the trace because some methods occur twice with different
        // input.
        SCOPED_TRACE(row.method + " " + row.arguments.dump());
        const ChannelAnswer answer = HandleVpnChannelCall(helper, row.method, row.arguments);
        ASSERT_EQ(answer.kind, row.expected.kind);
        EXPECT_EQ(answer.value, row.expected.value);
        EXPECT_EQ(answer.error, row.expected.error);
    }
}

}  // namespace
}  // namespace zavro::runner
