// The real zavro_vpn.exe on a temporary simulated machine, offscreen: one instance per logon.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "app/shell/qt_window_platform.h"
#include "helper/caller_check.h"
#include "platform/sim/machine.h"
#include "platform/sim/temp_machine.h"
#include "runner/runner_window.h"
#include "runner/single_instance.h"

namespace zavro::runner {
namespace {

class RunnerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert("ZAVRO_SIM_ROOT", QString::fromStdString(machine.root().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void start() {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        const auto exe = machine.programDir() / "zavro_vpn.exe";
        program.start(QString::fromStdString(exe.string()), {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    // Runs the program to its end; returns the exit code and the time it took.
    std::pair<int, qint64> runToEnd() {
        QElapsedTimer clock;
        clock.start();
        start();
        // The test's own windows keep answering while the program looks for them.
        const bool finished =
            QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000);
        EXPECT_TRUE(finished) << program.readAll().toStdString();
        return {program.exitCode(), clock.elapsed()};
    }
    // The program's own top-level window, once it has one.
    win::HWND programWindow() {
        win::HWND found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                struct Search {
                    win::DWORD pid;
                    win::HWND found;
                } search{static_cast<win::DWORD>(program.processId()), nullptr};
                win::EnumWindows(
                    [](win::HWND window, win::LPARAM param) -> win::BOOL {
                        auto* s = reinterpret_cast<Search*>(param);
                        if (win::GetWindowThreadProcessId(window, nullptr) != s->pid) return 1;
                        s->found = window;
                        return 0;
                    },
                    reinterpret_cast<win::LPARAM>(&search));
                return (found = search.found) != nullptr;
            },
            20000);
        return found;
    }

    sim::TempMachine machine;
    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess program;
};

// This test process plays the first instance: it holds the mutex and its window is the runner's.
TEST_F(RunnerProgramTest, SecondStartShowsTheFirstInstancesWindowAndEnds) {
    SingleInstance first;
    ASSERT_TRUE(first.Claim());
    MainWindowHost host;
    host.setWindowTitle("Zavro VPN");
    QtWindowPlatform platform(&host);
    RunnerWindow window(&host, platform, RunnerWindowTimings{std::chrono::milliseconds(20)});
    ASSERT_TRUE(window.Create());

    auto [code, elapsed] = runToEnd();
    EXPECT_EQ(code, 0);
    EXPECT_LT(elapsed, 3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isVisible(); }, 3000));
    EXPECT_TRUE(win::GetSimWindowState(window.handle()).foreground);

    host.showMinimized();
    std::tie(code, elapsed) = runToEnd();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isVisible() && !host.isMinimized(); }, 3000));
    EXPECT_FALSE(win::GetSimWindowState(window.handle()).minimized);
}

// The window's first frame already holds the application: a show asked for earlier waits for
// the root, and a hide in between cancels it.
TEST_F(RunnerProgramTest, TheWindowShowsOnlyWithItsRoot) {
    struct HeldWindow {
        MainWindowHost host;
        QtWindowPlatform platform{&host};
        RunnerWindow window{&host, platform};
        HeldWindow() {
            host.holdShowUntilRoot();
            host.setWindowTitle("Zavro VPN");
        }
    };

    // Shown and hidden again before the root came: it stays hidden.
    HeldWindow early;
    ASSERT_TRUE(early.window.Create());
    early.platform.show();
    early.platform.hide();
    early.host.setRoot(new QWidget);
    EXPECT_FALSE(early.host.isVisible());

    HeldWindow later;
    ASSERT_TRUE(later.window.Create());
    later.platform.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(later.host.isVisible());
    EXPECT_FALSE(win::IsWindowVisible(later.window.handle()));
    auto* root = new QWidget;
    later.host.setRoot(root);
    EXPECT_TRUE(later.host.isVisible());
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(win::IsWindowVisible(later.window.handle()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&later.host));
}

TEST_F(RunnerProgramTest, SecondStartRaisesOnlyTheRunnersWindowAndEndsWithoutOne) {
    SingleInstance first;
    ASSERT_TRUE(first.Claim());
    // No window of the first instance yet: the search runs its rounds and gives up.
    auto [code, elapsed] = runToEnd();
    EXPECT_EQ(code, 0);
    EXPECT_GE(elapsed, 2500);
    EXPECT_LT(elapsed, 8000);

    const win::HWND otherTitle = win::RegisterTopLevelWindow(kRunnerWindowClass, u"Notepad");
    const win::HWND otherClass = win::RegisterTopLevelWindow(u"Notepad", u"Zavro VPN");
    const win::HWND russian = win::RegisterTopLevelWindow(kRunnerWindowClass, u"Завро VPN — 1.0");
    std::tie(code, elapsed) = runToEnd();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(win::GetSimWindowState(otherTitle).raiseCount, 0u);
    EXPECT_EQ(win::GetSimWindowState(otherClass).raiseCount, 0u);
    EXPECT_GT(win::GetSimWindowState(russian).raiseCount, 0u);
    EXPECT_TRUE(win::GetSimWindowState(russian).foreground);
}

