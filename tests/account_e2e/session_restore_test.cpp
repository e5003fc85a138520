// The real zavro_vpn.exe against the demo backend: a session signed in before the program
// starts is restored at each start, and no token reaches the program's output. The test runs
// again inside its own session bus with an unlocked keyring, where the tokens are kept.

#include "app/api/user_manager_calls.h"
#include "app/api/version_gate.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace zavro;
using zavro::testing::awaitTask;
using zavro::testing::spinUntil;

namespace {

const char* const kChildMode = "ZV_SESSION_E2E_CHILD";

QString requireProgram(const char* name) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is missing (scripts/setup installs it)";
    return path;
}

// Runs this test again inside `dbus-run-session` with a home folder of its own.
void runInKeyringSession() {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildMode, "1");
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("GNOME_KEYRING_CONTROL");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(requireProgram("dbus-run-session"),
                {"--", QCoreApplication::applicationFilePath(),
                 QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(150000);
    if (!finished) child.kill();
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

void startUnlockedKeyring() {
    QProcess keyring;
    keyring.start(requireProgram("gnome-keyring-daemon"),
                  {"--unlock", "--components=secrets", "--daemonize"});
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

TEST(SessionRestoreEndToEnd, TheProgramRestoresAStoredSessionAtEachStart) {
    if (!qEnvironmentVariableIsSet(kChildMode)) return runInKeyringSession();
    ASSERT_NO_FATAL_FAILURE(startUnlockedKeyring());

    dev::DevBackend backend({.demo = true});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString caFile = dir.filePath("backend-ca.pem");
    ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));

    // Signed in before the program starts: the tokens wait in the session keyring.
    setVersionGateHandler(nullptr);
    UserManagerApi api(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
    usermanager::AuthenticateRequest signIn;
    signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    signIn.set_email("restore@example.org");
    signIn.set_code(dev::kDemoEmailCode);
    ASSERT_TRUE(awaitTask(UserManagerCalls(api).authenticate(signIn)).success());
    ASSERT_TRUE(api.accessToken());
    const std::string bearer = "Bearer " + api.accessToken()->toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZAVRO_API_HOST", "127.0.0.1");
    env.insert("ZAVRO_API_PORT", QString::number(backend.port()));
    env.insert("ZAVRO_API_CA_FILE", caFile);
    const QString program = qEnvironmentVariable("ZV_PROGRAM_DIR") + "/zavro_vpn.exe";

    for (int start = 1; start <= 2; ++start) {
        backend.clearCalls();
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        QObject::connect(&client, &QProcess::readyRead, [&] { output += client.readAll(); });
        client.start(program, {});
        ASSERT_TRUE(client.waitForStarted(10000)) << program.toStdString();
        const bool authorized =
            spinUntil([&] { return output.contains("🎯 Session status: authorized"); }, 40000);
        client.kill();
        client.waitForFinished(5000);
        output += client.readAll();
        std::string paths;
        for (const auto& call : backend.calls()) paths += call.path + "\n";
        ASSERT_TRUE(authorized) << "start " << start << ":\n"
                                << output.toStdString() << "calls:\n"
                                << paths;
        EXPECT_FALSE(output.contains("🎯 Session status: unauthenticated")) << output.toStdString();
        // The stored session went out with the check, and no token was printed.
        bool checkedWithStoredToken = false;
        for (const auto& call : backend.calls()) {
            if (call.header("authorization") == bearer) checkedWithStoredToken = true;
        }
        EXPECT_TRUE(checkedWithStoredToken) << start;
        EXPECT_FALSE(output.contains("demo-access-")) << output.toStdString();
        EXPECT_FALSE(output.contains("demo-refresh-")) << output.toStdString();
    }
}

}  // namespace
