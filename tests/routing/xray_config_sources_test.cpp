/*
 * Turns proxy links and deployment settings into Xray configurations and checks the JSON that
 * comes out, or the RoutingFormatError that refuses the input. Two tests hold a whole
 * configuration against a golden file, while the parameterized suite compares the exact text of
 * the first outbound for one link per row. The remaining tests read single fields or error
 * messages. Most link tests pair their input with shippedSettings(), so a difference in the result
 * comes from the link; the credentials test builds its own settings to show that values follow
 * them.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/routing/built_in_xray_config.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/routing_errors.h"
#include "routing_test_support.h"

namespace zavro {
namespace {

using testing::expectGolden;
using testing::shippedSettings;

TEST(BuiltInXrayConfig, MatchesGoldenWithShippedDeploymentSettings) {
    // The golden file covers parts of the built-in configuration that the field checks in the next
    // test leave out, so a template change has to be reflected in that file too.
    expectGolden(builtInXrayConfig(shippedSettings()), "built_in_config.json");
}

TEST(BuiltInXrayConfig, CredentialsComeFromDeploymentSettings) {
    // Address and port arrive through JSON keys, while the user id, password and DNS list are
    // assigned as fields below, so both ways of filling the settings have to reach the
    // configuration. Port 40443 differs from the default 443, which exposes a builder that ignores
    // the setting.
    XrayDeploymentSettings settings = XrayDeploymentSettings::fromJson(
        Json::parse(R"({"builtInXray":{"serverAddress":"127.0.0.1","serverPort":40443}})"));
    settings.builtIn.userId = "user-from-file";
    settings.builtIn.socksPassword = "123456";
    // Two IPv4 and two IPv6 addresses, because the configuration uses this list twice: one field
    // takes a single address and one routing rule takes them all.
    settings.tunDnsServers.addresses = {"127.0.0.53", "127.0.0.54", "::1", "::2"};
    const XrayConfig config = builtInXrayConfig(settings);
    EXPECT_EQ(config["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"], "user-from-file");
    EXPECT_EQ(config["outbounds"][0]["settings"]["vnext"][0]["address"], "127.0.0.1");
    EXPECT_EQ(config["outbounds"][0]["settings"]["vnext"][0]["port"], 40443);
    EXPECT_EQ(config["inbounds"][0]["settings"]["password"], "123456");
    // This inbound holds one address, here the first of the list, and not the whole list.
    EXPECT_EQ(config["inbounds"][3]["settings"]["address"], "127.0.0.53");
    // The rule keeps both address families: 2 IPv4 + 2 IPv6 = 4 entries. A filter on one family
    // would leave 2.
    EXPECT_EQ(config["routing"]["rules"][1]["ip"].size(), 4u);
}

TEST(ProxyUriConfigBuilder, TcpRealityLinkMatchesGolden) {
    // The link is padded with blanks at both ends, carries a query key named "unknown" and ends in
    // a display name after "#". None of these may make the builder refuse it.
    const XrayConfig config = ProxyUriConfigBuilder::buildConfig(
        "  vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@198.51.100.7:8443?type=tcp&security=reality"
        "&pbk=PUBKEY_abc&sid=0123abcd&sni=www.example.org&fp=firefox&flow=xtls-rprx-vision"
        "&unknown=1#Frankfurt  ",
        shippedSettings());
    expectGolden(config, "vless_tcp_reality_config.json");
}

// One row of the outbound table. The pointers refer to string literals, which live as long as the
// program, so the test framework can copy rows without any ownership to track.
struct LinkCase {
    const char* name;
    const char* link;
    const char* outbound;  // compact JSON of the proxy outbound
};

// GoogleTest finds this overload through the namespace of LinkCase and prints the row's name on
// failure. Without it the report would show the raw bytes of three pointers.
void PrintTo(const LinkCase& value, std::ostream* out) { *out << value.name; }

class ProxyOutboundTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ProxyOutboundTable, BuildsTheProxyOutbound) {
    const XrayConfig config =
        ProxyUriConfigBuilder::buildConfig(GetParam().link, shippedSettings());
    // A wrong count has to end the test here, because the reads below index a const array and need
    // all three elements to exist.
    ASSERT_EQ(config["outbounds"].size(), 3u);
    // Text is compared, not parsed values, so key order counts as well: "tag" must come before
    // "mux", and "settings" before "streamSettings". Reordering the insertions in the builder
    // fails every row.
    EXPECT_EQ(xray_json::compact(config["outbounds"][0]), GetParam().outbound);
    // The two helper outbounds follow the proxy in this order whatever the link says.
    EXPECT_EQ(config["outbounds"][1]["tag"], "fragment");
    EXPECT_EQ(config["outbounds"][2]["tag"], "outDns");
}

// A macro and not a constant, because the compiler joins adjacent string literals only, and each
// expected text is assembled that way.
#define MUX \
    R"("mux":{"enabled":false,"concurrency":50,"xudpConcurrency":128,"xudpProxyUDP443":"allow"})"
// Opens the outbound object and leaves it open without a trailing comma. Each row therefore starts
// its tail with a comma and supplies the closing brace.
#define HEAD R"({"protocol":"vless","tag":"proxy",)" MUX

// An absent key and an empty one can differ: without "flow" a tcp link gets xtls-rprx-vision, but
// "flow=" drops the field. Other networks drop the flow even when the link names one. Missing
// values fall back to port 443, path "/" and, under tls or reality, fingerprint "chrome". For
// grpc, serviceName wins over path. Splithttp writes its options under "xhttpSettings". Unknown
// network and security names pass through without a section of their own. In the last row "VLESS"
// and "H.Example" match in lower case, and "id%2B1" is decoded to "id+1".
INSTANTIATE_TEST_SUITE_P(
    Links, ProxyOutboundTable,
    ::testing::
        Values(LinkCase{"tcpDefaults", "vless://id1@host.example",
                        HEAD
                        R"(,"settings":{"vnext":[{"address":"host.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":"","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"none"}}}})"},
               LinkCase{
                   "tcpEmptyFlowAndTls",
                   "vless://id1@10.1.2.3:8443?flow=&security=tls&sni=a.example&encryption=none",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"10.1.2.3","port":8443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"none"}},"tlsSettings":{"serverName":"a.example","fingerprint":"chrome"}}})"},
               LinkCase{
                   "wsWithFlowAndEmptyHost",
                   "vless://id1@h.example:443?type=ws&flow=xtls-rprx-vision&host=&path=%2Fsocket",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/socket","headers":{}}}})"},
               LinkCase{
                   "wsHostTls",
                   "vless://id1@h.example?type=ws&host=cdn.example&security=tls&fp=safari",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/","headers":{"Host":"cdn.example"}},"tlsSettings":{"serverName":"","fingerprint":"safari"}}})"},
               LinkCase{
                   "grpcPathAsServiceName",
                   "vless://id1@h.example?type=grpc&path=svc&security=reality",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"grpc","security":"reality","grpcSettings":{"serviceName":"svc","multiMode":false},"realitySettings":{"show":false,"fingerprint":"chrome","serverName":"","publicKey":"","shortId":"","spiderX":"/"}}})"},
               LinkCase{
                   "grpcServiceNameWins", "vless://id1@h.example?type=grpc&path=p&serviceName=s",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"grpc","security":"none","grpcSettings":{"serviceName":"s","multiMode":false}}})"},
               LinkCase{
                   "xhttpAll",
                   "vless://id1@h.example?type=xhttp&path=/"
                   "x&mode=packet-up&host=h2.example&extra=%7B%22a%22%3A1%7D",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"xhttp","security":"none","xhttpSettings":{"path":"/x","mode":"packet-up","host":"h2.example","extra":"{\"a\":1}"}}})"},
               LinkCase{
                   "splithttpDefaults", "vless://id1@h.example?type=splithttp&host=&extra=", HEAD R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"splithttp","security":"none","xhttpSettings":{"path":"/","mode":"auto"}}})"},
               LinkCase{
                   "httpupgrade", "vless://id1@h.example?type=httpupgrade&host=u.example&path=/up",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"httpupgrade","security":"none","httpupgradeSettings":{"path":"/up","host":"u.example"}}})"},
               LinkCase{
                   "unknownNetworkAndSecurity", "vless://id1@h.example?type=kcp&security=xtls",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id1","encryption":"none","level":8,"email":""}]}]},"streamSettings":{"network":"kcp","security":"xtls"}})"},
               LinkCase{
                   "realityFull",
                   "VLESS://"
                   "id%2B1@H.Example:2053?security=reality&pbk=k&sid=ab&spx=%2Fs&sni=s.example&fp="
                   "ios&encryption=mlkem",
                   HEAD
                   R"(,"settings":{"vnext":[{"address":"h.example","port":2053,"users":[{"id":"id+1","encryption":"mlkem","level":8,"email":"","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","tcpSettings":{"header":{"type":"none"}},"realitySettings":{"show":false,"fingerprint":"ios","serverName":"s.example","publicKey":"k","shortId":"ab","spiderX":"/s"}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XrayDeploymentSettings, MissingKeysKeepDefaultsAndAMissingFileIsAnError) {
    // The JSON names one key of its section and gives an empty DNS list, so the checks below
    // separate what was read from what was left at its default.
    const auto settings = XrayDeploymentSettings::fromJson(
        Json::parse(R"({"builtInXray":{"userId":"u"},"tunDnsServers":[]})"));
    EXPECT_EQ(settings.builtIn.userId, "u");
    EXPECT_EQ(settings.builtIn.socksPassword, "");
    // The section is present but has no port, so defaults apply per key and not per section.
    EXPECT_EQ(settings.builtIn.serverPort, 443);
    // An empty list counts as a missing one and does not clear the servers. Comparing with a fresh
    // TunDnsServers avoids repeating the default list here.
    EXPECT_EQ(settings.tunDnsServers.addresses, TunDnsServers{}.addresses);
    // Pins one literal value, since the comparison above would still hold if the defaults
    // themselves changed.
    EXPECT_EQ(settings.tunDnsServers.firstIpv4(), "1.1.1.1");
    // Missing keys are filled in, but a missing file must not quietly yield default settings.
    EXPECT_THROW(XrayDeploymentSettings::loadFile("/nonexistent/xray_deployment.json"),
                 RoutingFormatError);
}

TEST(XrayDeploymentSettings, AFileNestedTooDeeplyIsRefused) {
    // The directory and the file in it are removed when this object goes out of scope, also after
    // a failed assertion.
    QTemporaryDir dir;
    QFile file(dir.filePath("xray_deployment.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The outer object is level 1 and the 64 brackets add levels 2 to 65, one more than the limit.
    // The text is otherwise well-formed JSON, so depth is the only ground for refusal.
    file.write(R"({"builtInXray":{"userId":"u"},"x":)" + QByteArray(64, '[') + QByteArray(64, ']') +
               "}");
    // Closing flushes Qt's write buffer; loadFile opens the file by name and could otherwise read
    // a shortened text.
    file.close();
    try {
        XrayDeploymentSettings::loadFile(file.fileName());
        ADD_FAILURE() << "a file nested 65 levels deep was taken";
    } catch (const RoutingFormatError& error) {
        // Only the end of the message is fixed, which leaves the loader free to put context in
        // front of it.
        EXPECT_TRUE(std::string(error.what()).ends_with("JSON nests deeper than 64 levels"))
            << error.what();
    }
}

TEST(ProxyUriConfigBuilder, RefusesBadLinksWithTheirTexts) {
    // Each row has one expected reason. Blanks and a tab alone count as an empty link, and
    // "h.example/vless" has no scheme even though the word vless occurs in it. The trojan row has
    // a valid host and port, so only its scheme can be the cause.
    const std::pair<const char*, const char*> cases[] = {
        {"trojan://id@h.example:443", "Unsupported link scheme: trojan"},
        {"vless://h.example:443", "VLESS link does not contain user id"},
        {"vless://id@:443?type=tcp", "VLESS link does not contain server host"},
        // The scheme is read before any host check: these carry base64 in place of a host.
        {"vmess://eyJ2IjoiMiIsImFkZCI6ImguZXhhbXBsZSIsInBzIjoi5rWL6K+VIn0=",
         "Unsupported link scheme: vmess"},
        {"ss://YWVzLTI1Ni1nY206c2VjcmV0QGguZXhhbXBsZTo4Mzg4#Home", "Unsupported link scheme: ss"},
        {"", "Invalid proxy link: the link is empty"},
        {"  \t ", "Invalid proxy link: the link is empty"},
        {"h.example/vless", "Invalid proxy link: the link has no scheme"},
    };
    for (const auto& [link, message] : cases) {
        try {
            ProxyUriConfigBuilder::buildConfig(link, shippedSettings());
            // Reached only when nothing was thrown; without this line an accepted link would pass
            // unnoticed.
            ADD_FAILURE() << "accepted " << link;
        } catch (const RoutingFormatError& error) {
            // The full text is compared, so a link refused for the wrong reason fails as well.
            EXPECT_EQ(std::string(error.what()), message) << link;
        }
    }
    // The port lies beyond 65535. This call leaves out the settings argument, so the link has to
    // be refused with the default settings too.
    EXPECT_THROW(ProxyUriConfigBuilder::buildConfig("vless://id@h.example:99999999"),
                 RoutingFormatError);
}

TEST(ProxyUriConfigBuilder, UnicodeHostsReachTheCoreInAsciiForm) {
    // QUrl shows hosts under some top-level domains in Unicode and others in ASCII.
    const std::pair<const char*, const char*> cases[] = {
        {"vless://id@münchen.de:443", "xn--mnchen-3ya.de"},
        {"vless://id@xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
        {"vless://id@пример.рф", "xn--e1afmkfd.xn--p1ai"},
        {"vless://id@[::1]:443", "::1"},
    };
    for (const auto& [link, host] : cases) {
        const XrayConfig config = ProxyUriConfigBuilder::buildConfig(link, shippedSettings());
        // The first two rows name the same host in Unicode and in ASCII form, and both must give
        // "xn--mnchen-3ya.de". The IPv6 row loses its brackets, because the address field holds
        // the bare "::1".
        EXPECT_EQ(config["outbounds"][0]["settings"]["vnext"][0]["address"], host) << link;
    }
}

// The two links break in different places, one by a port out of range and one by blanks in the
// host, since each could produce its own parser message.
TEST(ProxyUriConfigBuilder, AnUnparsableLinkIsNotRepeatedInItsError) {
    // The caller logs the error; the link carries the user id.
    for (const char* link : {"vless://secret-user-id@h.example:99999999?sid=secret-short-id",
                             "vless://secret-user-id@h ex ample:443?sid=secret-short-id"}) {
        try {
            ProxyUriConfigBuilder::buildConfig(link, shippedSettings());
            ADD_FAILURE() << "accepted " << link;
        } catch (const RoutingFormatError& error) {
            const std::string message = error.what();
            // Both the user id and the short id contain the word "secret", so one search covers
            // either of them leaking into the message.
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message has this prefix.
            EXPECT_EQ(message.rfind("Invalid proxy link: ", 0), 0u) << message;
        }
    }
}

}  // namespace
}  // namespace zavro
