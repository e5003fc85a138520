/*
 * Pins how the client describes itself to the backend: the exact metadata list built around a
 * rollout hash, the mapping of distribution channel names, and the form of newly made ids. The
 * functions are called directly, with no server involved.
 */
#include "app/api/client_info.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace zavro;

TEST(ClientInfo, HeadersInOrderWithEighteenCapabilities) {
    const MetadataList headers =
        clientMetadataHeaders(makeClientInfo("0123456789abcdef0123456789abcdef"));
    // The capabilities travel as one comma-separated value without blanks, so adding, renaming or
    // moving one fails the comparison.
    const MetadataList expected = {
        {"x-zavro-app-name", "zavro-vpn"},
        {"x-zavro-client-platform", "windows"},
        {"x-zavro-distribution-channel", "direct"},
        {"x-zavro-client-version", "1.0.0"},
        {"x-zavro-client-build", "5"},
        {"x-zavro-protocol-version", "1"},
        {"x-zavro-xray-config-schema-version", "1"},
        {"x-zavro-install-rollout-hash", "0123456789abcdef0123456789abcdef"},
        {"x-zavro-client-capabilities",
         "client_update_policy_v1,device_limit_v1,promo_code_v1,payment_v1,traffic_quota_v1,"
         "traffic_packages_v1,heleket_networks_v1,telegram_auth_challenge_v1,apple_sso_auth_v1,"
         "google_sso_auth_v1,login_password_auth_v1,seed_phrase_auth_v1,email_otp_auth_v1,"
         "vpn_connection_v1,route_modes_v1,gaming_route_v1,xray_config_schema_v1,"
         "dns_leak_protection_v1"},
    };
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(clientCapabilities().size(), 18);
}

TEST(ClientInfo, DistributionChannelNormalisation) {
    // Names are trimmed and lower-cased first, so "Google_Play " becomes google_play. A blank name
    // means direct, but an unknown one such as steam becomes internal.
    EXPECT_EQ(distributionChannelName(""), QStringLiteral("direct"));
    EXPECT_EQ(distributionChannelName("   "), QStringLiteral("direct"));
    EXPECT_EQ(distributionChannelName("Google_Play "), QStringLiteral("google_play"));
    EXPECT_EQ(distributionChannelName("TestFlight"), QStringLiteral("testflight"));
    EXPECT_EQ(distributionChannelName("steam"), QStringLiteral("internal"));
    EXPECT_EQ(distributionChannelName(), QStringLiteral("direct"));
}

TEST(ClientInfo, RandomIdsAre32LowerHexAndDistinct) {
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        // Even rounds make device ids and odd ones rollout hashes, 32 of each. They share one set,
        // so a repeat across the two kinds would also leave fewer than 64.
        const QString id = i % 2 ? newInstallRolloutHash() : newDeviceClientId();
        EXPECT_TRUE(hex32.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64);
}
