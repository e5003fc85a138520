// The real zavro_vpn.exe against the demo backend: a session signed in before the program
// starts is restored at each start, and no token reaches the program's output. The test runs
// again inside its own session bus with an unlocked keyring, where the tokens are kept.

#include "app/api/user_manager_calls.h"
#include "app/api/version_gate.h"
#include "tests/support/keyring_session.h"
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
using zavro::testing::runInKeyringSession;
using zavro::testing::spinUntil;
using zavro::testing::startUnlockedKeyring;

namespace {

const char* const kChildMode = "ZV_SESSION_E2E_CHILD";

TEST(SessionRestoreEndToEnd, TheProgramRestoresAStoredSessionAtEachStart) {
    if (!qEnvironmentVariableIsSet(kChildMode)) return runInKeyringSession(kChildMode, 150000);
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
