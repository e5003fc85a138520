// The runner's side of the helper pipe without a helper: the reply parse, the request text of
// every handler, refused separators and the answer of an older helper.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/network.h"
#include "runner/helper_commands.h"
#include "runner/vpn_channel_dispatcher.h"
#include "tests/runner/fake_helper_side.h"

namespace zavro::runner {
namespace {

using Json = nlohmann::ordered_json;
using helper::Utf8ToWide;
using helper::WideToUtf8;

// Fixes the reply format: a reply counts only when it begins with exactly OK| or ERR|, in upper
// case and with no space before it. Other text gives no value at all, which the callers treat as
// an unreachable helper and not as an error code.
TEST(HelperReplyParse, RepliesBecomeMapAndCode) {
    struct Case {
        std::string reply;
        std::optional<int32_t> code;  // empty: unreachable
        std::string map;
    };
    // The number is read leniently, so OK| -2x gives -2 and OK|many gives 0, but a value out of
    // range is dropped: OK|2147483648 counts 0 and ERR|4294967296 falls back to 31. An error is
    // read as unsigned, so ERR|4294967295 still fits and becomes -1 as int32_t. Only the third
    // field becomes the detail; an empty one adds no key.
    const Case cases[] = {
        {"OK|", 0, R"({"helper":true,"changedCount":0,"changedRoutes":0,"error":0})"},
        {"OK|3", 0, R"({"helper":true,"changedCount":3,"changedRoutes":3,"error":0})"},
        {"OK| -2x", 0, R"({"helper":true,"changedCount":-2,"changedRoutes":-2,"error":0})"},
        {"OK|many", 0, R"({"helper":true,"changedCount":0,"changedRoutes":0,"error":0})"},
        {"OK|2147483647", 0,
         R"({"helper":true,"changedCount":2147483647,"changedRoutes":2147483647,"error":0})"},
        {"OK|2147483648", 0, R"({"helper":true,"changedCount":0,"changedRoutes":0,"error":0})"},
        {"OK|99999999999", 0, R"({"helper":true,"changedCount":0,"changedRoutes":0,"error":0})"},
        {"OK|4|tun-ipv4=10.0.0.2/32|extra|more", 0,
         R"({"helper":true,"changedCount":4,"changedRoutes":4,"error":0,)"
         R"("detail":"tun-ipv4=10.0.0.2/32"})"},
        {"OK|1|", 0, R"({"helper":true,"changedCount":1,"changedRoutes":1,"error":0})"},
        {"ERR|", 31, R"({"helper":true,"response":"ERR|","error":31})"},
        {"ERR|x|bad", 31, R"({"helper":true,"response":"ERR|x|bad","error":31,"detail":"bad"})"},
        {"ERR|4294967296", 31, R"({"helper":true,"response":"ERR|4294967296","error":31})"},
        {"ERR|1168|no route", 1168,
         R"({"helper":true,"response":"ERR|1168|no route","error":1168,"detail":"no route"})"},
        {"ERR|0", 0, R"({"helper":true,"response":"ERR|0","error":0})"},
        {"ERR|4294967295", -1, R"({"helper":true,"response":"ERR|4294967295","error":-1})"},
        {"ok|1", std::nullopt, ""},
        {"Err|5", std::nullopt, ""},
        {" OK|1", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"OK", std::nullopt, ""},
        {"ERR", std::nullopt, ""},
        {"HELLO|1", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto parsed = ParseHelperReply(Utf8ToWide(c.reply));
        ASSERT_EQ(parsed.has_value(), c.code.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->code, *c.code);
        // Compares the order of the keys as well, since the dump is text.
        EXPECT_EQ(parsed->map.dump(), c.map);
    }
}

// Records every request; answers as the test sets, else as an unreachable helper.
struct RecordingHelper {
    std::vector<std::string> requests;
    std::optional<std::string> reply;

    // The returned function keeps a pointer to this object, so the object must outlive it. A
    // missing or unparsable reply returns false before map and code are written, as for a helper
    // that cannot be reached.
    HelperCaller caller() {
        return [this](const WString& request, HelperResultMap& map, int32_t& code) {
            requests.push_back(WideToUtf8(request));
            if (!reply) return false;
            auto parsed = ParseHelperReply(Utf8ToWide(*reply));
            if (!parsed) return false;
            map = parsed->map;
            code = parsed->code;
            return true;
        };
    }
};

// Runs the handlers against a recorded helper, with elevation answered false, so that a failed
// call does not turn to changing the machine from within the runner.
class HelperCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // applyTunRoutes looks the alias up before it asks the helper.
        if (!sim::luidOfAlias("Zavro VPN")) {
            // Added only when missing, because the simulated machine can still hold the adapter
            // from an earlier test of this program.
            sim::InterfaceSpec spec;
            spec.alias = "Zavro VPN";
            spec.description = "Zavro VPN Tunnel";
            spec.type = win::IF_TYPE_PROP_VIRTUAL;
            sim::addInterface(spec);
        }
    }

