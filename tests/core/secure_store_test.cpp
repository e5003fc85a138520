#include "app/core/secure_store.h"
#include "tests/core/prefs_fixture.h"

using namespace zavro;
using zavro::testing::awaitTask;

namespace {

class SecureStoreTest : public zavro::testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        memory = std::make_shared<MemorySecureStorage>();
        SecureStore::setStorage(memory);
    }
    void TearDown() override {
        SecureStore::setStorage(nullptr);
        PrefsTest::TearDown();
    }
    void setLegacy(const QString& key, const QString& value) {
        awaitTask(prefs()->setString(key, value));
    }
    std::optional<QString> legacy(const QString& key) { return prefs()->getString(key); }

    std::shared_ptr<MemorySecureStorage> memory;
};

const QString kToken = SecureKeys::grpcAccessToken;

}  // namespace

TEST_F(SecureStoreTest, ReadMigrationTable) {
    struct Case {
        const char* name;
        std::optional<QString> secure;  // before
        std::optional<QString> pref;    // before
        bool migrate;
        std::optional<QString> result;
        std::optional<QString> secureAfter;
        bool prefAfter;  // preference key still present
    };
    const auto t = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    const Case cases[] = {
        {"secure value, migrate: legacy key dropped", t("S"), t("P"), true, t("S"), t("S"), false},
        {"secure value, no migrate: legacy untouched", t("S"), t("P"), false, t("S"), t("S"), true},
        {"only legacy, migrate: moved over", std::nullopt, t("P"), true, t("P"), t("P"), false},
        {"only legacy, no migrate: none", std::nullopt, t("P"), false, std::nullopt, std::nullopt,
         true},
        {"empty secure, migrate: legacy moved", t(""), t("P"), true, t("P"), t("P"), false},
        {"empty secure, no migrate: empty text", t(""), std::nullopt, false, t(""), t(""), false},
        {"both empty, migrate: none", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt,
         false},
        {"empty legacy, migrate: removed, empty text", std::nullopt, t(""), true, t(""),
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory->values.clear();
        awaitTask(prefs()->remove(kToken));
        if (c.secure) memory->values.insert(kToken, *c.secure);
        if (c.pref) setLegacy(kToken, *c.pref);

        EXPECT_EQ(awaitTask(SecureStore::read(kToken, c.migrate)), c.result);
        EXPECT_EQ(
            memory->values.contains(kToken) ? std::optional(memory->values[kToken]) : std::nullopt,
            c.secureAfter);
        EXPECT_EQ(prefs()->containsKey(kToken), c.prefAfter);
        EXPECT_EQ(reload()->containsKey(kToken), c.prefAfter);  // and on disk
    }
}

TEST_F(SecureStoreTest, SecondReadAfterMigrationComesFromSecureStorage) {
    setLegacy(kToken, QStringLiteral("legacy-token"));
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    EXPECT_EQ(memory->writes, 1);
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    EXPECT_EQ(memory->writes, 1);
}

TEST_F(SecureStoreTest, InstallationKeysIgnoreThePreferenceStore) {
    setLegacy(SecureKeys::accountDeviceClientId, QStringLiteral("legacy"));
    EXPECT_EQ(awaitTask(SecureStore::read(SecureKeys::accountDeviceClientId)), std::nullopt);
    EXPECT_EQ(legacy(SecureKeys::accountDeviceClientId), QStringLiteral("legacy"));
}

TEST_F(SecureStoreTest, WriteTrimsDeletesEmptyAndAlwaysDropsTheLegacyKey) {
    const QString key = SecureKeys::grpcRefreshToken;
    setLegacy(key, QStringLiteral("old"));
    awaitTask(SecureStore::write(key, QStringLiteral("  new-token \n")));
    EXPECT_EQ(memory->values.value(key), QStringLiteral("new-token"));
    EXPECT_FALSE(prefs()->containsKey(key));

    for (const std::optional<QString>& empty :
         {std::optional<QString>(QStringLiteral("   ")), std::optional<QString>(QString()),
          std::optional<QString>()}) {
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
    EXPECT_THROW(awaitTask(SecureStore::write(kToken, QStringLiteral("t"))),
                 SecureStorageException);
    EXPECT_EQ(legacy(kToken), QStringLiteral("legacy-token"));

    // Reading works but moving the value over fails: it stays where it was.
    memory->failing = false;
    memory->failWrites = true;
    EXPECT_THROW(awaitTask(SecureStore::read(kToken, true)), SecureStorageException);
    EXPECT_EQ(legacy(kToken), QStringLiteral("legacy-token"));

    memory->failWrites = false;  // the next read migrates
    EXPECT_EQ(awaitTask(SecureStore::read(kToken, true)), QStringLiteral("legacy-token"));
    EXPECT_FALSE(prefs()->containsKey(kToken));
}
