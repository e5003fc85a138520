// A configuration built from a vless link, validated and rewritten for the tunnel, started
// through the libXray.dll stand-in (Debian's v2ray), carries a request to a loopback HTTP host
// through a second v2ray acting as the VPN server.
#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/windows_path.h"
#include "app/routing/geo_files.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/tun_config_preparer.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/routing/xray_config_validator.h"
#include "platform/stubs/xray/xray_core.h"
#include "routing_test_support.h"
#include "tools/loopback/loopback_servers.h"

namespace zavro {
namespace {

using namespace zavro::loopback;

// Loopback resolvers: nothing in these tests may leave the machine.
XrayDeploymentSettings loopbackSettings() {
    // The four addresses keep the shipped layout of two IPv4 and two IPv6 resolvers; ::1 stands
    // twice because IPv6 has a single loopback address. Names under .invalid are reserved and
    // never resolve.
    XrayDeploymentSettings settings = testing::shippedSettings();
    settings.tunDnsServers.addresses = {"127.0.0.53", "127.0.0.54", "::1", "::1"};
    settings.builtIn.sniffingExcludedDomain = "push.invalid";
    return settings;
}

// Direct rules naming the geo files, as backend configurations do.
void addGeoRules(XrayConfig& config) {
    // These rules make the core look up geo lists when it starts, so a configuration changed here
    // runs only with the geo files in its data folder.
    config["outbounds"].push_back({{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {}}});
    config["routing"]["rules"].push_back({{"type", "field"},
                                          {"outboundTag", "direct"},
                                          {"ip", {"geoip:ru", "geoip:ir", "geoip:cn"}}});
    config["routing"]["rules"].push_back(
        {{"type", "field"}, {"outboundTag", "direct"}, {"domain", {"geosite:telegram"}}});
}

TEST(TunnelConfigEndToEnd, VlessLinkConfigCarriesARequestThroughTheXrayStandIn) {
    // Both servers must be up first: proxyUri() describes the running VPN server, and echo.port()
    // is the target of the requests further down.
    LocalVpnServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    LoopbackHttpEchoServer echo;
    ASSERT_TRUE(echo.start());

    XrayConfig config = ProxyUriConfigBuilder::buildConfig(
        QString::fromStdString(server.proxyUri()), loopbackSettings());
    addGeoRules(config);
    XrayConfigValidator::validate(config);
    // The DNS rewrite comes before the tunnel preparation and takes the same loopback resolvers
    // that the build step used; the shipped ones would point outside the machine.
    applyTunDnsConfig(config, loopbackSettings().tunDnsServers);
    testing::FakeTunAdapterState state;
    LoopbackPortBinder binder;
    TunConfigPreparer preparer(state, binder);
    testing::await(preparer.prepareTunConfig(config));
    // The rewrite must leave the direct rules readable, with the countries in the order
    // addGeoRules wrote them.
    EXPECT_EQ(geoipDirectCountries(config), (QStringList{"ru", "ir", "cn"}));

    QTemporaryDir support;
    ASSERT_TRUE(support.isValid());
    copyGeoFiles(support.path(), ProgramFolderAssets(testing::programDir()));
    const QString configPath = QDir(support.path()).filePath("windows_xray_config.json");
    QFile file(configPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(xray_json::compact(config)));
    // QFile buffers its writes, so the file has to be closed before the library opens it by path.
    file.close();

    const QString library = QDir(testing::programDir()).filePath("libXray.dll");
    // RTLD_NOW resolves every symbol at once, so a missing dependency fails here with a dlerror()
    // text and not in a later call.
    void* handle = dlopen(library.toUtf8().constData(), RTLD_NOW);
    ASSERT_TRUE(handle) << dlerror();
    auto run = reinterpret_cast<const char* (*)(const char*)>(dlsym(handle, "CGoRunXray"));
    auto stop = reinterpret_cast<const char* (*)()>(dlsym(handle, "CGoStopXray"));
    ASSERT_TRUE(run && stop);
    // The helper hands the library Windows-form paths.
    const Json request = {{"datDir", toWindowsPath(support.path()).toStdString()},
                          {"mphCachePath", ""},
                          {"configPath", toWindowsPath(configPath).toStdString()}};
    // Request and answer both travel as JSON in base64. The encoded temporary lives to the end of
    // the full expression, so the pointer stays valid during the call.
    const Json answer =
        Json::parse(xraystub::base64Decode(run(xraystub::base64Encode(request.dump()).c_str())),
                    nullptr, false);
    ASSERT_EQ(answer.value("success", false), true) << answer.dump();

    // The port is known only after prepareTunConfig has picked it, so it is read from the
    // rewritten configuration. The request enters through this SOCKS inbound and needs no tunnel
    // adapter.
    const auto socksPort = socksInboundPort(config);
    ASSERT_TRUE(socksPort.has_value());
    EXPECT_EQ(httpGetViaSocks5(*socksPort, "127.0.0.1", echo.port(), "/through-tunnel", &error),
              "echo /through-tunnel")
        << error;
    EXPECT_EQ(echo.requestCount(), 1);

    // Without the VPN server the request has no way through: it did go through the tunnel.
    server.stop();
    // An empty body means that the request failed. The echo host is still running, so a count that
    // stays at 1 also rules out a direct path around the VPN server.
    EXPECT_EQ(httpGetViaSocks5(*socksPort, "127.0.0.1", echo.port(), "/again", &error), "");
    EXPECT_EQ(echo.requestCount(), 1);
    stop();
}

// v2ray itself loads the generated geo files for every country and service list.
TEST(GeoAssets, TheProxyCoreLoadsEveryGeneratedList) {
    QTemporaryDir dir;
    // Nothing listens and nothing is sent, since only the loading of the rules is tested.
    // Json::array() is spelt out because empty braces do not make an array.
    Json config = {{"inbounds", Json::array()},
                   {"outbounds", {{{"protocol", "freedom"}, {"tag", "direct"}}}},
                   {"routing", {{"rules", Json::array()}}}};
    const char* const sets[] = {"geoip:ru", "geoip:ir", "geoip:cn", "geoip:private"};
    for (const char* set : sets) {
        config["routing"]["rules"].push_back(
            {{"type", "field"}, {"outboundTag", "direct"}, {"ip", {set}}});
    }
    const char* const sites[] = {"telegram", "instagram", "ai", "banking", "yandex"};
    for (const char* site : sites) {
        config["routing"]["rules"].push_back({{"type", "field"},
                                              {"outboundTag", "direct"},
                                              {"domain", {std::string("geosite:") + site}}});
    }
    // Writes the candidate over the same config.json and returns the exit code with the output of
    // v2ray in its test mode, where it loads the configuration and exits. Standard output and
    // error are merged, so a message is found whichever of the two it was written to.
    auto check = [&](const Json& candidate) {
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray::fromStdString(candidate.dump()));
        file.close();
        QProcess v2ray;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // v2ray looks for geoip.dat and geosite.dat in the folder named by this variable, which
        // here is the one with the generated files.
        env.insert("V2RAY_LOCATION_ASSET",
                   QDir(testing::programDir()).filePath("data/assets/xray/common"));
        v2ray.setProcessEnvironment(env);
        v2ray.setProcessChannelMode(QProcess::MergedChannels);
        v2ray.start("v2ray", {"-test", "-config", file.fileName()});
        v2ray.waitForFinished(30000);
        return std::make_pair(v2ray.exitCode(), QString::fromUtf8(v2ray.readAll()));
    };
    const auto [code, output] = check(config);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Configuration OK")) << output.toStdString();

    // The counter-check: one rule with a country that the file does not hold is added to a
    // configuration that just passed. Its failure shows that the lists are really looked up, so
    // the success above means that each one was found.
    config["routing"]["rules"].push_back(
        {{"type", "field"}, {"outboundTag", "direct"}, {"ip", {"geoip:de"}}});
    const auto [badCode, badOutput] = check(config);
    EXPECT_NE(badCode, 0);
    EXPECT_TRUE(badOutput.contains("country not found")) << badOutput.toStdString();
}

}  // namespace
}  // namespace zavro