    HelperCommands Commands() {
        return HelperCommands({m_helper.caller(), [] { return false; }});
    }

    // Runs the method's handler as the dispatcher would.
    HelperResultMap Call(const std::string& method, const Json& arguments, int32_t& code) {
        HelperCommands commands = Commands();
        // The two cleanup handlers take no code argument, so for them the value set here is what
        // the test sees.
        code = 0;
        if (method == "applyTunRoutes") return commands.HandleApplyTunRoutes(arguments, code);
        if (method == "removeTunRoutes") return commands.HandleRemoveTunRoutes(arguments, code);
        if (method == "applyCountryBypassRoutes") {
            return commands.HandleApplyCountryBypassRoutes(arguments, code);
        }
        if (method == "removeCountryBypassRoutes") {
            return commands.HandleRemoveCountryBypassRoutes(arguments, code);
        }
        if (method == "applyAppBypassPolicy") {
            return commands.HandleApplyAppBypassPolicy(arguments, code);
        }
        if (method == "removeAppBypassPolicy") return commands.HandleRemoveAppBypassPolicy(code);
        if (method == "cleanupZavroNetworkState") return commands.HandleCleanupNetworkState();
        if (method == "cleanupZavroTunAdapters") return commands.HandleCleanupTunAdapters();
        ADD_FAILURE() << method;
        return {};
    }