TEST_F(RunnerProgramTest, WithoutAMutexTheProgramRunsAsTheFirstInstance) {
    SingleInstance first;
    ASSERT_TRUE(first.Claim());
    sim::setFault("CreateMutexW", 5, 1);
    start();
    const win::HWND window = programWindow();
    ASSERT_NE(window, nullptr) << program.readAll().toStdString();
    win::WCHAR className[64] = {};
    win::GetClassNameW(window, className, 64);
    EXPECT_EQ(std::u16string(className), kRunnerWindowClass);
    EXPECT_EQ(program.state(), QProcess::Running);

    // The image path the helper's caller check reads is the one its installation records.
    helper::CallerPolicy installed;
    installed.allowedExecutables = {std::u16string(sim::kProgramFolder) + u"\\" +
                                    helper::kRunnerProgramName};
    const std::u16string image =
        helper::ProcessExecutablePath(static_cast<std::uint32_t>(program.processId()));
    EXPECT_TRUE(installed.Admits(image)) << win::WideToUtf8(image);
}

TEST_F(RunnerProgramTest, ASecondRealStartBringsTheFirstRealInstanceForward) {
    start();
    const win::HWND window = programWindow();
    ASSERT_NE(window, nullptr) << program.readAll().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return win::IsWindowVisible(window) != 0; }, 20000));
    const std::uint64_t raisesBefore = win::GetSimWindowState(window).raiseCount;

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    second.start(QString::fromStdString((machine.programDir() / "zavro_vpn.exe").string()), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_GT(win::GetSimWindowState(window).raiseCount, raisesBefore);
    EXPECT_TRUE(win::GetSimWindowState(window).foreground);
    EXPECT_EQ(program.state(), QProcess::Running);
}

// Started from a console the runner writes there; otherwise it gets a console of its own only
// under a debugger.
TEST_F(RunnerProgramTest, WritesToAConsoleOfItsOwnOnlyUnderADebugger) {
    const struct {
        const char* debugger;
        const char* parentConsole;
        bool ownConsole;
    } cases[] = {{"", "", false}, {"1", "", true}, {"1", "1", false}, {"", "1", false}};
    const QByteArray startLine = QStringLiteral("🚀 Starting Zavro VPN").toUtf8();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("debugger '") + c.debugger + "', parent console '" +
                     c.parentConsole + "'");
        env.insert("ZAVRO_SIM_DEBUGGER", c.debugger);
        env.insert("ZAVRO_SIM_PARENT_CONSOLE", c.parentConsole);
        start();
        const auto console =
            machine.root() / "consoles" / (std::to_string(program.processId()) + ".log");
        QByteArray output;
        QByteArray written;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                output += program.readAll();
                QFile file(QString::fromStdString(console.string()));
                if (file.open(QIODevice::ReadOnly)) written = file.readAll();
                return output.contains(startLine) || written.contains(startLine);
            },
            20000));
        EXPECT_EQ(std::filesystem::exists(console), c.ownConsole);
        EXPECT_EQ(written.contains(startLine), c.ownConsole) << written.toStdString();
        EXPECT_EQ(output.contains(startLine), !c.ownConsole) << output.toStdString();
        program.kill();
        program.waitForFinished(5000);
    }
}

TEST_F(RunnerProgramTest, ARefusedMainWindowEndsTheProgramWithOne) {
    sim::setFault("RegisterTopLevelWindow", 8, 1);
    auto [code, elapsed] = runToEnd();
    EXPECT_EQ(code, 1);
}

// What later screens and calls need loads at their first use, not before a start's first frame:
// the backend calls' gRPC, OpenSSL's libcrypto, the SVG library, the embedded browser. The loader
// lists what the program needs and ends without running it.
TEST_F(RunnerProgramTest, AStartLoadsNoLibraryThatWaitsForItsFirstUse) {
    env.insert("LD_TRACE_LOADED_OBJECTS", "1");
    runToEnd();
    const QString loaded = QString::fromLocal8Bit(program.readAll());
    ASSERT_TRUE(loaded.contains("libapp.so")) << loaded.toStdString();
    for (const char* later : {"libgrpc", "libcrypto.so", "libQt6Svg", "libQt6WebEngine"})
        EXPECT_FALSE(loaded.contains(QLatin1String(later))) << later;
}

}  // namespace
}  // namespace zavro::runner
