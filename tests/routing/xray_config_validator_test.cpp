/*
 * Runs configurations through XrayConfigValidator and compares the text of the first refusal, with
 * "" standing for acceptance. Helpers turn the thrown RoutingFormatError into that string, so one
 * table can hold passing and failing rows. Because only the first failure is visible, several
 * cases are built to fail a later check on purpose, which proves that the earlier one let them
 * through. Validation also writes to the configuration it is given, so one test inspects the
 * object afterwards. The encoded size is tested apart, through checkSize.
 */
#include <gtest/gtest.h>

#include "app/routing/routing_errors.h"
#include "app/routing/xray_config_validator.h"

namespace zavro {
namespace {

// The message of the first failed check, or "" when the configuration passes.
std::string validationError(XrayConfig& config) {
    // Only RoutingFormatError becomes a string. Another exception type escapes from here and fails
    // the test, so a raw JSON error cannot pass for a refusal.
    try {
        XrayConfigValidator::validate(config);
        return {};
    } catch (const RoutingFormatError& error) {
        return error.what();
    }
}

std::string validationError(const char* json) {
    // The validator needs an object it can modify, so the parsed text gets a name here. Its
    // changes are lost on return; a test that wants to see them calls the other overload.
    XrayConfig config = XrayConfig::parse(json);
    return validationError(config);
}

// Appends whole units while they fit, so the result can stay below the target by up to one byte
// less than the unit. For 1048576 bytes and a two-byte letter, (1048576 - 10) / 2 = 524283 letters
// fill it exactly.
XrayConfig padded(std::size_t targetBytes, const std::string& unit) {
    XrayConfig config = {{"pad", ""}};  // {"pad":""} is 10 bytes
    std::string pad;
    while (10 + pad.size() + unit.size() <= targetBytes) pad += unit;
    config["pad"] = pad;
    return config;
}

std::string sizeError(const XrayConfig& config) {
    try {
        XrayConfigValidator::checkSize(config);
        return {};
    } catch (const RoutingFormatError& error) {
        return error.what();
    }
}

TEST(XrayConfigValidator, SizeLimitCountsEncodedBytes) {
    // The limit itself is allowed and one byte more is refused, as the next check shows.
    EXPECT_EQ(sizeError(padded(1048576, "a")), "");
    EXPECT_EQ(sizeError(padded(1048577, "a")),
              "Xray config is too large: 1048577 bytes (max 1048576)");
    EXPECT_EQ(sizeError(padded(1048576, "я")), "");  // a Cyrillic letter is two bytes
    XrayConfig over = padded(1048576, "я");
    // One more letter adds two bytes, giving 1048578. Counting letters instead of bytes would give
    // about half of that and accept the text.
    over["pad"] = over["pad"].get<std::string>() + "я";
    EXPECT_EQ(sizeError(over), "Xray config is too large: 1048578 bytes (max 1048576)");
}

// Gives each list an exact length. The outbounds carry no endpoint, so no result of this function
// passes validation unchanged; the tests tell from the message how far the checks went.
XrayConfig withCounts(int inbounds, int outbounds, int rules) {
    XrayConfig config = XrayConfig::object();
    // Set explicitly so that a count of zero yields an empty list and not a missing key. The same
    // holds for the outbounds and the rules.
    config["inbounds"] = XrayConfig::array();
    // Every inbound listens on all interfaces, so a later check would fail too.
    for (int i = 0; i < inbounds; ++i) {
        config["inbounds"].push_back({{"tag", "in"}, {"listen", "0.0.0.0"}});
    }
    config["outbounds"] = XrayConfig::array();
    for (int i = 0; i < outbounds; ++i) config["outbounds"].push_back({{"tag", "out"}});
    config["routing"] = {{"rules", XrayConfig::array()}};
    for (int i = 0; i < rules; ++i) config["routing"]["rules"].push_back({{"type", "field"}});
    return config;
}

// The first row sits on all three limits and gets the listen error, so the counts were accepted.
// The row with 33, 65 and 2049 breaks all three and reports the inbounds, which fixes the order of
// the checks.
TEST(XrayConfigValidator, CountLimitsAreInclusiveAndReportedFirst) {
    const std::string listenError = R"(Inbound "in" listens on non-loopback address "0.0.0.0")";
    struct Case {
        int inbounds, outbounds, rules;
        std::string error;
    } cases[] = {
        {32, 64, 2048, listenError},
        {33, 1, 1, "Xray config has too many inbounds: 33"},
        {1, 65, 1, "Xray config has too many outbounds: 65"},
        {1, 1, 2049, "Xray config has too many routing rules: 2049"},
        {33, 65, 2049, "Xray config has too many inbounds: 33"},
    };
    for (const auto& c : cases) {
        XrayConfig config = withCounts(c.inbounds, c.outbounds, c.rules);
        EXPECT_EQ(validationError(config), c.error)
            << c.inbounds << "/" << c.outbounds << "/" << c.rules;
    }
    XrayConfig rulesNotList = withCounts(1, 1, 0);
    // The nested braces make an object, {"a":1}, not a list. Rules of that shape are neither
    // counted nor refused.
    rulesNotList["routing"]["rules"] = {{"a", 1}};
    // A loopback address lets validation get past the listen check, so the missing endpoint
    // becomes the first error.
    rulesNotList["inbounds"][0]["listen"] = "127.0.0.1";
    EXPECT_EQ(validationError(rulesNotList), "Xray config must contain proxy outbound endpoint");
}

// An outbound that satisfies the endpoint check, so the rows using it depend on their inbounds or
// api section alone. It has no outer braces; each row adds them around it.
#define PROXY R"("outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":443}]}}])"

struct Case {
    const char* config;
    const char* error;  // "" when it passes
};

// Addresses are compared after trimming and without regard to case, so " LocalHost " passes, and "
// :: " is reported as "::". An inbound without a tag is named by its protocol in the message. A
// tun inbound is exempt from the loopback rule.
TEST(XrayConfigValidator, InboundListensMustBeLoopback) {
    const Case cases[] = {
        {R"({"inbounds":[{"tag":"s","listen":"127.0.0.1"},{"listen":"::1"},{"listen":"[::1]"},{"listen":" LocalHost "}],)" PROXY
         "}",
         ""},
        {R"({"inbounds":[{"tag":"socks","listen":"0.0.0.0"}],)" PROXY "}",
         R"(Inbound "socks" listens on non-loopback address "0.0.0.0")"},
        {R"({"inbounds":[{"protocol":"socks","listen":" :: "}],)" PROXY "}",
         R"(Inbound "socks" listens on non-loopback address "::")"},
        {R"({"inbounds":[{"protocol":"tun","listen":"0.0.0.0"}],)" PROXY "}", ""},
        {R"({"inbounds":{},)" PROXY "}", "Xray config must contain inbounds list"},
        {R"({)" PROXY "}", "Xray config must contain inbounds list"},
        {R"({"inbounds":[1],)" PROXY "}", "Xray inbound must be an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(validationError(c.config), c.error) << c.config;
}

TEST(XrayConfigValidator, MissingListenIsPinnedToLoopbackEvenWhenALaterInboundFails) {
    // Inbounds a, b and c show three forms of no address: absent, blank and null. The refusal at d
    // separates them from e, which validation never reaches.
    XrayConfig config = XrayConfig::parse(
        R"({"inbounds":[{"tag":"a"},{"tag":"b","listen":"   "},{"tag":"c","listen":null},)"
        R"({"tag":"d","listen":"10.0.0.1"},{"tag":"e"}],)" PROXY "}");
    EXPECT_EQ(validationError(config), R"(Inbound "d" listens on non-loopback address "10.0.0.1")");
    // The changes made before the failure stay in place; a refused configuration is not restored
    // to its former state.
    EXPECT_EQ(config["inbounds"][0]["listen"], "127.0.0.1");
    EXPECT_EQ(config["inbounds"][1]["listen"], "127.0.0.1");
    EXPECT_EQ(config["inbounds"][2]["listen"], "127.0.0.1");
    // Asks with contains, because indexing a non-const object with a missing key would insert it.
    EXPECT_FALSE(config["inbounds"][4].contains("listen"));
}

// An inbound whose tag equals the api tag loses the tun exemption and must listen on loopback.
// Tags are compared with case, so "API" does not claim the inbound "api", and the exemption
// applies again. Having no api section is allowed, but an existing one needs a non-empty tag.
TEST(XrayConfigValidator, ApiSectionAndItsInbounds) {
    const Case cases[] = {
        {R"({"inbounds":[],)" PROXY "}", ""},
        {R"({"api":[],"inbounds":[],)" PROXY "}", "Xray api section must be an object"},
        {R"({"api":{},"inbounds":[],)" PROXY "}", "Xray api section must define a tag"},
        {R"({"api":{"tag":""},"inbounds":[],)" PROXY "}", "Xray api section must define a tag"},
        {R"({"api":{"tag":"api"},"inbounds":[{"tag":"api","listen":"[::1]"}],)" PROXY "}", ""},
        {R"({"api":{"tag":"api"},"inbounds":[{"tag":"api","protocol":"tun","listen":"0.0.0.0"}],)" PROXY
         "}",
         R"(Xray api inbound "api" must be loopback-only)"},
        {R"({"api":{"tag":"API"},"inbounds":[{"tag":"api","protocol":"tun","listen":"0.0.0.0"}],)" PROXY
         "}",
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(validationError(c.config), c.error) << c.config;
}

// Ports run from 1 to 65535 and may be written as a string, but not as a fraction. Only the first
// vnext entry is looked at: a complete second one does not rescue it. An empty vnext falls back to
// "servers". When a "proxy" outbound has unusable settings, the search goes on to the next one
// with that tag.
TEST(XrayConfigValidator, ProxyEndpointTable) {
    const char* const noEndpoint = "Xray config must contain proxy outbound endpoint";
    const Case cases[] = {
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":"443"}]}}]})",
         ""},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":65535}]}}]})",
         ""},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":0}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":65536}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":443.5}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a","port":""}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"  ","port":443}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[],"servers":[{"address":"a","port":8388}]}}]})",
         ""},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":{"vnext":[{"port":443},{"address":"a","port":443}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"direct","settings":{"vnext":[{"address":"a","port":443}]}}]})",
         noEndpoint},
        {R"({"inbounds":[],"outbounds":[{"tag":"proxy","settings":[]},{"tag":"proxy","settings":{"vnext":[{"address":"b","port":1}]}}]})",
         ""},
        {R"({"inbounds":[],"outbounds":{}})", "Xray config must contain outbounds list"},
    };
    for (const auto& c : cases) EXPECT_EQ(validationError(c.config), c.error) << c.config;
}

}  // namespace
}  // namespace zavro
