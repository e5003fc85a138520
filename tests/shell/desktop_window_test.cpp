// The real program under a real X server and window manager: the window appears at 530 by 810,
// titled "Zavro VPN", and closing it from the window manager hides it while the program runs on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace zavro {
namespace {

QString programDir() {
    const QString fromEnv = qEnvironmentVariable("ZV_PROGRAM_DIR");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + "/../../bin" : fromEnv;
}

// Runs a short X client to its end and returns its standard output.
QString runClient(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xwininfo", "wmctrl"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
        ASSERT_TRUE(home.isValid());
        // -displayfd picks a free display and prints its number once the server is ready.
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 15000));
        const QString display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("XDG_RUNTIME_DIR");
        openbox.setProcessEnvironment(env);
        openbox.setProcessChannelMode(QProcess::MergedChannels);
        openbox.start("openbox", {});
        // A loaded machine can take a while to bring the window manager up. When it does not
        // come up at all, the machine cannot run this test: say what was seen and skip, since
        // nothing of the program has run yet.
        if (!QTest::qWaitFor([&] { return runClient(env, "wmctrl", {"-m"}).contains("Openbox"); },
                             45000)) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.setProcessChannelMode(QProcess::MergedChannels);
            probe.start("wmctrl", {"-m"});
            probe.waitForFinished(10000);
            GTEST_SKIP() << "the window manager did not come up on " << display.toStdString()
                         << "; openbox "
                         << (openbox.state() == QProcess::Running ? "runs" : "ended") << " (exit "
                         << openbox.exitCode() << "): " << openbox.readAll().toStdString()
                         << "; wmctrl -m: " << probe.readAll().toStdString()
                         << "; Xvfb: " << xvfb.readAllStandardError().toStdString();
        }
    }

    void TearDown() override {
        for (QProcess* process : {&app, &openbox, &xvfb}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QString windowInfo() { return runClient(env, "xwininfo", {"-name", "Zavro VPN"}); }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess xvfb, openbox, app;
};

TEST_F(DesktopWindowTest, FixedWindowHidesOnCloseAndTheProgramRunsOn) {
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(programDir() + "/zavro_vpn.exe", {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowInfo().contains("IsViewable"); }, 20000))
        << app.readAll().toStdString();
    // Closing hides once the root has turned prevent-close on.
    QString output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(app.readAll());
            return output.contains("✅ Window initialization started");
        },
        20000))
        << output.toStdString();
    const QString info = windowInfo();
    EXPECT_TRUE(info.contains("Width: 530")) << info.toStdString();
    EXPECT_TRUE(info.contains("Height: 810")) << info.toStdString();

    runClient(env, "wmctrl", {"-c", "Zavro VPN"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowInfo().contains("IsUnMapped"); }, 10000))
        << windowInfo().toStdString() << (output + app.readAll()).toStdString();
    // Give a wrongly ending program the chance to end before looking.
    EXPECT_FALSE(app.waitForFinished(1000));
    EXPECT_EQ(app.state(), QProcess::Running);
    // No notification area here: the tray's failure path runs and the app carries on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(app.readAll());
            return output.contains("❌ Error initializing system tray");
        },
        5000))
        << output.toStdString();
    EXPECT_TRUE(output.contains("✅ Window shown successfully")) << output.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

}  // namespace
}  // namespace zavro
