/*
 * Checks how the device id and the rollout hash are made in secure storage at first use and found
 * again later. Both loaders behave alike: a stored value is kept unless it is blank, otherwise a
 * new id of 32 hex digits is made and written. The tests look into the fixture's in-memory store,
 * at its values and write counter, and one test puts a slow wrapper in front of it to make two
 * first calls overlap.
 */
#include "app/api/device_identity.h"
#include "app/api/client_info.h"
#include "app/core/async_kit.h"
#include "tests/api/policy/policy_fixture.h"

#include <QRegularExpression>

using namespace zavro;
using namespace zavro::policy_test;
using namespace std::chrono_literals;

namespace {

const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));

class InstallIdsTest : public StoreTest {};

// Answers each read with what the store held when it was asked, but only once the test lets
// time move on: a keyring answers over D-Bus the same way.
class HeldReadStorage : public SecureStorage {
public:
    explicit HeldReadStorage(std::shared_ptr<MemorySecureStorage> inner) : m_inner(inner) {}
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // The value is taken before the wait, so a read that began before a write still reports
        // the old state. Two overlapping first calls can therefore both be told that nothing is
        // stored.
        const std::optional<QString> value = m_inner->values.contains(key)
                                                 ? std::optional(m_inner->values.value(key))
                                                 : std::nullopt;
        co_await delay(clock, 1ms);
        co_return value;
    }
    QCoro::Task<void> write(QString key, QString value) override {
        // Writes are not held back, so the test has to move the clock for reads only.
        return m_inner->write(key, value);
    }
    QCoro::Task<void> remove(QString key) override { return m_inner->remove(key); }

    ManualClock clock;

private:
    std::shared_ptr<MemorySecureStorage> m_inner;
};

// These two give both loaders one signature, so a table of plain function pointers can hold them.
QCoro::Task<QString> deviceId() { co_return (co_await loadDeviceIdentity()).clientDeviceId; }
QCoro::Task<QString> rolloutHash() {
    co_return (co_await ClientInfoProvider().load()).installRolloutHash;
}

}  // namespace

TEST_F(InstallIdsTest, DeviceIdIsMadeOnceAndKept) {
    const DeviceIdentity first = awaitTask(loadDeviceIdentity());
    EXPECT_TRUE(kHex32.match(first.clientDeviceId).hasMatch());
    EXPECT_EQ(first.deviceName, QStringLiteral("Windows PC"));
    EXPECT_EQ(first.platform, QStringLiteral("windows"));
    EXPECT_EQ(secure->values.value(SecureKeys::accountDeviceClientId), first.clientDeviceId);
    EXPECT_EQ(awaitTask(loadDeviceIdentity()).clientDeviceId, first.clientDeviceId);
    // The second load only read, so the counter still stands at one.
    EXPECT_EQ(secure->writes, 1);
}

TEST_F(InstallIdsTest, StoredDeviceIdValues) {
    secure->values[SecureKeys::accountDeviceClientId] = QStringLiteral("   ");
    const QString made = awaitTask(loadDeviceIdentity()).clientDeviceId;
    EXPECT_TRUE(kHex32.match(made).hasMatch());

    // Kept exactly as read, blanks included; not re-validated.
    secure->values[SecureKeys::accountDeviceClientId] = QStringLiteral(" legacy-id ");
    EXPECT_EQ(awaitTask(loadDeviceIdentity()).clientDeviceId, QStringLiteral(" legacy-id "));
}

TEST_F(InstallIdsTest, DeviceIdNeverComesFromLegacyPreferences) {
    // The ordinary preferences now hold a value under the very same key, and it must not be picked
    // up.
    auto* prefs = awaitTask(PreferenceStore::instance());
    awaitTask(prefs->setString(SecureKeys::accountDeviceClientId, QStringLiteral("from-prefs")));
    const QString id = awaitTask(loadDeviceIdentity()).clientDeviceId;
    EXPECT_NE(id, QStringLiteral("from-prefs"));
    EXPECT_TRUE(kHex32.match(id).hasMatch());
}

TEST_F(InstallIdsTest, RolloutHashIsMadeOnceAndBlankOnesReplaced) {
    const ClientInfoProvider provider;
    const ClientInfo first = awaitTask(provider.load());
    EXPECT_TRUE(kHex32.match(first.installRolloutHash).hasMatch());
    EXPECT_EQ(awaitTask(provider.load()).installRolloutHash, first.installRolloutHash);
    EXPECT_EQ(first.appName, QStringLiteral("zavro-vpn"));
    EXPECT_EQ(first.buildNumber, 5);

    secure->values[SecureKeys::clientVersionRolloutHash] = QStringLiteral(" \t ");
    const QString replaced = awaitTask(provider.load()).installRolloutHash;
    EXPECT_TRUE(kHex32.match(replaced).hasMatch());
    EXPECT_EQ(secure->values.value(SecureKeys::clientVersionRolloutHash), replaced);
}

TEST_F(InstallIdsTest, FirstCallsAtOnceShareOneNewId) {
    auto held = std::make_shared<HeldReadStorage>(secure);
    // The wrapper forwards to the fixture's store, so checks on secure still see what was written.
    SecureStore::setStorage(held);
    const struct {
        QString key;
        QCoro::Task<QString> (*load)();
    } cases[] = {{SecureKeys::accountDeviceClientId, deviceId},
                 {SecureKeys::clientVersionRolloutHash, rolloutHash}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The counter runs on across both cases, so each is measured from its own start: 0 to 1
        // for the first, 1 to 2 for the second.
        const int writesBefore = secure->writes;
        auto first = start(c.load());
        auto second = start(c.load());
        ASSERT_FALSE(first->done || second->done);  // both wait on the first read
        // If each call acted on an empty read of its own, two ids would be made and the later
        // write would replace one already handed out.
        held->clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
        ASSERT_TRUE(first->value && second->value);
        EXPECT_TRUE(kHex32.match(*first->value).hasMatch());
        EXPECT_EQ(*second->value, *first->value);
        EXPECT_EQ(secure->values.value(c.key), *first->value);
        EXPECT_EQ(secure->writes, writesBefore + 1);

        // Once made, later calls read it again (no cache) and find it.
        auto later = start(c.load());
        held->clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return later->done; }));
        EXPECT_EQ(later->value, first->value);
    }
}

TEST_F(InstallIdsTest, SecureStoreFailureReachesTheCaller) {
    // The exception must come out instead of an unsaved id, which the next load could not find
    // again.
    secure->failing = true;
    EXPECT_THROW(awaitTask(ClientInfoProvider().load()), SecureStorageException);
    EXPECT_THROW(awaitTask(loadDeviceIdentity()), SecureStorageException);
}
