// The tray's Exit ends the real program's run cleanly: status 0, the VPN shut down once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace zavro {
namespace {

// Gives the child a temporary home and its own config and data folders, so the user's settings
// stay out of the run, then judges it by exit status and merged output.
TEST(RunnerExit, TrayExitEndsTheProgramWithStatusZeroAfterOneVpnShutdown) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationDirPath() + "/runner_exit_child", {});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(30000);
    // Read before the kill, so the failure message of a run that hangs still shows how far it got.
    const QString output = QString::fromUtf8(child.readAll());
    if (!finished) child.kill();
    ASSERT_TRUE(finished) << output.toStdString();

    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The child chooses Exit twice; one log line and one shutdown show that the second choice had
    // no effect.
    EXPECT_EQ(output.count(QStringLiteral("🚪 Tray exit selected")), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("VPN shutdowns: 1\n"))) << output.toStdString();
}

}  // namespace
}  // namespace zavro
