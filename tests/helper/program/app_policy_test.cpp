// App policy: the scanner, the strict validation and the filters of the dynamic session.

#include <gtest/gtest.h>

#include <string>

#include "helper/app_policy.h"
#include "helper/wfp_filters.h"
#include "helper_program_fixture.h"

namespace zavro::helper::testing {
namespace {

constexpr char16_t kBrowser[] = u"C:\\Apps\\browser.exe";
// The capital extension shows that the .exe check ignores case.
constexpr char16_t kGame[] = u"C:\\Games\\game.EXE";

// Works on a machine with two executables and one folder that is named like an executable, so that
// paths can fail on existence as well as on form.
class AppPolicyTest : public HelperProgramTest {
protected:
    void SetUp() override {
        HelperProgramTest::SetUp();
        WriteFile(kBrowser, "MZ");
        WriteFile(kGame, "MZ");
        // Creating a file inside makes "folder.exe" a directory. Its path passes all the text
        // rules and must still be refused, because it is no executable file.
        WriteFile(u"C:\\Apps\\folder.exe\\inner.txt", "x");
    }

    // The apps text goes into the array as it stands, so callers supply quotes, commas and JSON
    // escapes themselves. That is what lets a test pass an empty list or a trailing comma.
    static WString Policy(const std::string& apps, const std::string& mode = "bypassSelected") {
        return Utf8ToWide(R"({"enabled":true,"mode":")" + mode + R"(","apps":[)" + apps + "]}");
    }

