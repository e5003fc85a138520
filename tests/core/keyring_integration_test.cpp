// The secure store against a real Secret Service: each case re-runs this binary as a child in a
// prepared environment (its own HOME, its own session bus with an unlocked gnome-keyring, or no
// bus at all) and checks that the child passed.
#include "app/api/client_info.h"
#include "app/api/device_identity.h"
#include "app/core/keychain_secure_storage.h"
#include "app/core/secure_store.h"
#include "tests/core/prefs_fixture.h"
#include "tests/core/secure_store_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace zavro;
using zavro::testing::awaitTask;

namespace {

const char* const kChildMode = "ZV_KEYRING_TEST_CHILD";

bool inChild() { return qEnvironmentVariableIsSet(kChildMode); }

QString currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') +
           QString::fromLatin1(info->name());
}

// Runs this test again in a child process; `program` wraps it (dbus-run-session) or is empty.
void runInChild(const QString& wrapper, const QString& home, QProcessEnvironment env) {
    env.insert(QString::fromLatin1(kChildMode), QStringLiteral("1"));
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

    QStringList args{QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=") + currentTestName()};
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
    const bool finished = child.waitForFinished(90000);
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

QString requireProgram(const char* name) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is missing (scripts/setup installs it)";
    return path;
}

// Inside the child's session bus: an unlocked login keyring with only the secrets component.
void startUnlockedKeyring() {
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

// Runs the current test again in a child with its own session bus (where it starts a keyring).
void runInKeyringSession() {
    const QString dbusRunSession = requireProgram("dbus-run-session");
    requireProgram("gnome-keyring-daemon");
    QTemporaryDir home;
    runInChild(dbusRunSession, home.path(), QProcessEnvironment::systemEnvironment());
}

class KeyringTest : public zavro::testing::PrefsTest {
protected:
    void TearDown() override {
        SecureStore::setStorage(nullptr);
        PrefsTest::TearDown();
    }
};

}  // namespace

TEST_F(KeyringTest, RealSessionKeyringStoresMigratesAndDeletes) {
    if (!inChild()) return runInKeyringSession();
    ASSERT_NO_FATAL_FAILURE(startUnlockedKeyring());
    auto storage = std::make_shared<KeychainSecureStorage>(QStringLiteral("Zavro VPN tests"));
    SecureStore::setStorage(storage);
    const QString key = SecureKeys::grpcAccessToken;

    EXPECT_EQ(awaitTask(storage->read(key)), std::nullopt);
    awaitTask(storage->remove(key));  // deleting a missing key is fine

    zavro::testing::checkReadMigrationTable(
        *storage, [this] { return prefs(); }, [this] { return reload(); });

    // A token left in the preference store by an older version moves into the keyring.
    awaitTask(prefs()->setString(key, QStringLiteral("legacy-token")));
    EXPECT_EQ(awaitTask(SecureStore::read(key, true)), QStringLiteral("legacy-token"));
    EXPECT_FALSE(prefs()->containsKey(key));
    EXPECT_EQ(awaitTask(storage->read(key)), QStringLiteral("legacy-token"));

    awaitTask(SecureStore::write(key, QStringLiteral(" fresh-token ")));
    EXPECT_EQ(awaitTask(SecureStore::read(key)), QStringLiteral("fresh-token"));

    // A fresh backend object sees the same keyring entry.
    EXPECT_EQ(awaitTask(KeychainSecureStorage(QStringLiteral("Zavro VPN tests")).read(key)),
              QStringLiteral("fresh-token"));
    // Other services do not.
    EXPECT_EQ(awaitTask(KeychainSecureStorage(QStringLiteral("Other app")).read(key)),
              std::nullopt);

    awaitTask(SecureStore::write(key, QStringLiteral("   ")));
    EXPECT_EQ(awaitTask(SecureStore::read(key)), std::nullopt);

    // The secret never lands in a plain file under HOME (the preference file holds no token).
    QDirIterator files(QDir::homePath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (f.fileName().contains(QStringLiteral("/run/"))) continue;
        if (!f.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(f.readAll().contains("fresh-token")) << f.fileName().toStdString();
    }
}

TEST_F(KeyringTest, FirstInstallationIdsAskedForAtOnceAreOneEach) {
    if (!inChild()) return runInKeyringSession();
    ASSERT_NO_FATAL_FAILURE(startUnlockedKeyring());
    auto storage = std::make_shared<KeychainSecureStorage>(QStringLiteral("Zavro VPN tests"));
    SecureStore::setStorage(storage);
    // Keyring reads answer over D-Bus, so all four first reads are out before any answer.
    auto device1 = zavro::testing::start(loadDeviceIdentity());
    auto hash1 = zavro::testing::start(ClientInfoProvider().load());
    auto device2 = zavro::testing::start(loadDeviceIdentity());
    auto hash2 = zavro::testing::start(ClientInfoProvider().load());
    ASSERT_TRUE(zavro::testing::spinUntil(
        [&] { return device1->done && device2->done && hash1->done && hash2->done; }));
    ASSERT_TRUE(device1->value && device2->value && hash1->value && hash2->value);
    const QString id = device1->value->clientDeviceId;
    const QString hash = hash1->value->installRolloutHash;
    EXPECT_EQ(device2->value->clientDeviceId, id);
    EXPECT_EQ(hash2->value->installRolloutHash, hash);
    EXPECT_NE(id, hash);
    EXPECT_EQ(awaitTask(storage->read(SecureKeys::accountDeviceClientId)), id);
    EXPECT_EQ(awaitTask(storage->read(SecureKeys::clientVersionRolloutHash)), hash);
}

TEST_F(KeyringTest, WithoutASecretServiceEveryCallFailsClearly) {
    if (!inChild()) {
        QTemporaryDir home;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        runInChild(QString(), home.path(), env);
        return;
    }
    KeychainSecureStorage storage(QStringLiteral("Zavro VPN tests"));
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        try {
            if (op == 0) awaitTask(storage.read(QStringLiteral("k")));
            if (op == 1) awaitTask(storage.write(QStringLiteral("k"), QStringLiteral("secret")));
            if (op == 2) awaitTask(storage.remove(QStringLiteral("k")));
            ADD_FAILURE() << "expected SecureStorageException";
        } catch (const SecureStorageException& e) {
            EXPECT_TRUE(
                QString::fromUtf8(e.what()).startsWith(QStringLiteral("Secure storage could not")))
                << e.what();
        }
    }
    // No plain-text fallback file appeared.
    QDirIterator files(QDir::homePath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(f.readAll().contains("secret")) << f.fileName().toStdString();
    }
}
