/*
 * Tests the steps that turn a configuration into one for the Windows tunnel: the DNS rewrite, the
 * tunnel preparation with its port picking, the readers used on the result, and the copying of geo
 * files. The preparation tests follow one pattern: build a configuration, give TunConfigPreparer a
 * fake adapter state and a port binder, await the task, then inspect the configuration, the state
 * and the ports asked for. Scripted ports make the results exact enough to compare as text, and
 * one test uses real loopback ports. The geo file tests work in a temporary folder that each test
 * gets anew.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/console_log.h"
#include "app/routing/geo_files.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/routing_errors.h"
#include "app/routing/tun_config_preparer.h"
#include "app/routing/windows_tun_rewrite.h"
#include "routing_test_support.h"

namespace zavro {
namespace {

using testing::expectGolden;
using testing::FakeTunAdapterState;
using testing::ScriptedPortBinder;
using testing::shippedSettings;

// A configuration as a backend might write it for a generic client.
XrayConfig backendConfig() {
    // One document holds the awkward shapes together: port 53 rules with and without an ip list,
    // inboundTag as a string and as an array, and a rule that is not an object. The golden file
    // records what becomes of each.
    return XrayConfig::parse(R"({
      "log": {"loglevel": "warning"},
      "dns": {"servers": ["8.8.8.8"], "hosts": {"example.internal": "10.0.0.5"}, "tag": "old"},
      "inbounds": [
        {"tag": "inDns", "protocol": "dokodemo-door", "settings": {"network": "udp", "address": "9.9.9.9"}},
        {"tag": "socks", "protocol": "socks", "port": 10808}
      ],
      "outbounds": [
        {"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "h.example", "port": 443}]}},
        {"tag": "outDns", "protocol": "dns", "settings": {"network": "udp"}, "mux": {"enabled": false}}
      ],
      "routing": {
        "rules": [
          {"type": "field", "outboundTag": "outDns", "port": 53, "ip": ["8.8.8.8"]},
          {"type": "field", "outboundTag": "outDns", "port": 53},
          {"type": "field", "outboundTag": "outDns", "inboundTag": "inDns"},
          {"type": "field", "outboundTag": "proxy", "inboundTag": ["socks", "dnsQuery"]},
          "not-a-rule",
          {"type": "field", "outboundTag": "direct", "ip": ["geoip:ru"]}
        ]
      }
    })");
}

TEST(ApplyTunDnsConfig, RewritesBackendConfigAndIsIdempotent) {
    XrayConfig config = backendConfig();
    applyTunDnsConfig(config, shippedSettings().tunDnsServers);
    // When the golden file is being rewritten this call compares nothing, and only the second-run
    // check below still tests the code.
    expectGolden(config, "tun_dns_applied.json");
    const std::string once = xray_json::compact(config);
    // A second run must recognise the rules, servers and outbound of the first one and leave the
    // text exactly as it was.
    applyTunDnsConfig(config, shippedSettings().tunDnsServers);
    EXPECT_EQ(xray_json::compact(config), once);
}

TEST(ApplyTunDnsConfig, FillsAnEmptyConfigWithoutCreatingInDns) {
    // The routing value is a string on purpose: it has to be replaced by an object, not indexed.
    XrayConfig config = {{"inbounds", XrayConfig::array()}, {"routing", "wrong kind"}};
    applyTunDnsConfig(config, shippedSettings().tunDnsServers);
    // The compact text keeps the order of keys, so this also fixes where sections go: routing is
    // replaced in its old place, while dns and outbounds are appended. A rule for inDns is written
    // even though no such inbound exists, and the inbounds list stays empty.
    EXPECT_EQ(
        xray_json::compact(config),
        R"({"inbounds":[],"routing":{"rules":[{"type":"field","ip":["1.1.1.1","1.0.0.1","2606:4700:4700::1111","2606:4700:4700::1001"],"port":"53","outboundTag":"outDns"},)"
        R"({"type":"field","inboundTag":["inDns"],"outboundTag":"outDns"},{"type":"field","inboundTag":["dnsQuery"],"outboundTag":"proxy"}],"domainStrategy":"IPIfNonMatch"},)"
        R"("dns":{"tag":"dnsQuery","disableCache":true,"disableFallbackIfMatch":true,"queryStrategy":"UseIP","disableFallback":true,"servers":[{"address":"1.1.1.1","skipFallback":false},{"address":"1.0.0.1","skipFallback":false},{"address":"2606:4700:4700::1111","skipFallback":false},{"address":"2606:4700:4700::1001","skipFallback":false}]},)"
        R"("outbounds":[{"tag":"outDns","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}]})");
}

TEST(PrepareTunConfig, VlessConfigWithFixedPortsMatchesGolden) {
    XrayConfig config = ProxyUriConfigBuilder::buildConfig(
        "vless://"
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@198.51.100.7:443?security=reality&pbk=k&sid=ab",
        shippedSettings());
    FakeTunAdapterState state;
    // Five ports for five picks: the first is for socks, the second for directSocks and the last
    // for the metrics listener.
    ScriptedPortBinder ports({20001, 20002, 20003, 20004, 20005});
    TunConfigPreparer preparer(state, ports);
    testing::await(preparer.prepareTunConfig(config));
    expectGolden(config, "prepared_tun_config.json");
    EXPECT_EQ(state.adapterAlias, "Zavro VPN");
    // The fake hashes the alias to 55104. The high byte is 215, and the low byte 64 gives (64 &
    // 252) | 1 = 65.
    EXPECT_EQ(state.tunIpv4Cidr, "172.19.215.65/30");
    // The fake starts with "old", so an empty value shows that the IPv6 address was cleared and
    // not just left alone.
    EXPECT_EQ(state.tunIpv6Cidr, "");
    // One flag for each pick, in order: true asks for a port that is free for UDP as well. The
    // metrics listener, the fifth, asks for false.
    EXPECT_EQ(ports.udpFlags, (std::vector<bool>{true, true, false, true, false}));
    // The second pick is returned, so the port of directSocks goes before the 20001 of socks.
    EXPECT_EQ(socksInboundPort(config), 20002);
}

TEST(PrepareTunConfig, AdjustsAnExistingTunInboundAndSharesPortsByTag) {
    // The tun inbound is recognised although its tag is my-tun. The two socks entries test sharing
    // by tag, the numeric tag and the unknown one test what must keep its port, and the metrics
    // and policy sections test replacing against merging.
    XrayConfig config = XrayConfig::parse(R"({
      "inbounds": [
        {"tag": "my-tun", "port": 7, "protocol": "tun", "settings": {"mtu": 9000, "keep": 1}},
        {"tag": "socks", "port": 1, "protocol": "socks"},
        {"tag": "socks", "port": 2, "protocol": "socks"},
        {"tag": 5, "port": 3, "protocol": "socks"},
        {"tag": "other", "port": 4}
      ],
      "outbounds": [{"tag": "outDns", "protocol": "freedom"}],
      "routing": {"rules": [{"type": "field", "inboundTag": "tun", "outboundTag": "proxy"}]},
      "metrics": {"tag": "old", "listen": "0.0.0.0:1"},
      "policy": {"levels": {"0": {}}}
    })");
    FakeTunAdapterState state;
    ScriptedPortBinder ports({30001, 30002, 30003, 30004, 30005});
    TunConfigPreparer preparer(state, ports);
    testing::await(preparer.prepareTunConfig(config, QStringLiteral("a")));
    // Foreign keys such as keep and levels survive, while mtu drops from 9000 to 1500. Both socks
    // inbounds get 30001. Metrics gets 30005 because the five ports are picked even when no
    // inbound needs them. The tun rule with a plain string does not count as the list form, so one
    // is appended.
    EXPECT_EQ(
        xray_json::compact(config),
        R"({"inbounds":[{"tag":"my-tun","port":7,"protocol":"tun","settings":{"mtu":1500,"keep":1,"name":"a","autoRoute":false,"auto_route":false,"strictRoute":false,"strict_route":false,"stack":"system","Stack":"system","MTU":1500,"address":["172.19.0.97/30"],"inet4_address":["172.19.0.97/30"],"inet6_address":[]}},)"
        R"({"tag":"socks","port":30001,"protocol":"socks"},{"tag":"socks","port":30001,"protocol":"socks"},{"tag":5,"port":3,"protocol":"socks"},{"tag":"other","port":4}],)"
        R"("outbounds":[{"tag":"outDns","protocol":"freedom"}],)"
        R"("routing":{"rules":[{"type":"field","inboundTag":"tun","outboundTag":"proxy"},{"type":"field","inboundTag":["tun"],"outboundTag":"proxy"}]},)"
        R"("metrics":{"tag":"metrics","listen":"127.0.0.1:30005"},)"
        R"("policy":{"levels":{"0":{}},"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true,"statsInboundUplink":true,"statsInboundDownlink":true}},"stats":{}})");
    EXPECT_EQ(state.adapterAlias, "a");
}

TEST(PrepareTunConfig, LeavesEverythingAloneWithoutAnInboundsList) {
    // Here inbounds is an object and not a list, which ends the preparation before it touches the
    // adapter state or asks for a port.
    XrayConfig config = {{"inbounds", {{"tag", "x"}}}};
    FakeTunAdapterState state;
    ScriptedPortBinder ports({1});
    TunConfigPreparer preparer(state, ports);
    testing::await(preparer.prepareTunConfig(config));
    EXPECT_EQ(xray_json::compact(config), R"({"inbounds":{"tag":"x"}})");
    EXPECT_EQ(state.adapterAlias, "old");
    EXPECT_TRUE(ports.udpFlags.empty());
}

TEST(PrepareTunConfig, RepeatedPortsArePickedAgainUntilDistinct) {
    XrayConfig config = {{"inbounds", XrayConfig::array()}};
    FakeTunAdapterState state;
    // The picks run 5000, then 5000 again and 5001, then 5000 again and 5002, then 5003, then 5001
    // again and 5004. The fifth distinct port ends up in metrics.
    ScriptedPortBinder ports({5000, 5000, 5001, 5000, 5002, 5003, 5001, 5004});
    TunConfigPreparer preparer(state, ports);
    testing::await(preparer.prepareTunConfig(config));
    EXPECT_EQ(config["metrics"]["listen"], "127.0.0.1:5004");
}

TEST(PrepareTunConfig, GivesUpAfterThirtyRepeatedPortsKeepingEarlierChanges) {
    XrayConfig config = {{"inbounds", XrayConfig::array()}};
    FakeTunAdapterState state;
    // A script with one entry repeats it for as long as it is asked, so the second pick can never
    // succeed.
    ScriptedPortBinder ports({5000});
    TunConfigPreparer preparer(state, ports);
    try {
        testing::await(preparer.prepareTunConfig(config));
        FAIL() << "no error";
    } catch (const RoutingStateError& error) {
        EXPECT_EQ(error.message(), "Не удалось подобрать уникальный локальный порт для VPN.");
    }
    EXPECT_EQ(ports.udpFlags.size(), 31u);  // one for socks, thirty for directSocks
    // Nothing is rolled back: the tun inbound is already in place, while metrics, written after
    // the ports are known, is missing. A caller that catches the error holds a half-changed
    // configuration.
    EXPECT_EQ(config["inbounds"][0]["tag"], "tun");
    EXPECT_FALSE(config.contains("metrics"));
}

TEST(LoopbackPortBinder, PicksFiveDistinctFreeLoopbackPorts) {
    XrayConfig config =
        ProxyUriConfigBuilder::buildConfig("vless://id@127.0.0.1:1", shippedSettings());
    FakeTunAdapterState state;
    LoopbackPortBinder binder;
    TunConfigPreparer preparer(state, binder);
    testing::await(preparer.prepareTunConfig(config));
    std::set<int> ports;
    for (const auto& inbound : config["inbounds"]) {
        // The tun inbound is left out because it takes none of the picked ports. The other
        // inbounds supply four, and the set would hide a repeat by coming out smaller than five.
        if (inbound["tag"] != "tun") ports.insert(inbound["port"].get<int>());
    }
    const std::string metrics = config["metrics"]["listen"];
    ports.insert(std::stoi(metrics.substr(metrics.find(':') + 1)));
    EXPECT_EQ(ports.size(), 5u);
    // A set is sorted, so testing the smallest port covers the rest.
    EXPECT_GT(*ports.begin(), 0);
}

TEST(ConfigReaders, SocksPortEndpointAndDirectCountries) {
    const XrayConfig config = XrayConfig::parse(R"({
      "inbounds": [{"tag": "directSocks", "port": 0}, {"tag": "socks", "port": 1080},
                   {"tag": "directSocks", "port": "1087"}],
      "outbounds": [{"tag": "proxy", "settings": {"vnext": [{"address": "a", "port": "443"}]}},
                    {"tag": "proxy", "settings": {"vnext": [{"address": "b.example", "port": 8443}]}}],
      "routing": {"rules": [{"outboundTag": "direct", "ip": ["geoip:cn", "GEOIP:RU", "geoip:de"]},
                            {"outboundTag": "proxy", "ip": ["geoip:ir"]},
                            {"outboundTag": "direct", "ip": ["geoip:ir", "geoip:cn"]}]}
    })");
    // The directSocks entries are passed over, one with port 0 and one with its port as a string,
    // which leaves the 1080 of socks.
    EXPECT_EQ(socksInboundPort(config), 1080);
    // The first proxy outbound has its port as a string and is skipped, so the search goes on to
    // the second.
    EXPECT_EQ(proxyEndpointFromConfig(config), (ProxyEndpoint{"b.example", 8443}));
    // Only rules to direct count, so ir comes from the third rule and not from the proxy one.
    // GEOIP:RU fails on its case, de is not among the countries looked for, and the repeated cn is
    // listed once.
    EXPECT_EQ(geoipDirectCountries(config), (QStringList{"cn", "ir"}));
    const XrayConfig empty = XrayConfig::object();
    EXPECT_EQ(socksInboundPort(empty), std::nullopt);
    EXPECT_EQ(proxyEndpointFromConfig(empty), std::nullopt);
    EXPECT_TRUE(geoipDirectCountries(empty).isEmpty());
}

// The support path lies several levels below the temporary folder and does not exist until a test
// or copyGeoFiles makes it. Both shipped() and read() give an empty array for a file they cannot
// open, so a missing file and an empty one look the same to a test.
class GeoFilesTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString support() const { return temp.filePath("AppData/Roaming/Zavro VPN"); }
    ProgramFolderAssets assets{testing::programDir()};
    static QByteArray shipped(const char* name) {
        QFile file(
            QDir(testing::programDir()).filePath(QString("data/assets/xray/common/") + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray read(const char* name) const {
        QFile file(QDir(support()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(GeoFilesTest, CopiesMissingAndEmptyFilesButKeepsExistingOnes) {
    // If the shipped file were missing, both sides of the comparison below would be empty and
    // would pass.
    ASSERT_FALSE(shipped("geoip.dat").isEmpty());
    QDir().mkpath(support());
    // The temporary QFile creates the file and closes it at the end of the statement. An empty
    // file counts as missing, so one left empty is filled on the next copy.
    QFile(QDir(support()).filePath("geoip.dat")).open(QIODevice::WriteOnly);  // zero length
    LogCapture log;
    copyGeoFiles(support(), assets);
    EXPECT_EQ(read("geoip.dat"), shipped("geoip.dat"));
    EXPECT_EQ(read("geosite.dat"), shipped("geosite.dat"));
    EXPECT_TRUE(log.contains("📁 Copied geoip.dat to "));

    // Any content at all protects a file: it is not compared with the shipped one. With both files
    // present the second copy writes nothing and logs nothing.
    QFile site(QDir(support()).filePath("geosite.dat"));
    ASSERT_TRUE(site.open(QIODevice::WriteOnly | QIODevice::Truncate));
    site.write("user's own");
    site.close();
    log.clear();
    copyGeoFiles(support(), assets);
    EXPECT_EQ(read("geosite.dat"), "user's own");
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(GeoFilesTest, AMissingAssetIsLoggedAndTheOtherFileStillCopied) {
    // Passes requests on to the real assets but fails for geoip.dat. It holds only a reference, so
    // the inner source has to outlive it; the fixture member does.
    class OnlySite : public AssetSource {
    public:
        explicit OnlySite(const AssetSource& inner) : m_inner(inner) {}
        QByteArray load(const QString& key) const override {
            if (key.endsWith("geoip.dat")) throw RoutingStateError("Unable to load asset: " + key);
            return m_inner.load(key);
        }

    private:
        const AssetSource& m_inner;
    } source(assets);
    LogCapture log;
    // The error for one file is caught and logged inside copyGeoFiles, so the call returns
    // normally and goes on to the other file.
    copyGeoFiles(support(), source);
    EXPECT_TRUE(log.contains(
        "⚠️ Failed to copy geo file: Unable to load asset: assets/xray/common/geoip.dat"));
    EXPECT_EQ(read("geosite.dat"), shipped("geosite.dat"));
}

TEST_F(GeoFilesTest, ASupportFolderThatCannotBeMadeFailsTheCaller) {
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the user has. Unlike a missing asset, this error reaches the caller, since without
    // the folder neither file can be written.
    QFile blocker(temp.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(copyGeoFiles(temp.filePath("file/sub"), assets), RoutingStateError);
}

}  // namespace
}  // namespace zavro
