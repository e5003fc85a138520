/*
 * Checks how the autostart command line is quoted, then switches autostart on and off through
 * reg.exe and compares the results with a simulated registry. The fixture's set() and enabled() go
 * through the service, while value(), setValue() and removeValue() reach the simulated state
 * directly, so what the service writes and what it reads are checked independently. Two registry
 * values decide the outcome together: the Run value holds the command, and the approval value can
 * switch it off.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/autostart_service.h"
#include "app/core/windows_autostart.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry_state.h"
#include "platform/sim/temp_machine.h"

namespace zavro {
namespace {

using sim::Json;

TEST(WindowsAutostart, QuotesWhatTheCommandLineParserUndoes) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {R"(C:\Zavro\zavro_vpn.exe)", R"(C:\Zavro\zavro_vpn.exe)"},
        {R"(C:\Program Files\Zavro VPN\zavro_vpn.exe)",
         R"("C:\Program Files\Zavro VPN\zavro_vpn.exe")"},
        {R"(C:\My Apps\)", R"("C:\My Apps\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"a\tb", "\"a\tb\""},
        {R"(x\\y z)", R"("x\\y z")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsAutostart::quoteArgument(QString::fromUtf8(c.text)), c.quoted) << c.text;
    }
    const WindowsAutostart withArguments(R"(C:\Program Files\Zavro VPN\zavro_vpn.exe)",
                                         {"--minimized", "two words"});
    // Each part is quoted on its own, so --minimized stays bare.
    EXPECT_EQ(withArguments.commandLine(),
              R"("C:\Program Files\Zavro VPN\zavro_vpn.exe" --minimized "two words")");
}

constexpr const char* kExe = R"(C:\Program Files\Zavro VPN\zavro_vpn.exe)";

// The real stand-in reg.exe over a simulated machine of the test's own.
class AutostartOverRegistry : public ::testing::Test {
protected:
    static std::string runKey() { return sim::regCanonicalPath(WindowsAutostart::kRunKey); }
    static std::string approvedKey() {
        return sim::regCanonicalPath(WindowsAutostart::kApprovedKey);
    }
    // The pointer leads into a static snapshot that the next call replaces, so use it before
    // calling again. Null means the value is absent.
    static const Json* value(const std::string& key) {
        static Json state;
        state = sim::snapshot();
        return sim::regFindValue(state, key, "Zavro VPN");
    }
    static void setValue(const std::string& key, sim::DWORD type, const std::string& data) {
        sim::update([&](Json& state) { sim::regSetValue(state, key, "Zavro VPN", type, data); });
    }
    // Goes around the service and edits the state itself, where keys and value names are looked up
    // in lower case. A missing key is left alone.
    static void removeValue(const std::string& key) {
        sim::update([&](Json& state) {
            Json& reg = sim::section(state, "registry", false);
            if (auto k = reg.find(sim::regLower(key)); k != reg.end())
                (*k)["values"].erase(sim::regLower("Zavro VPN"));
        });
    }
    AutostartResult set(bool enabled) { return QCoro::waitFor(service.setEnabled(enabled)); }
    bool enabled() { return QCoro::waitFor(service.autostart().isEnabled()); }

    // Declared before the service, so the simulated machine is there first and outlives it.
    sim::TempMachine machine;
    AutostartService service{WindowsAutostart(kExe)};
};

TEST_F(AutostartOverRegistry, EnableWritesBothValuesAndDisableTwiceSucceeds) {
    EXPECT_EQ(QCoro::waitFor(service.queryState()), (AutostartResult{true, true, false, {}}));
    EXPECT_EQ(set(true), (AutostartResult{true, true, true, {}}));
    ASSERT_NE(value(runKey()), nullptr);
    EXPECT_EQ((*value(runKey()))["data"], R"("C:\Program Files\Zavro VPN\zavro_vpn.exe")");
    EXPECT_EQ((*value(approvedKey()))["data"], "020000000000000000000000");

    // The second pass finds both values already gone and must still report success.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(set(false), (AutostartResult{true, true, false, {}}));
    EXPECT_EQ(value(runKey()), nullptr);
    EXPECT_EQ(value(approvedKey()), nullptr);

    // A path without blanks is written as it is.
    AutostartService plain{WindowsAutostart(R"(C:\Zavro\zavro_vpn.exe)")};
    EXPECT_TRUE(QCoro::waitFor(plain.setEnabled(true)).success);
    EXPECT_EQ((*value(runKey()))["data"], R"(C:\Zavro\zavro_vpn.exe)");
}

TEST_F(AutostartOverRegistry, TheRunValueMustNameThisProgramAndTheUserMayTurnItOff) {
    struct Case {
        const char* what;
        // nullopt leaves the value out of the registry altogether, which differs from an empty
        // one.
        std::optional<std::string> run;
        std::optional<std::string> approved;
        bool enabled;
    };
    const std::string ours = R"("C:\Program Files\Zavro VPN\zavro_vpn.exe")";
    // An approval value without a Run value enables nothing, and a Run value without approval
    // counts as on. Paths match regardless of case, outer blanks and the number of blanks in a
    // row.
    const Case cases[] = {
        {"no Run value", std::nullopt, "020000000000000000000000", false},
        {"another program", R"("C:\Program Files\Other\other.exe")", std::nullopt, false},
        {"same path, other case and spacing", R"(  "c:\program   files\ZAVRO VPN\Zavro_VPN.exe" )",
         std::nullopt, true},
        {"approved 02", ours, "020000000000000000000000", true},
        {"turned off 03", ours, "030000000000000000000000", false},
        {"no approval value", ours, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one machine, so a value left by the previous case would show up where
        // this one has nullopt.
        removeValue(runKey());
        removeValue(approvedKey());
        if (c.run) setValue(runKey(), sim::kRegSz, *c.run);
        if (c.approved) setValue(approvedKey(), sim::kRegBinary, *c.approved);
        EXPECT_EQ(enabled(), c.enabled);
    }
}

TEST_F(AutostartOverRegistry, RefusedWriteReportsRegExeAndTheQueriedState) {
    sim::setStubBehaviour("reg", {.mode = "fail", .exitCode = 5}, 1);
    const AutostartResult result = set(true);
    EXPECT_FALSE(result.success);
    // The request was for true; the result carries the state as it is after the failed write.
    EXPECT_FALSE(result.enabled);
    EXPECT_TRUE(result.error.startsWith("reg.exe failed: ERROR: Access is denied."))
        << result.error.toStdString();
    EXPECT_EQ(value(runKey()), nullptr);
    EXPECT_EQ(value(approvedKey()), nullptr);
}

TEST_F(AutostartOverRegistry, APlantedRegExeNeverRuns) {
    QTemporaryDir planted;
    // The planted scripts create this file when run, so its existence gives them away.
    const QString marker = planted.filePath("ran");
    for (const char* name : {"reg.exe", "reg"}) {
        QFile script(planted.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8());
        script.close();
        // Without the execute bit a PATH search would pass over the script and the test would
        // prove nothing.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    const QString oldPath = qEnvironmentVariable("PATH");
    const QString oldCurrent = QDir::currentPath();
    // The planted folder comes first in PATH and is also the current directory, which covers both
    // ways a bare name could be resolved.
    qputenv("PATH", (planted.path() + ":" + oldPath).toLocal8Bit());
    QDir::setCurrent(planted.path());

    const AutostartResult result = set(true);

    // Both settings belong to the whole process and would affect later tests; the planted folder
    // is also deleted when this test ends.
    QDir::setCurrent(oldCurrent);
    qputenv("PATH", oldPath.toLocal8Bit());
    EXPECT_TRUE(result.success) << result.error.toStdString();
    EXPECT_FALSE(QFile::exists(marker));
    // A missing marker alone would also fit a run where nothing was started; the written value
    // shows that the expected reg.exe did the work.
    EXPECT_NE(value(runKey()), nullptr);
}

}  // namespace
}  // namespace zavro
