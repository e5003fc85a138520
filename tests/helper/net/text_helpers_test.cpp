/*
 * Pins the text and byte rules that the rest of the helper builds on: splitting and joining, UTF
 * conversion, quoting, Base64, CIDR parsing, alias checks and the pipe protocol. Most tests walk a
 * table of inputs with expected results and stream the input into the failure message. The
 * functions feed one another: a reply detail is sanitised before it joins a bar-separated reply,
 * and the alias checks guard names that end up in command lines. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "helper/cidr.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "helper/text_helpers.h"

using namespace zavro::helper;

namespace {

// Turns the wide fields into UTF-8 so that they compare with plain literals and print readably on
// failure. Order and empty fields are kept, which the split tests depend on.
std::vector<std::string> Narrow(const std::vector<WString>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(WideToUtf8(f));
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// The rows fit one rule: a bar closes a field, and text left after the last bar counts only if it
// is not empty. So "a|b||" has three bars and gives three fields, "a", "b" and an empty one, while
// "health" and "health|" give the same single field.
TEST(SplitByPipe, KeepsInnerEmptyFieldsAndDropsTheOneAfterAFinalBar) {
    struct Case {
        const char16_t* text;
        Strings fields;
    } cases[] = {
        {u"", {}},
        {u"health", {"health"}},
        {u"health|", {"health"}},
        {u"a||b", {"a", "", "b"}},
        {u"|health", {"", "health"}},
        {u"removeTunRoutes|zavro vpn|", {"removeTunRoutes", "zavro vpn"}},
        {u"a|b||", {"a", "b", ""}},
        {u" health", {" health"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(SplitByPipe(c.text)), c.fields) << WideToUtf8(c.text);
    }
}

TEST(SplitCommaList, SkipsEmptyItemsAndKeepsBlanks) {
    EXPECT_EQ(SplitCommaList(u"1.1.1.0/24,,2.2.0.0/16"), (Strings{"1.1.1.0/24", "2.2.0.0/16"}));
    EXPECT_EQ(SplitCommaList(u" 1.1.1.1,"), (Strings{" 1.1.1.1"}));
    EXPECT_EQ(SplitCommaList(u",,"), Strings{});
    EXPECT_EQ(SplitCommaList(u""), Strings{});
}

TEST(SanitizeReplyDetail, ReplacesSeparatorsAndCutsTo4000Units) {
    // A bar inside the detail would start a new field when the reply is split, so it becomes a
    // slash. CR and LF are replaced one by one, which is why two blanks appear before "here".
    EXPECT_EQ(SanitizeReplyDetail(u"bad|thing\r\nhere"), u"bad/thing  here");
    // The two lengths bracket the limit: 5000 units are cut, and exactly 4000 pass without losing
    // the last one.
    EXPECT_EQ(SanitizeReplyDetail(WString(5000, u'x')).size(), 4000u);
    EXPECT_EQ(SanitizeReplyDetail(WString(4000, u'x')).size(), 4000u);
}

TEST(Utf8Conversion, RoundTripsAndReplacesInvalidSequences) {
    const std::string text = "Zavro \xD0\x92\xD0\x9F\xD0\x9D \xF0\x9F\x9A\x80";  // Cyrillic, emoji
    const WString wide = Utf8ToWide(text);
    // 6 units for "Zavro " with its blank, 3 Cyrillic letters, 1 blank and 2 for the emoji make
    // 12.
    EXPECT_EQ(wide.size(), 12u);  // the emoji takes two UTF-16 units
    EXPECT_EQ(WideToUtf8(wide), text);
    // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one
    // of them.
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              u"a\uFFFDb");
    // A three-byte sequence cut after two bytes gives one replacement character, not one per byte.
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), u"\uFFFD");
    // An unpaired surrogate has no UTF-8 form, so it comes out as the three bytes of U+FFFD.
    EXPECT_EQ(WideToUtf8(WString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_TRUE(Utf8ToWide("").empty());
}

TEST(TextHelpers, LowerJoinNormaliseEscape) {
    EXPECT_EQ(ToLowerWide(u"ZAVRO_VPN-TUN"), u"zavro_vpn-tun");
    EXPECT_EQ(JoinWithSpaces({"1.1.1.1", "8.8.8.8"}), u"1.1.1.1 8.8.8.8");
    EXPECT_EQ(JoinWithSpaces({}), u"");
    // Lower case and no zone suffix, so two spellings of the same address compare equal as text.
    EXPECT_EQ(NormalizeIpText("FE80::1%12"), "fe80::1");
    EXPECT_EQ(EscapeJsonString("C:\\a \"b\"\t\n\r\x01"), "C:\\\\a \\\"b\\\"\\t\\n\\r\x01");
}

// Backslashes are doubled only where a quote follows them, including the closing quote that the
// function adds. In the sixth row two backslashes before a quote become four, plus one that
// escapes the quote, five in total. The last row keeps its single backslash because a letter
// follows. An empty argument needs the bare pair of quotes, or it would disappear from the command
// line.
TEST(QuoteCommandLineArgument, FollowsWindowsArgumentSplitting) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u"\"\""},
        {u"zavro_vpn-tun", u"zavro_vpn-tun"},
        {u"Zavro VPN", u"\"Zavro VPN\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"C:\\dir with space\\", u"\"C:\\dir with space\\\\\""},
        {u"a\\\\\"b c", u"\"a\\\\\\\\\\\"b c\""},
        {u"a\\b c", u"\"a\\b c\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteCommandLineArgument(c.in), c.out);
}

TEST(Base64, EncodesPaddedAndRejectsMalformedText) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Base64Decode("Zm9vYg=="), "foob");
    // One bad character voids the whole text: the valid group "Zm9v" in front of it is not
    // returned.
    EXPECT_EQ(Base64Decode("Zm9v!"), "");
    EXPECT_EQ(Base64Decode("Zm9"), "");
}

// The address part is strict and the length part lenient. Leading blanks, a plus sign and trailing
// letters around the number pass, but at least one digit is needed: "abc" fails instead of
// counting as 0. The range 0 to 32 is checked afterwards, which also catches the number that is
// too big.
TEST(Cidr, ParsesLikeTheSocketLibraryAndStrtol) {
    struct Case {
        const char* text;
        bool ok;
        int length;
    } v4[] = {
        {"10.66.0.2/24", true, 24},
        {"10.1.2.3/8", true, 8},
        {"10.0.0.0/24abc", true, 24},
        {"10.0.0.0/ 24", true, 24},
        {"10.0.0.0/+24", true, 24},
        {"10.0.0.0/0", true, 0},
        {"10.0.0.0/32", true, 32},
        {"10.0.0.0/33", false, 0},
        {"10.0.0.0/-1", false, 0},
        {"10.0.0.0/abc", false, 0},
        {"10.0.0.0", false, 0},
        {"", false, 0},
        {"10.0.0/8", false, 0},
        {"10.0.0.0 /8", false, 0},
        {"/8", false, 0},
        {"10.0.0.0/99999999999", false, 0},
    };
    for (const auto& c : v4) {
        Ipv4Cidr cidr;
        EXPECT_EQ(ParseIpv4Cidr(c.text, cidr), c.ok) << c.text;
        // The length is compared for accepted rows alone; the 0 in rejected rows is a filler.
        if (c.ok) {
            EXPECT_EQ(cidr.prefixLength, c.length) << c.text;
        }
    }
    Ipv4Cidr kept;
    ASSERT_TRUE(ParseIpv4Cidr("10.1.2.3/8", kept));
    EXPECT_EQ(Ipv4ToText(kept.address), "10.1.2.3");  // host bits stay as written

    Ipv6Cidr v6;
    EXPECT_TRUE(ParseIpv6Cidr("fd66::2/64", v6));
    EXPECT_EQ(v6.prefixLength, 64);
    EXPECT_TRUE(ParseIpv6Cidr("8000::/1", v6));
    EXPECT_FALSE(ParseIpv6Cidr("fd66::2/129", v6));
    EXPECT_FALSE(ParseIpv6Cidr("10.0.0.1/24", v6));
    EXPECT_EQ(Ipv4MaskText(24), "255.255.255.0");
    // Length 0 would shift a 32-bit value by 32, which C++ leaves undefined, so both ends of the
    // range have their own check.
    EXPECT_EQ(Ipv4MaskText(0), "0.0.0.0");
    EXPECT_EQ(Ipv4MaskText(32), "255.255.255.255");
}

// Case is ignored, and after "zavro vpn" either the name ends or a blank follows. That admits
// numbered names such as "zavro vpn 2" but not "zavro vpn2".
TEST(OwnAlias, TellsOwnTunnelAliasesAndAdapterNames) {
    for (const char16_t* own : {u"Zavro VPN", u"ZAVRO_VPN-TUN", u"zavro vpn 2", u"zavro vpn "}) {
        EXPECT_TRUE(IsOwnTunnelAlias(own)) << WideToUtf8(own);
    }
    for (const char16_t* foreign :
         {u"zavro vpn2", u"zavro_vpn", u" zavro vpn", u"my zavro vpn", u""}) {
        EXPECT_FALSE(IsOwnTunnelAlias(foreign)) << WideToUtf8(foreign);
    }
    EXPECT_TRUE(IsOwnTunnelAdapterName(u"WireGuard Tunnel: Zavro VPN"));
    EXPECT_TRUE(IsOwnTunnelAdapterName(u"Wintun Userspace Tunnel: zavro_vpn-tun"));
    EXPECT_TRUE(IsOwnTunnelAdapterName(u"wintun userspace tunnel: zavro vpn 3"));
    EXPECT_FALSE(IsOwnTunnelAdapterName(u"WireGuard Tunnel: Office"));
    EXPECT_FALSE(IsOwnTunnelAdapterName(u"Wintun Userspace Tunnel: OtherVPN"));
}

TEST(OwnAlias, PhysicalInterfaceExcludesTunnelsAndVpnProducts) {
    EXPECT_TRUE(IsPhysicalInterfaceAlias(u"Ethernet"));
    EXPECT_TRUE(IsPhysicalInterfaceAlias(u"Wi-Fi"));
    // Product words count anywhere in the name, as "Corp Tunnel" shows, and an empty alias is not
    // physical either.
    for (const char16_t* alias : {u"", u"Zavro VPN", u"OpenVPN TAP", u"Corp Tunnel", u"WireGuard",
                                  u"Tailscale", u"ZeroTier One", u"Clash", u"sing-box", u"Happ"}) {
        EXPECT_FALSE(IsPhysicalInterfaceAlias(alias)) << WideToUtf8(alias);
    }
}

TEST(OwnAlias, CommandSafeAliasAdmitsOnlyPlainCharacters) {
    EXPECT_TRUE(IsCommandSafeAlias(u"Zavro VPN 2"));
    EXPECT_TRUE(IsCommandSafeAlias(u"zavro_vpn-tun"));
    // The first four begin with "zavro vpn " and so have the form of an own alias; this second
    // check is what stops quotes, "$" and "&" from reaching a command line. Letters outside ASCII
    // are refused too.
    for (const char16_t* alias : {u"zavro vpn \"x", u"zavro vpn '; rm", u"zavro vpn $(x)",
                                  u"zavro vpn a&b", u"zavro vpn \u00e9", u""}) {
        EXPECT_FALSE(IsCommandSafeAlias(alias)) << WideToUtf8(alias);
    }
}

TEST(PipeProtocol, MessagesAreUtf16WithNulAndOddBytesDropped) {
    // Four characters and the closing NUL at two bytes each make 10.
    const std::string bytes = EncodePipeMessage(u"OK|0");
    EXPECT_EQ(bytes.size(), 10u);
    EXPECT_EQ(DecodePipeMessage(bytes.data(), bytes.size()), u"OK|0");
    EXPECT_EQ(DecodePipeMessage(bytes.data(), 7), u"OK|");  // odd last byte dropped
    // The explicit length keeps the zero bytes in the string. The first unit is NUL, so the text
    // ends there and the "h" behind it is not read.
    const std::string nulFirst("\0\0h\0", 4);
    EXPECT_EQ(DecodePipeMessage(nulFirst.data(), nulFirst.size()), u"");
}

TEST(PipeProtocol, RepliesAndTheirCodes) {
    EXPECT_EQ(FormatOkReply(3, u""), u"OK|3");
    EXPECT_EQ(FormatOkReply(2, u"a|b"), u"OK|2|a/b");
    EXPECT_EQ(FormatErrorReply(87, u"", u""), u"ERR|87");
    EXPECT_EQ(FormatErrorReply(31, u"", u"xray\nfailed"), u"ERR|31|xray failed");
    // The first detail wins; the second is a fallback used when the first is empty, as in the line
    // above.
    EXPECT_EQ(FormatErrorReply(5, u"own", u"xray"), u"ERR|5|own");

    // No reply at all has its own code, 1062. A reply that arrived but yields no code gives 31,
    // whether the number is absent, unreadable or too large, or the prefix is in the wrong case.
    EXPECT_EQ(ReplyToCode(std::nullopt), 1062u);
    EXPECT_EQ(ReplyToCode(WString(u"OK|")), 0u);
    EXPECT_EQ(ReplyToCode(WString(u"ERR|")), 31u);
    EXPECT_EQ(ReplyToCode(WString(u"ERR|abc")), 31u);
    EXPECT_EQ(ReplyToCode(WString(u"ERR|1168|gone")), 1168u);
    EXPECT_EQ(ReplyToCode(WString(u"ERR| 5x")), 5u);
    EXPECT_EQ(ReplyToCode(WString(u"ERR|99999999999")), 31u);
    EXPECT_EQ(ReplyToCode(WString(u"ok|1")), 31u);
    EXPECT_EQ(ReplyToCode(WString(u"")), 31u);
}
