/*
 * Builds the description of this client that goes with backend calls and turns it into text
 * headers. ClientInfoProvider::load gets the stored rollout hash, creating it on first use, and
 * hands it to makeClientInfo, which adds the constant fields; clientMetadataHeaders then flattens
 * the record into name and value pairs. Rollout hash and device id come from the same random
 * helper, so they share a format but are drawn separately.
 */
#include "app/api/client_info.h"

#include "app/core/secure_store.h"

#include "app/core/secure_random.h"

namespace zavro {

QString clientPlatformName() { return QStringLiteral("windows"); }

// An unset channel counts as a direct install, but a set and unknown one is reported as internal,
// so a mistyped build setting does not pass for a public channel. Case and outer spaces are
// ignored: " Google_Play " gives "google_play", "beta" gives "internal".
QString distributionChannelName(const QString& configured) {
    const QString channel = configured.trimmed();
    if (channel.isEmpty()) return QStringLiteral("direct");
    static const QStringList known = {QStringLiteral("app_store"), QStringLiteral("google_play"),
                                      QStringLiteral("direct"),    QStringLiteral("testflight"),
                                      QStringLiteral("internal"),  QStringLiteral("dev"),
                                      QStringLiteral("web")};
    const QString lower = channel.toLower();
    return known.contains(lower) ? lower : QStringLiteral("internal");
}

const QStringList& clientCapabilities() {
    static const QStringList capabilities = {
        QStringLiteral("client_update_policy_v1"), QStringLiteral("device_limit_v1"),
        QStringLiteral("promo_code_v1"),           QStringLiteral("payment_v1"),
        QStringLiteral("traffic_quota_v1"),        QStringLiteral("traffic_packages_v1"),
        QStringLiteral("heleket_networks_v1"),     QStringLiteral("telegram_auth_challenge_v1"),
        QStringLiteral("apple_sso_auth_v1"),       QStringLiteral("google_sso_auth_v1"),
        QStringLiteral("login_password_auth_v1"),  QStringLiteral("seed_phrase_auth_v1"),
        QStringLiteral("email_otp_auth_v1"),       QStringLiteral("vpn_connection_v1"),
        QStringLiteral("route_modes_v1"),          QStringLiteral("gaming_route_v1"),
        QStringLiteral("xray_config_schema_v1"),   QStringLiteral("dns_leak_protection_v1"),
    };
    return capabilities;
}

namespace {

QString randomHex32() {
    unsigned char bytes[16];
    // A predictable installation id would let one install be linked to another; never fall
    // back to a weaker source.
    systemSecureRandom()(bytes, sizeof bytes);
    // toHex keeps leading zeros (0x0a becomes "0a"), so the length is the same for every id.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace

QString newInstallRolloutHash() { return randomHex32(); }

QString newDeviceClientId() { return randomHex32(); }

ClientInfo makeClientInfo(const QString& installRolloutHash) {
    ClientInfo info;
    info.appName = QStringLiteral("zavro-vpn");
    info.platform = clientPlatformName();
    info.distributionChannel = distributionChannelName();
    info.version = QStringLiteral("1.0.0");
    info.buildNumber = 5;
    info.protocolVersion = 1;
    info.xrayConfigSchemaVersion = 1;
    info.installRolloutHash = installRolloutHash;
    info.capabilities = clientCapabilities();
    return info;
}

QCoro::Task<ClientInfo> ClientInfoProvider::load() const {
    // The generator is passed uncalled, for the store to run when it needs a value. An exception
    // from the store leaves through co_await, so no record is built without its hash.
    const QString hash = co_await SecureStore::readOrCreate(SecureKeys::clientVersionRolloutHash,
                                                            newInstallRolloutHash);
    co_return makeClientInfo(hash);
}

// Numbers go out in decimal and the capabilities are joined by bare commas, so a capability name
// must not contain a comma.
MetadataList clientMetadataHeaders(const ClientInfo& info) {
    return {
        {QStringLiteral("x-zavro-app-name"), info.appName},
        {QStringLiteral("x-zavro-client-platform"), info.platform},
        {QStringLiteral("x-zavro-distribution-channel"), info.distributionChannel},
        {QStringLiteral("x-zavro-client-version"), info.version},
        {QStringLiteral("x-zavro-client-build"), QString::number(info.buildNumber)},
        {QStringLiteral("x-zavro-protocol-version"), QString::number(info.protocolVersion)},
        {QStringLiteral("x-zavro-xray-config-schema-version"),
         QString::number(info.xrayConfigSchemaVersion)},
        {QStringLiteral("x-zavro-install-rollout-hash"), info.installRolloutHash},
        {QStringLiteral("x-zavro-client-capabilities"), info.capabilities.join(QLatin1Char(','))},
    };
}

}  // namespace zavro
