/*
 * Checks both directions of argument handling: bytes from argv become strict UTF-8 strings, and
 * argument lists become one UTF-16 command line. Invalid input is replaced by an empty string and
 * not repaired, while quoting is added only where it is needed.
 */
#include <gtest/gtest.h>

#include "runner/command_line_arguments.h"
#include "runner/elevation.h"

namespace zavro::runner {
namespace {

TEST(CommandLineArguments, EachArgumentIsStrictUtf8OrEmptyInItsPlace) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"--minimized", true},
        {"Завро VPN", true},
        {"\xF0\x9F\x9A\x80", true},   // U+1F680
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
        {"\xED\xA0\x80", false},      // lone high surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"ok\xFF", false},
        {"\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A bad byte empties the whole argument: "ok\xFF" gives "" and not "ok".
        EXPECT_EQ(StrictUtf8OrEmpty(c.text), c.valid ? c.text : "");
    }

    // The argv pointers refer to the buffers of these strings, which must therefore outlive the
    // call.
    std::string program = "zavro_vpn.exe", first = "--a", bad = "b\xFF", last = "Завро";
    char* argv[] = {program.data(), first.data(), bad.data(), last.data()};
    // The program name is dropped, and the invalid argument keeps its place as "", so later
    // positions do not shift.
    EXPECT_EQ(CommandLineArgumentsUtf8(4, argv), (QStringList{"--a", "", "Завро"}));
    EXPECT_TRUE(CommandLineArgumentsUtf8(1, argv).isEmpty());
}

TEST(ShellArguments, QuotedOnlyForBlanksTabsAndQuotes) {
    struct Case {
        std::vector<std::string> arguments;
        std::u16string line;
    };
    const Case cases[] = {
        {{}, u""},
        {{""}, u"\"\""},
        {{"--repair", "C:\\Program Files\\Zavro VPN"},
         u"--repair \"C:\\Program Files\\Zavro VPN\""},
        {{"a\tb"}, u"\"a\tb\""},
        {{"line\nbreak"}, u"line\nbreak"},  // only the helper's child lines quote for this
        {{"C:\\path\\"}, u"C:\\path\\"},
        {{"C:\\my path\\"}, u"\"C:\\my path\\\\\""},
        {{"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, u"\"a\\\\\\\"b\""},
        {{"x", "", "y"}, u"x \"\" y"},
    };
    // Backslashes double only before a quote: in "C:\\my path\\" the last one precedes the closing
    // quote and becomes two, while the inner one stays single.
    for (const Case& c : cases) EXPECT_EQ(JoinArgumentsForShell(c.arguments), c.line);
}

}  // namespace
}  // namespace zavro::runner