    RecordingHelper m_helper;
};

// No reply is set, so the helper counts as unreachable in these calls. That does not matter here,
// because the request is recorded before the answer is decided.
TEST_F(HelperCommandsTest, EachHandlerSendsItsRequestText) {
    struct Case {
        std::string method;
        Json arguments;
        std::string request;
    };
    // In the first case the two leading empty prefixes vanish and the number 7 is skipped, while
    // the empty DNS entry in the middle stays as two commas. Fields that are missing or of the
    // wrong type go out empty but keep their separators, so the fields after them keep their
    // places. removeTunRoutes sends zavro_vpn-tun although no such adapter was added: it makes no
    // lookup, unlike applyTunRoutes.
    const Case cases[] = {
        {"applyTunRoutes",
         {{"alias", "Zavro VPN"},
          {"bypassPrefixes", {"", "", "1.2.3.0/24", 7, "5.6.7.8/32"}},
          {"dnsServers", {"1.1.1.1", "", "2606:4700::1111"}},
          {"tunIpv4Cidr", "10.8.0.2/32"},
          {"tunIpv6Cidr", "fd00::2/128"}},
         "applyTunRoutes|Zavro VPN|1.2.3.0/24,5.6.7.8/32|1.1.1.1,,2606:4700::1111|10.8.0.2/32|"
         "fd00::2/128"},
        {"applyTunRoutes",
         {{"alias", "Zavro VPN"}, {"tunIpv4Cidr", 5}},
         "applyTunRoutes|Zavro VPN||||"},
        {"removeTunRoutes", {{"alias", "zavro_vpn-tun"}}, "removeTunRoutes|zavro_vpn-tun|"},
        {"removeTunRoutes",
         {{"alias", "Zavro VPN"}, {"bypassPrefixes", {"", "9.9.9.0/24"}}},
         "removeTunRoutes|Zavro VPN|9.9.9.0/24"},
        {"applyCountryBypassRoutes", Json::object(), "applyCountryBypassRoutes|"},
        {"applyCountryBypassRoutes", {{"prefixes", "1.2.3.0/24"}}, "applyCountryBypassRoutes|"},
        {"applyCountryBypassRoutes",
         {{"prefixes", {"1.2.3.0/24", "4.5.6.0/24"}}},
         "applyCountryBypassRoutes|1.2.3.0/24,4.5.6.0/24"},
        {"removeCountryBypassRoutes", {{"prefixes", Json::array()}}, "removeCountryBypassRoutes|"},
        {"applyAppBypassPolicy",
         {{"policyJson", R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\a.exe"]})"}},
         R"(applyAppBypassPolicy|{"enabled":true,"mode":"bypassSelected","apps":["C:\\a.exe"]})"},
        {"removeAppBypassPolicy", nullptr, "removeAppBypassPolicy"},
        {"cleanupZavroNetworkState", nullptr, "cleanup"},
        {"cleanupZavroTunAdapters", nullptr, "cleanupAdapters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.arguments.dump());
        // The fixture's list is shared by the cases, so it must be emptied for the comparison with
        // exactly one request.
        m_helper.requests.clear();
        int32_t code = 0;
        Call(c.method, c.arguments, code);
        EXPECT_EQ(m_helper.requests, std::vector<std::string>{c.request});
    }
}

TEST_F(HelperCommandsTest, RefusedArgumentsSendNothing) {
    struct Case {
        std::string method;
        Json arguments;
        int32_t code;
        std::string map;
    };
    // The length is given because the constructor would otherwise stop at the NUL: 10 characters
    // of prefix, the NUL and |x make 13.
    const std::string nul("1.2.3.0/24\0|x", 13);
    // Three codes tell the stages apart: 87 for unusable arguments, 5 for an alias that is not the
    // application's own, 1168 for an own alias that the machine does not have. Only the refusal
    // with 5 fills the map. An alias that starts like the own one but holds a separator gives 87,
    // not 5.
    const Case cases[] = {
        // Fields that would shift the helper's fields or cut the request.
        {"applyTunRoutes", {{"alias", "Zavro VPN |x"}}, 87, "{}"},
        {"applyTunRoutes", {{"alias", "Zavro VPN"}, {"tunIpv4Cidr", "10.0.0.2/32|5"}}, 87, "{}"},
        {"applyTunRoutes", {{"alias", "Zavro VPN"}, {"tunIpv6Cidr", nul}}, 87, "{}"},
        {"applyTunRoutes",
         {{"alias", "Zavro VPN"}, {"bypassPrefixes", {"1.2.3.0/24,9.9.9.9/32"}}},
         87,
         "{}"},
        {"applyTunRoutes", {{"alias", "Zavro VPN"}, {"dnsServers", {"1.1.1.1|x"}}}, 87, "{}"},
        {"removeTunRoutes", {{"alias", "Zavro VPN"}, {"bypassPrefixes", {nul}}}, 87, "{}"},
        {"applyCountryBypassRoutes", {{"prefixes", {"1.2.3.0/24", "a,b"}}}, 87, "{}"},
        {"removeCountryBypassRoutes", {{"prefixes", {"a|b"}}}, 87, "{}"},
        {"applyAppBypassPolicy", {{"policyJson", "{\"apps\":[\"C:\\\\a|b.exe\"]}"}}, 87, "{}"},
        // Missing or malformed arguments.
        {"applyTunRoutes", Json::array({"Zavro VPN"}), 87, "{}"},
        {"applyTunRoutes", {{"alias", 3}}, 87, "{}"},
        {"removeTunRoutes", nullptr, 87, "{}"},
        {"applyCountryBypassRoutes", "1.2.3.0/24", 87, "{}"},
        {"removeCountryBypassRoutes", nullptr, 87, "{}"},
        {"applyAppBypassPolicy", {{"policyJson", ""}}, 87, "{}"},
        {"applyAppBypassPolicy", Json::object(), 87, "{}"},
        // Not the application's own tunnel: refused before any lookup.
        {"applyTunRoutes", {{"alias", "Ethernet"}}, 5, R"({"helper":false,"error":5})"},
        {"removeTunRoutes", {{"alias", "Zavro VPNx"}}, 5, R"({"helper":false,"error":5})"},
        // An own alias that is not on the machine: the lookup's code.
        {"applyTunRoutes", {{"alias", "zavro_vpn-tun"}}, 1168, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.arguments.dump());
        m_helper.requests.clear();
        int32_t code = 0;
        const auto map = Call(c.method, c.arguments, code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(map.dump(), c.map);
        EXPECT_TRUE(m_helper.requests.empty());
    }
}

// The reply's code and map go through to the caller, with some handlers adding or replacing parts
// of them.
TEST_F(HelperCommandsTest, HelperAnswersPassThroughWithTheAddedCounts) {
    struct Case {
        std::string method;
        Json arguments;
        std::string reply;
        int32_t code;
        std::string map;
    };
    const Json policy = {{"policyJson", R"({"enabled":true})"}};
    // The same code 87 has two outcomes: removal turns it into success with zero filters, while
    // applying reports it as an error. OK|4 on removal also sets removedFilters to 4, and OK|2 on
    // applying sets changedFilters to 2. The cleanup case keeps code 0 although its map holds 31,
    // so its caller must look in the map.
    const Case cases[] = {
        // A helper that does not know the command has nothing to remove.
        {"removeAppBypassPolicy", nullptr, "ERR|87|unknown command", 0,
         R"({"helper":true,"changedCount":0,"removedFilters":0,"error":0,)"
         R"("detail":"remove-app-bypass-policy-unsupported"})"},
        {"removeAppBypassPolicy", nullptr, "OK|4", 0,
         R"({"helper":true,"changedCount":4,"changedRoutes":4,"error":0,"removedFilters":4})"},
        {"removeAppBypassPolicy", nullptr, "ERR|5", 5,
         R"({"helper":true,"response":"ERR|5","error":5})"},
        {"applyAppBypassPolicy", policy, "OK|2|wfp", 0,
         R"({"helper":true,"changedCount":2,"changedRoutes":2,"error":0,"detail":"wfp",)"
         R"("changedFilters":2})"},
        {"applyAppBypassPolicy", policy, "ERR|87|apps must be an array", 87,
         R"({"helper":true,"response":"ERR|87|apps must be an array","error":87,)"
         R"("detail":"apps must be an array"})"},
        {"applyCountryBypassRoutes", Json::object(), "ERR|1168", 1168,
         R"({"helper":true,"response":"ERR|1168","error":1168})"},
        {"cleanupZavroNetworkState", nullptr, "ERR|31", 0,
         R"({"helper":true,"response":"ERR|31","error":31})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.reply);
        m_helper.reply = c.reply;
        int32_t code = 0;
        const auto map = Call(c.method, c.arguments, code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(map.dump(), c.map);
    }
}

// With no reply and no elevation the handlers build the answer themselves: routes fail with 5, the
// app policy with 1062. The two cleanups leave the code at 0 and report 5 only within the map,
// where the adapter cleanup adds a removed count of 0.
TEST_F(HelperCommandsTest, UnreachableHelperInAnUnelevatedRunner) {
    struct Case {
        std::string method;
        Json arguments;
        int32_t code;
        std::string map;
    };
    const std::string five = R"({"helper":false,"error":5})";
    const std::string policyUnavailable = R"({"helper":false,"error":1062})";
    const Case cases[] = {
        {"applyTunRoutes", {{"alias", "Zavro VPN"}}, 5, five},
        {"removeTunRoutes", {{"alias", "Zavro VPN"}}, 5, five},
        {"applyCountryBypassRoutes", Json::object(), 5, five},
        {"removeCountryBypassRoutes", Json::object(), 5, five},
        {"cleanupZavroNetworkState", nullptr, 0, five},
        {"cleanupZavroTunAdapters", nullptr, 0,
         R"({"helper":false,"removedAdapters":0,"error":5})"},
        {"applyAppBypassPolicy", {{"policyJson", "{}"}}, 1062, policyUnavailable},
        {"removeAppBypassPolicy", nullptr, 1062, policyUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        int32_t code = 0;
        const auto map = Call(c.method, c.arguments, code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(map.dump(), c.map);
    }
}

// Here the dispatcher checks the fields before it calls the pipe, and it answers with INVALID_ARGS
// in place of a numeric code.
TEST(HelperRequestsOfTheDispatcher, NulOrSeparatorInAnyAdapterOrXrayFieldSendsNothing) {
    const std::string nul("C:\\dat\0x", 9);
    const Json xray = {
        {"libPath", "C:\\libXray.dll"}, {"configPath", "C:\\c.json"}, {"datDir", "C:\\d"}};
    // Copies the complete arguments and replaces one, so that a refusal can only come from that
    // field.
    const auto with = [&xray](const char* key, const std::string& value) {
        Json arguments = xray;
        arguments[key] = value;
        return arguments;
    };
    struct Case {
        std::string method;
        Json arguments;
        std::string message;
    };
    const Case cases[] = {
        {"ensureWintunAdapter",
         {{"alias", std::string("Zavro VPN\0", 10)}},
         "Missing WinTun adapter alias"},
        {"startHelperXray", with("libPath", "C:\\a|b.dll"), "Missing xray helper start arguments"},
        {"startHelperXray", with("datDir", nul), "Missing xray helper start arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // A new fake for each case, so the empty request list below speaks for this call alone.
        testing::FakeHelperSide helper;
        const ChannelAnswer answer = HandleVpnChannelCall(helper, c.method, c.arguments);
        ASSERT_TRUE(answer.isError());
        EXPECT_EQ(answer.error.code, "INVALID_ARGS");
        EXPECT_EQ(answer.error.message, c.message);
        EXPECT_TRUE(helper.requests.empty());
    }
}

// A comma is put in only once the field holds text, so empty items before the first real one
// disappear, while later ones keep their place: "a", "", "b" gives a,,b and "a", "" gives a
// trailing comma.
TEST(JoinWithCommas, LeadingEmptyItemsLeaveNoTrace) {
    struct Case {
        std::vector<std::string> items;
        std::string field;
    };
    // The umlaut shows that items are converted from UTF-8 to wide text and not widened byte by
    // byte.
    const Case cases[] = {
        {{}, ""},          {{""}, ""},          {{"", "", "a"}, "a"}, {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"}, {{"ä", "b"}, "ä,b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(JoinWithCommas(c.items)), c.field);
    }
}

}  // namespace
}  // namespace zavro::runner
