/*
 * Checks how the per-install identifiers are created, stored and reused. Each test awaits a load,
 * then compares the result with the fixture's secure store, which the tests also seed, count
 * writes on or switch to failing. Device id and rollout hash share one pattern: a missing or blank
 * value is replaced by a fresh 32-digit hex one.
 */
#include "app/api/device_identity.h"
#include "app/api/client_info.h"
#include "tests/api_policy/policy_fixture.h"

#include <QRegularExpression>

using namespace zavro;
using namespace zavro::policy_test;

namespace {

// Lower-case only and anchored at both ends, so blanks, " legacy-id " and "from-prefs" all fail to
// match.
const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));

class InstallIdsTest : public StoreTest {};

}  // namespace

TEST_F(InstallIdsTest, DeviceIdIsMadeOnceAndKept) {
    const DeviceIdentity first = awaitTask(loadDeviceIdentity());
    EXPECT_TRUE(kHex32.match(first.clientDeviceId).hasMatch());
    EXPECT_EQ(first.deviceName, QStringLiteral("Windows PC"));
    EXPECT_EQ(first.platform, QStringLiteral("windows"));
    EXPECT_EQ(secure->values.value(SecureKeys::accountDeviceClientId), first.clientDeviceId);
    EXPECT_EQ(awaitTask(loadDeviceIdentity()).clientDeviceId, first.clientDeviceId);
    // Two loads, one write: the first stores the new id and the second only reads it back.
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
    auto* prefs = awaitTask(PreferenceStore::instance());
    // Same key, but in the preference store, so a fallback read there would surface as
    // "from-prefs".
    awaitTask(prefs->setString(SecureKeys::accountDeviceClientId, QStringLiteral("from-prefs")));
    const QString id = awaitTask(loadDeviceIdentity()).clientDeviceId;
    EXPECT_NE(id, QStringLiteral("from-prefs"));
    // Also rules out an empty id, which the inequality alone would accept.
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
    // Fails if the provider answers from a remembered hash, since the store would still hold the
    // blanks.
    EXPECT_EQ(secure->values.value(SecureKeys::clientVersionRolloutHash), replaced);
}

TEST_F(InstallIdsTest, SecureStoreFailureReachesTheCaller) {
    // Errors must propagate; a load that swallowed them and returned a temporary id would fail
    // here.
    secure->failing = true;
    EXPECT_THROW(awaitTask(ClientInfoProvider().load()), SecureStorageException);
    EXPECT_THROW(awaitTask(loadDeviceIdentity()), SecureStorageException);
}
