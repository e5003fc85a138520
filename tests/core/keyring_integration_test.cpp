// The secure store against a real Secret Service: each case re-runs this binary as a child in a
// prepared environment (its own HOME, its own session bus with an unlocked gnome-keyring, or no
// bus at all) and checks that the child passed.
#include "app/api/client_info.h"
#include "app/api/device_identity.h"
#include "app/core/keychain_secure_storage.h"
#include "app/core/secure_store.h"
#include "tests/core/prefs_fixture.h"
#include "tests/core/secure_store_table.h"
#include "tests/support/keyring_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace zavro;
using zavro::testing::awaitTask;
using zavro::testing::runInChild;
using zavro::testing::runInKeyringSession;
using zavro::testing::startUnlockedKeyring;

namespace {

const char* const kChildMode = "ZV_KEYRING_TEST_CHILD";

const int kChildLimitMs = 90000;

bool inChild() { return qEnvironmentVariableIsSet(kChildMode); }

class KeyringTest : public zavro::testing::PrefsTest {
protected:
    void TearDown() override {
        SecureStore::setStorage(nullptr);
        PrefsTest::TearDown();
    }
};

}  // namespace

TEST_F(KeyringTest, RealSessionKeyringStoresMigratesAndDeletes) {
    if (!inChild()) return runInKeyringSession(kChildMode, kChildLimitMs);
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
    if (!inChild()) return runInKeyringSession(kChildMode, kChildLimitMs);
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
        runInChild(kChildMode, QString(), home.path(), env, kChildLimitMs);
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
