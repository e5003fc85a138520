#pragma once

// Tests that need a real Secret Service run again as a child of their own: a HOME and runtime
// folder of its own, no display, and (through dbus-run-session) a session bus where the child
// starts an unlocked gnome-keyring.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace zavro::testing {

// The path of a program scripts/setup installs; the test fails naming it when it is missing.
inline QString requireProgram(const char* name) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is missing (scripts/setup installs it)";
    return path;
}

// Runs the current test again in a child that sees `childMode` set; `wrapper` (dbus-run-session)
// starts it, or nothing when empty. The child must pass within `limitMs`.
inline void runInChild(const char* childMode, const QString& wrapper, const QString& home,
                       QProcessEnvironment env, int limitMs) {
    env.insert(QString::fromLatin1(childMode), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    const QString runtime = home + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QStringList args{
        QCoreApplication::applicationFilePath(),
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))};
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (wrapper.isEmpty()) {
        const QString program = args.takeFirst();
        child.start(program, args);
    } else {
        child.start(wrapper, QStringList{QStringLiteral("--")} + args);
    }
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    const bool finished = child.waitForFinished(limitMs);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << "child did not finish:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs the current test again in a child with its own session bus (where it starts a keyring).
inline void runInKeyringSession(const char* childMode, int limitMs) {
    const QString dbusRunSession = requireProgram("dbus-run-session");
    requireProgram("gnome-keyring-daemon");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    runInChild(childMode, dbusRunSession, home.path(), QProcessEnvironment::systemEnvironment(),
               limitMs);
}

// Inside the child's session bus: an unlocked login keyring with only the secrets component.
inline void startUnlockedKeyring() {
    QProcess keyring;
    keyring.start(requireProgram("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                   QStringLiteral("--daemonize")});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    keyring.write("zavro-test-keyring-password");
    keyring.closeWriteChannel();
    ASSERT_TRUE(keyring.waitForFinished(30000));
    ASSERT_EQ(keyring.exitCode(), 0) << keyring.readAllStandardError().toStdString();
    for (const QByteArray& line : keyring.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) qputenv(line.left(eq).constData(), line.mid(eq + 1));
    }
}

}  // namespace zavro::testing
