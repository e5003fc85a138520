// The helper's command line run as a program: outputs and exit codes of every option.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/command_line.h"
#include "helper_program_fixture.h"

namespace zavro::helper::testing {
namespace {

// Adds nothing to the fixture; the name groups the tests.
class CommandLineTest : public HelperProgramTest {};

const std::string kUsage = std::string(kHelperUsage) + "\n";
// The raw string keeps both backslashes, which JSON reads as one.
const std::string kValid =
    R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\Apps\\browser.exe"]})";

TEST_F(CommandLineTest, OptionsAnswerWithTheirOutputAndExitCode) {
    // Validation looks for the file itself, so the rows that use kValid need it to exist.
    // "gone.exe" is left out to make the apply row fail.
    WriteFile(u"C:\\Apps\\browser.exe", "MZ");
    // Exit code 0 is success, 1 a failed action and 2 wrong usage or an invalid policy given to
    // the validate option. The same kind of policy error under the apply option exits with 1.
    // Options are case-sensitive, a missing argument prints the usage text to standard output, and
    // arguments beyond those needed are ignored.
    const struct {
        std::vector<std::string> arguments;
        bool elevated;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--service"}, true, 1, "", ""},
        {{}, true, 2, kUsage, ""},
        {{"--INSTALL"}, true, 2, kUsage, ""},
        {{"--validate-app-bypass-policy"}, true, 2, kUsage, ""},
        {{"--apply-app-bypass-policy"}, true, 2, kUsage, ""},
        {{"--validate-app-bypass-policy", kValid}, true, 0, "", ""},
        {{"--validate-app-bypass-policy", R"({"enabled":"true"})"},
         true,
         2,
         "",
         "Invalid app bypass policy: enabled must be true or false\n"},
        {{"--apply-app-bypass-policy", kValid, "ignored"},
         true,
         0,
         "Applied Windows WFP app policy filters: 2 "
         "wfp-app-identity-filters;mode=bypassSelected;identity-validated\n",
         ""},
        {{"--apply-app-bypass-policy",
          R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\Apps\\gone.exe"]})"},
         true,
         1,
         "",
         "Failed to apply app bypass policy: app executable not found: C:\\Apps\\gone.exe (87)\n"},
        {{"--remove-app-bypass-policy"},
         true,
         0,
         "Removed Windows WFP app policy filters: 0\n",
         ""},
        {{"--install"}, false, 1, "", "OpenSCManager failed: 5\n"},
        {{"--uninstall"}, true, 0, "", ""},
        {{"--cleanup"}, true, 0, "", ""},
        {{"--shutdown-for-update"}, true, 0, "", ""},
    };
    for (const auto& c : cases) {
        // The row without arguments has no first element to read, so it gets a label of its own.
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        // Every row is a run of its own on the same machine, so what one row leaves behind is seen
        // by the next. The remove row reports 0 although an earlier row applied two filters.
        const Run run = RunHelper(c.arguments, c.elevated);
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
    }
    // Filters that the command line added ended with its process.
    EXPECT_TRUE(Filters().empty());
}

}  // namespace
}  // namespace zavro::helper::testing
