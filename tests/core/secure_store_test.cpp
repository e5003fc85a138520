/*
 * Tests SecureStore over an in-memory backend and a real preference file. The fixture installs a
 * fresh backend for each test and removes it afterwards; tests place old values straight into the
 * preferences and then look at both sides. The shared table covers the ordinary reads, and the
 * other tests cover writes, keys without migration, and failures in the middle of a move.
 */
#include "tests/support/memory_secure_storage.h"
#include "tests/core/prefs_fixture.h"
#include "tests/core/secure_store_table.h"

using namespace zavro;
using zavro::testing::awaitTask;

namespace {

class SecureStoreTest : public zavro::testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        // The test keeps its own pointer to the backend, so it can count writes, look at values
        // and switch failures on while SecureStore uses the same object.
        memory = std::make_shared<MemorySecureStorage>();
        SecureStore::setStorage(memory);
    }
    void TearDown() override {
        // The storage setting is static and would outlive the test, so it is cleared before the
        // base class resets the preferences.
        SecureStore::setStorage(nullptr);
        PrefsTest::TearDown();
    }
    // Writes past SecureStore, which would trim the value and drop this very key.
    void setLegacy(const QString& key, const QString& value) {
        awaitTask(prefs()->setString(key, value));
    }
    std::optional<QString> legacy(const QString& key) { return prefs()->getString(key); }

    std::shared_ptr<MemorySecureStorage> memory;
};

const QString kToken = SecureKeys::grpcAccessToken;

}  // namespace

TEST_F(SecureStoreTest, ReadMigrationTable) {
    // The stores are passed as callbacks because a reload makes the earlier preference pointer
    // stale.
    zavro::testing::checkReadMigrationTable(
        *memory, [this] { return prefs(); }, [this] { return reload(); });
}

TEST_F(SecureStoreTest, SecondReadAfterMigrationComesFromSecureStorage) {
    setLegacy(kToken, QStringLiteral("legacy-token"));
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    // The one write is the migration itself, since setLegacy does not touch the backend. The count
    // stays at 1 after the next read, so that read found the value already moved.
    EXPECT_EQ(memory->writes, 1);
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    EXPECT_EQ(memory->writes, 1);
}

TEST_F(SecureStoreTest, InstallationKeysIgnoreThePreferenceStore) {
    setLegacy(SecureKeys::accountDeviceClientId, QStringLiteral("legacy"));
    // The legacy value is neither returned nor removed for this key.
    EXPECT_EQ(awaitTask(SecureStore::read(SecureKeys::accountDeviceClientId)), std::nullopt);
    EXPECT_EQ(legacy(SecureKeys::accountDeviceClientId), QStringLiteral("legacy"));
}

TEST_F(SecureStoreTest, WriteTrimsDeletesEmptyAndAlwaysDropsTheLegacyKey) {
    const QString key = SecureKeys::grpcRefreshToken;
    setLegacy(key, QStringLiteral("old"));
    awaitTask(SecureStore::write(key, QStringLiteral("  new-token \n")));
    EXPECT_EQ(memory->values.value(key), QStringLiteral("new-token"));
    EXPECT_FALSE(prefs()->containsKey(key));

    // Blanks only, a null text and no value all mean deletion.
    for (const std::optional<QString>& empty :
         {std::optional<QString>(QStringLiteral("   ")), std::optional<QString>(QString()),
          std::optional<QString>()}) {
        // Both sides are filled again in each round, because the write before has just emptied
        // them.
        memory->values.insert(key, QStringLiteral("x"));
        setLegacy(key, QStringLiteral("old"));
        awaitTask(SecureStore::write(key, empty));
        EXPECT_FALSE(memory->values.contains(key));
        EXPECT_FALSE(prefs()->containsKey(key));
    }
}

TEST_F(SecureStoreTest, StorageFailureReachesTheCallerAndKeepsTheLegacyValue) {
    setLegacy(kToken, QStringLiteral("legacy-token"));
    memory->failing = true;
    EXPECT_THROW(awaitTask(SecureStore::read(kToken, true)), SecureStorageException);
    EXPECT_EQ(legacy(kToken), QStringLiteral("legacy-token"));
    // The secure write has to succeed before the legacy key is dropped; in the other order, a
    // failure would lose the only copy of the token.
    EXPECT_THROW(awaitTask(SecureStore::write(kToken, QStringLiteral("t"))),
                 SecureStorageException);
    EXPECT_EQ(legacy(kToken), QStringLiteral("legacy-token"));

    // Reading works but moving the value over fails: it stays where it was.
    memory->failing = false;
    // The secure read now succeeds and finds nothing, so the failure falls between reading the
    // legacy value and storing it. That is the point where removing the key too early would lose
    // the token.
    memory->failWrites = true;
    EXPECT_THROW(awaitTask(SecureStore::read(kToken, true)), SecureStorageException);
    EXPECT_EQ(legacy(kToken), QStringLiteral("legacy-token"));

    memory->failWrites = false;  // the next read migrates
    // A failed move leaves no state that blocks a later one: the same call now completes it and
    // drops the old key.
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    EXPECT_FALSE(prefs()->containsKey(kToken));
}