    // Folds result and message into one string, so a table row needs a single expected text;
    // "valid" stands for success.
    static std::string Message(const WString& text) {
        AppBypassPolicy policy;
        WString message;
        return ParseAppBypassPolicy(text, policy, message) ? "valid" : WideToUtf8(message);
    }
};

// When several rules are broken, the message names the one checked first. "C:\a.e" is too short
// and also lacks .exe, and the length is reported; a policy with neither mode nor apps entries is
// told about the mode.
TEST_F(AppPolicyTest, ValidationTableGivesTheFirstFailingRule) {
    const std::string browser = R"("C:\\Apps\\browser.exe")";
    std::string many;
    // 257 entries are one more than the largest accepted policy. They all name the same file, so
    // repeated paths are counted and not merged.
    for (int i = 0; i < 257; ++i) many += (i ? "," : "") + browser;
    // The second "valid" row shows that a disabled policy is not examined further: its nonsense
    // mode does no harm. The over-long path has 3 + 2077 + 4 = 2084 units. The last two rows are
    // accepted although written differently, one with forward slashes and a trailing comma, the
    // other with an escaped backslash.
    const struct {
        std::u16string text;
        std::string message;
    } cases[] = {
        {u"", "policy is empty"},
        {WString(65537, u' '), "policy is too large"},
        {u"not json at all", "valid"},  // no "enabled": disabled
        {u"{\"enabled\":false,\"mode\":\"nonsense\"}", "valid"},
        {u"{\"enabled\":\"true\"}", "enabled must be true or false"},
        {u"{\"enabled\":true,\"apps\":[]}", "mode is missing"},
        {u"{\"enabled\":true,\"mode\":5}", "mode is missing"},
        {Policy(browser, "BypassSelected"), "mode must be bypassSelected or vpnOnlySelected"},
        {u"{\"enabled\":true,\"mode\":\"vpnOnlySelected\"}",
         "apps must be an array of full executable paths"},
        {u"{\"enabled\":true,\"mode\":\"vpnOnlySelected\",\"apps\":\"x\"}",
         "apps must be an array of full executable paths"},
        {u"{\"enabled\":true,\"mode\":\"vpnOnlySelected\",\"apps\":[\"a\" \"b\"]}",
         "apps must be an array of full executable paths"},
        {Policy(""), "enabled app routing requires at least one executable"},
        {Policy(many), "too many app routing entries"},
        {Policy(R"("C:\\a.e")"), "app path length is invalid"},  // 6 units
        {Policy("\"C:\\\\" + std::string(2077, 'a') + ".exe\""), "app path length is invalid"},
        {Policy(R"("apps\\browser.exe")"), "app must be a full executable path"},
        {Policy(R"("\\\\server\\share\\x.exe")"), "app must be a full executable path"},
        {Policy(R"("C:browser.exe")"), "app must be a full executable path"},
        {Policy(R"("C:\\Apps\\browser.com")"), "app path must end with .exe"},
        {Policy(R"("C:\\Apps\\bro?ser.exe")"), "app path contains unsupported characters"},
        {Policy(R"("C:\\Apps\\folder.exe")"), "app executable not found: C:\\Apps\\folder.exe"},
        {Policy(R"("C:\\Apps\\missing.exe")"), "app executable not found: C:\\Apps\\missing.exe"},
        {Policy(browser + R"(,"C:/Games/game.EXE",)"), "valid"},  // trailing comma, slashes
        {Policy(R"("C:\u005cApps\\browser.exe")"), "valid"},
    };
    for (const auto& c : cases) {
        // The label is cut to 120 units, since one row is 65537 blanks long.
        EXPECT_EQ(Message(c.text), c.message) << WideToUtf8(c.text.substr(0, 120));
    }
}

TEST_F(AppPolicyTest, ScannerReadsEscapesAndRejectsBrokenOnes) {
    std::size_t position = 0;
    WString value;
    const WString text = u"\"a\\\"b\\/c\\\\d\\n\\u00e9\\uD83D\"";
    ASSERT_TRUE(ReadJsonString(text, position, value));
    EXPECT_EQ(value, WString(u"a\"b/c\\d\n\u00e9") + char16_t{0xD83D});
    // The position ends just behind the closing quote, where a caller goes on reading.
    EXPECT_EQ(position, text.size());
    // In order: an unknown escape, too few hex digits, a wrong hex digit, no closing quote, and a
    // backslash with nothing after it.
    for (const WString bad : {u"\"\\x\"", u"\"\\u12\"", u"\"\\u12G4\"", u"\"open", u"\"\\"}) {
        // The position is both input and output, so it must go back to 0 for each text.
        position = 0;
        EXPECT_FALSE(ReadJsonString(bad, position, value)) << WideToUtf8(bad);
    }
    // The first occurrence followed by a colon counts, nesting is not looked at.
    bool enabled = false;
    bool found = false;
    // The first "enabled" is a value followed by a comma, so it is passed over. The second is a
    // key, with a blank allowed before its colon, and it counts although it sits in an inner
    // object.
    EXPECT_TRUE(ReadJsonBool(u"{\"x\":\"enabled\",\"inner\":{\"enabled\" : true}}", u"enabled",
                             enabled, found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(enabled);
}

TEST_F(AppPolicyTest, AppliedPolicyHoldsTwoPermitFiltersPerAppUntilRemoved) {
    AppPolicyState state;
    uint32_t count = 0;
    WString detail;
    const WString policy = Policy(R"("C:\\Apps\\browser.exe","C:\\Games\\game.EXE")");
    ASSERT_EQ(state.ApplyAppPolicyFilters(policy, count, detail), 0u) << WideToUtf8(detail);
    // Two apps with one filter in each of two layers.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(WideToUtf8(detail),
              "wfp-app-identity-filters;mode=bypassSelected;identity-validated");

    auto filters = Filters();
    ASSERT_EQ(filters.size(), 4u);
    int v4 = 0;
    for (const auto& f : filters) {
        EXPECT_EQ(f.action, win::FWP_ACTION_PERMIT);
        EXPECT_EQ(f.weight, 15u);
        // The filters belong to the session of this process, and they last only as long as that
        // session.
        EXPECT_EQ(f.ownerPid, static_cast<int>(getpid()));
        EXPECT_EQ(f.subLayer, "{5918268F-46C8-482A-83BF-BF72682C9410}");
        EXPECT_TRUE(f.name == "Zavro VPN app policy: C:\\Apps\\browser.exe" ||
                    f.name == "Zavro VPN app policy: C:\\Games\\game.EXE")
            << f.name;
        // The comparison adds 1 for a filter in this layer, so the total of 2 shows an even split
        // between the two layers.
        v4 += f.layer == "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}";
    }
    EXPECT_EQ(v4, 2);

    // An invalid policy leaves the applied one in force.
    EXPECT_EQ(state.ApplyAppPolicyFilters(Policy(R"("C:\\Apps\\nope.exe")"), count, detail), 87u);
    EXPECT_EQ(WideToUtf8(detail), "app executable not found: C:\\Apps\\nope.exe");
    EXPECT_EQ(Filters().size(), 4u);
    EXPECT_EQ(state.FilterCount(), 4u);

    // The same policy again, in the other mode: one set of filters, only the detail differs.
    ASSERT_EQ(state.ApplyAppPolicyFilters(Policy(R"("C:\\Apps\\browser.exe")", "vpnOnlySelected"),
                                          count, detail),
              0u);
    // A new policy replaces the old set: one app leaves two filters, not the earlier four plus
    // two.
    EXPECT_EQ(Filters().size(), 2u);
    EXPECT_EQ(WideToUtf8(detail),
              "wfp-app-identity-filters;mode=vpnOnlySelected;identity-validated");

    uint32_t previous = 0;
    // The argument receives how many filters were in place. Removing again succeeds with 0, so
    // callers need not track whether a policy is active.
    EXPECT_EQ(state.RemoveAppPolicy(previous), 0u);
    EXPECT_EQ(previous, 2u);
    EXPECT_TRUE(Filters().empty());
    EXPECT_EQ(state.RemoveAppPolicy(previous), 0u);
    EXPECT_EQ(previous, 0u);
}

TEST_F(AppPolicyTest, TheLargestPolicyGivesFiveHundredTwelveFilters) {
    std::string apps;
    // 256 entries are the most that validation accepts. Two filters per entry give 512, even
    // though every entry names the same file.
    for (int i = 0; i < 256; ++i) apps += std::string(i ? "," : "") + R"("C:\\Apps\\browser.exe")";
    AppPolicyState state;
    uint32_t count = 0;
    WString detail;
    ASSERT_EQ(state.ApplyAppPolicyFilters(Policy(apps), count, detail), 0u) << WideToUtf8(detail);
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(Filters().size(), 512u);
}

TEST_F(AppPolicyTest, DisabledPolicyClosesTheSession) {
    AppPolicyState state;
    uint32_t count = 0;
    WString detail;
    ASSERT_EQ(state.ApplyAppPolicyFilters(Policy(R"("C:\\Apps\\browser.exe")"), count, detail), 0u);
    // Disabling counts as a successful change, not as an error: it clears the count and takes away
    // the filters of the policy applied before.
    ASSERT_EQ(state.ApplyAppPolicyFilters(u"{\"enabled\":false}", count, detail), 0u);
    EXPECT_EQ(WideToUtf8(detail), "disabled");
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(state.SessionOpen());
    EXPECT_TRUE(Filters().empty());
}

TEST_F(AppPolicyTest, FilteringFailureLeavesNoPartialSet) {
    AppPolicyState state;
    uint32_t count = 0;
    WString detail;
    // The fault hits one call, so the failure comes at the first of the two filters.
    sim::setFault("FwpmFilterAdd0", 0x80320035, 1);
    const WString policy = Policy(R"("C:\\Apps\\browser.exe")");
    // The first filter fails: nothing stays.
    EXPECT_EQ(state.ApplyAppPolicyFilters(policy, count, detail), 0x80320035u);
    EXPECT_EQ(WideToUtf8(detail), "FwpmFilterAdd0 failed for C:\\Apps\\browser.exe");
    EXPECT_TRUE(Filters().empty());
    // After a failure the session is closed as well, so the object is back in its initial state
    // and can be applied again.
    EXPECT_FALSE(state.SessionOpen());
    EXPECT_EQ(state.FilterCount(), 0u);

    // The same object is used on purpose: the failed attempt above must not stop it from opening a
    // new session.
    sim::setFault("FwpmEngineOpen0", 5, 1);
    EXPECT_EQ(state.ApplyAppPolicyFilters(policy, count, detail), 5u);
    EXPECT_EQ(WideToUtf8(detail), "FwpmEngineOpen0 failed");
}

}  // namespace
}  // namespace zavro::helper::testing
