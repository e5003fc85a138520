/*
 * Checks the split-tunnelling side of routing: the rules and interface binding that
 * AppRoutingConfigWriter puts into a configuration, the fingerprints taken from one, and the
 * built-in country and service lists. The writer tests start from a new tunConfig(), change it
 * through the writer and read the result back by index or with outbound(), so no state passes
 * between tests. The fingerprint tests use the writer too, because binding an interface must not
 * make the same proxy look different. The list tests give raw input to the helpers and compare
 * exact contents and order.
 */
#include <gtest/gtest.h>

#include "app/routing/app_routing_config_writer.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/bypass_lists.h"
#include "app/routing/routing_errors.h"
#include "app/routing/warm_fingerprints.h"

namespace zavro {
namespace {

using Mode = AppBypassMode;

AppRoutingPolicy appsPolicy(Mode mode, QStringList apps) {
    AppRoutingPolicy policy;
    policy.mode = mode;
    policy.apps = std::move(apps);
    return policy;
}

// A tunnel configuration as the tun rewrite leaves it: the plain tun rule, a tun rule with a
// domain matcher, proxy with sockopt options, a fragment outbound, no direct outbound.
XrayConfig tunConfig() {
    // Each call parses a new copy, so a test can change one and compare it with another. The bare
    // string among the outbounds is there to show how the writer treats an entry that is not an
    // object.
    return Json::parse(R"({
      "outbounds": [
        {"tag": "proxy", "protocol": "vless",
         "settings": {"vnext": [{"address": "198.51.100.7", "port": 443,
                                  "users": [{"id": "5f1c-user-secret"}]}]},
         "streamSettings": {"network": "tcp", "sockopt": {"tcpNoDelay": true}}},
        {"tag": "fragment", "protocol": "freedom", "settings": {}},
        {"tag": "outDns", "protocol": "dns"},
        "not an object"
      ],
      "routing": {"domainStrategy": "AsIs", "rules": [
        {"type": "field", "inboundTag": ["tun"], "domain": ["geosite:private"], "outboundTag": "direct"},
        {"type": "field", "inboundTag": ["tun"], "outboundTag": "proxy"},
        {"type": "field", "inboundTag": ["api"], "outboundTag": "api"}
      ]}
    })");
}

// The pointer leads into config and holds only until its outbounds change; null means that no
// entry has the tag. value() throws on an entry that is not an object, so a search that runs past
// the bare string of tunConfig() works only after the writer has dropped it.
const Json* outbound(const XrayConfig& config, const char* tag) {
    for (const auto& o : config["outbounds"])
        if (o.value("tag", "") == tag) return &o;
    return nullptr;
}

TEST(AppRoutingRules, BothModesWriteTheirOutboundsAheadOfKeptRules) {
    for (Mode mode : {Mode::bypassSelected, Mode::vpnOnlySelected}) {
        XrayConfig config = tunConfig();
        AppRoutingConfigWriter::applyAppRoutingRules(
            config, appsPolicy(mode, {R"(C:\A\x.exe)", "c:/a/X.EXE"}), " Ethernet ");
        const Json& rules = config["routing"]["rules"];
        const bool vpnOnly = mode == Mode::vpnOnlySelected;
        // Three rules become four: one goes and two tagged ones come in. The new ones have to lead
        // because the core takes the first rule that matches.
        ASSERT_EQ(rules.size(), 4u);
        EXPECT_EQ(rules[0]["ruleTag"], "zavro-windows-app-routing-selected");
        // The two paths differ only in slashes and case, so they count as one app and the first
        // spelling stands. It is written with both kinds of slash and as the bare file name.
        EXPECT_EQ(rules[0]["process"], Json::parse(R"(["C:/A/x.exe", "C:\\A\\x.exe", "x.exe"])"));
        EXPECT_EQ(rules[0]["outboundTag"], vpnOnly ? "proxy" : "direct");
        EXPECT_EQ(rules[1]["ruleTag"], "zavro-windows-app-routing-catch-all");
        EXPECT_EQ(rules[1]["outboundTag"], vpnOnly ? "direct" : "proxy");
        // The domain tun rule and the api rule stay, the plain tun rule is replaced.
        EXPECT_EQ(rules[2]["domain"][0], "geosite:private");
        EXPECT_EQ(rules[3]["inboundTag"][0], "api");
        // This overrides the AsIs of the input. With IPIfNonMatch a domain that no rule matches is
        // resolved and tried again against the ip rules.
        EXPECT_EQ(config["routing"]["domainStrategy"], "IPIfNonMatch");
    }
}

TEST(AppRoutingRules, SecondRunGivesTheSameConfiguration) {
    XrayConfig config = tunConfig();
    const auto policy = appsPolicy(Mode::bypassSelected, {R"(C:\Games\game.exe)"});
    AppRoutingConfigWriter::applyAppRoutingRules(config, policy, "Wi-Fi");
    const XrayConfig once = config;
    // This run meets its own tagged rules, the direct outbound it added and the interface names,
    // and must replace or keep them instead of adding more.
    AppRoutingConfigWriter::applyAppRoutingRules(config, policy, "Wi-Fi");
    EXPECT_EQ(config, once);
}

TEST(AppRoutingRules, DirectOutboundAddedAndOutboundsBound) {
    XrayConfig config = tunConfig();
    AppRoutingConfigWriter::applyAppRoutingRules(
        config, appsPolicy(Mode::bypassSelected, {R"(C:\A\x.exe)"}), "Ethernet 2");
    const Json* direct = outbound(config, "direct");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ((*direct)["protocol"], "freedom");
    EXPECT_EQ((*direct)["streamSettings"]["sockopt"]["interface"], "Ethernet 2");
    const Json& proxySockopt = (*outbound(config, "proxy"))["streamSettings"]["sockopt"];
    // The interface joins the options already in sockopt, while outDns below has no streamSettings
    // and gets the whole path created.
    EXPECT_EQ(proxySockopt, Json::parse(R"({"tcpNoDelay": true, "interface": "Ethernet 2"})"));
    EXPECT_EQ((*outbound(config, "outDns"))["streamSettings"]["sockopt"]["interface"],
              "Ethernet 2");
    EXPECT_FALSE(outbound(config, "fragment")->contains("streamSettings"));
    // Four entries came in, one was dropped and the new direct outbound was added, which makes
    // four again.
    EXPECT_EQ(config["outbounds"].size(), 4u) << "the non-object entry is dropped";
}

TEST(AppRoutingRules, DisabledPoliciesLeaveTheConfigurationAndEnabledOnesNeedAnInterface) {
    XrayConfig config = tunConfig();
    // An empty app list counts as disabled even in this mode; taken literally it would leave only
    // a catch-all that sends the traffic direct. A disabled policy returns before the interface
    // name matters, so an empty one is accepted.
    AppRoutingConfigWriter::applyAppRoutingRules(config, appsPolicy(Mode::vpnOnlySelected, {}), "");
    AppRoutingConfigWriter::applyAppRoutingRules(config,
                                                 appsPolicy(Mode::disabled, {R"(C:\A\x.exe)"}), "");
    EXPECT_EQ(config, tunConfig());
    // A blank name is refused before anything is written, so a caller that catches the error still
    // holds its configuration unchanged.
    EXPECT_THROW(AppRoutingConfigWriter::applyAppRoutingRules(
                     config, appsPolicy(Mode::bypassSelected, {R"(C:\A\x.exe)"}), "  "),
                 RoutingStateError);
    EXPECT_EQ(config, tunConfig());
}

TEST(WarmFingerprints, ProxyFingerprintIgnoresTheInterfaceBindingOnly) {
    XrayConfig plain = tunConfig();
    XrayConfig bound = tunConfig();
    AppRoutingConfigWriter::bindOutboundsToInterface(bound, "Ethernet");
    ASSERT_NE(plain, bound);
    // The text is built from protocol, settings and streamSettings, in that order and without the
    // tag. Only the interface key is taken out of sockopt, so tcpNoDelay still counts as a
    // difference between proxies.
    EXPECT_EQ(proxyFingerprint(plain), proxyFingerprint(bound));
    EXPECT_EQ(*proxyFingerprint(plain),
              R"({"protocol":"vless","settings":{"vnext":[{"address":"198.51.100.7","port":443,)"
              R"("users":[{"id":"5f1c-user-secret"}]}]},"streamSettings":{"network":"tcp",)"
              R"("sockopt":{"tcpNoDelay":true}}})");

    XrayConfig otherServer = tunConfig();
    otherServer["outbounds"][0]["settings"]["vnext"][0]["address"] = "198.51.100.8";
    EXPECT_NE(proxyFingerprint(plain), proxyFingerprint(otherServer));

    // Only the interface in sockopt: sockopt goes, streamSettings absent stays null.
    XrayConfig onlyInterface = Json::parse(
        R"({"outbounds": [{"protocol": "trojan", "settings": {"servers": [{"address": "a"}]},
            "streamSettings": {"sockopt": {"interface": "eth0"}}}]})");
    EXPECT_EQ(
        *proxyFingerprint(onlyInterface),
        R"({"protocol":"trojan","settings":{"servers":[{"address":"a"}]},"streamSettings":{}})");
    EXPECT_EQ(
        *proxyFingerprint(Json::parse(R"({"outbounds": [{"tag": "proxy", "settings": {}}]})")),
        R"({"protocol":null,"settings":{},"streamSettings":null})");
    // Without a usable proxy outbound the result is empty, not a text made of nulls.
    EXPECT_FALSE(proxyFingerprint(Json::parse(R"({"outbounds": [{"tag": "direct",
        "settings": {"vnext": []}}]})")));
}

TEST(WarmFingerprints, BypassPayloadSortsAndCleansRules) {
    // Sorting and cleaning make equal selections give equal text: ru, cn becomes cn, ru, and the
    // blank domain disappears.
    EXPECT_EQ(
        bypassPayloadJson({"ru", "cn"}, {" Example.COM", "", "a.org"}, {"10.0.0.0/8 "}),
        R"({"countries":["cn","ru"],"domains":["a.org","example.com"],"ipRules":["10.0.0.0/8"]})");
    EXPECT_EQ(bypassPayloadJson({}, {" Example.COM"}, {}),
              bypassPayloadJson({}, {"example.com"}, {}));
    EXPECT_EQ(fingerprintDigest(std::nullopt), std::nullopt);
    EXPECT_EQ(fingerprintDigest(QString("abc"))->size(), 12);
}

TEST(CountryLists, SizesOrderAndTheSharedEntry) {
    const QStringList ru = countryBypassCidrs({"ru"});
    const QStringList ir = countryBypassCidrs({"ir"});
    const QStringList cn = countryBypassCidrs({"cn"});
    ASSERT_EQ(ru.size(), 173);
    ASSERT_EQ(ir.size(), 70);
    ASSERT_EQ(cn.size(), 49);
    EXPECT_EQ(ru.first(), "2.56.0.0/14");
    EXPECT_EQ(ru.last(), "217.197.0.0/16");
    EXPECT_TRUE(ru.contains("62.16.0.0/11")) << "sent as written, not normalised";
    EXPECT_EQ(ir.first(), "2.144.0.0/13");
    EXPECT_EQ(cn.last(), "223.0.0.0/11");
    EXPECT_TRUE(ru.contains("213.108.0.0/14") && ir.contains("213.108.0.0/14"));
    // The result follows the table, ru before cn, whatever the order of the argument, and the
    // unknown de is skipped. Codes match in lower case only, so input has to pass through
    // normalizeBypassCountries first.
    EXPECT_EQ(countryBypassCidrs({"cn", "de", "ru"}), ru + cn);
    EXPECT_TRUE(countryBypassCidrs({"de", "RU"}).isEmpty());
}

TEST(BypassServices, SelectionRangesAndMerging) {
    // Ids are trimmed and lowercased before the lookup, repeats collapse, and tg is dropped as
    // unknown.
    EXPECT_EQ(BypassService::selectedKnownIds({" Telegram ", "telegram", "tg", "YANDEX"}),
              (QStringList{"telegram", "yandex"}));
    EXPECT_EQ(BypassService::ipRangesFor({"yandex", "telegram"}).size(), 8);
    EXPECT_TRUE(BypassService::ipRangesFor({"ai", "banking", "instagram"}).isEmpty());
    EXPECT_EQ(BypassService::domainsFor({"telegram"}).size(), 7);
    const QStringList both = BypassService::domainsFor({"yandex", "telegram"});
    EXPECT_EQ(both.mid(0, 7), BypassService::domainsFor({"telegram"})) << "table order";
    for (const QString& domain : both) EXPECT_TRUE(AppRoutingPolicy::isValidDomainRule(domain));

    // Merging trims entries, drops blanks and keeps the first of equal ones in order. It does not
    // change case: A.b stays as written.
    EXPECT_EQ(mergeRuleLists({" 91.108.4.0/22", "", "10.0.0.0/8"}, {"91.108.4.0/22", "A.b"}),
              (QStringList{"91.108.4.0/22", "10.0.0.0/8", "A.b"}));
}

TEST(BypassCountries, NormalisedLikeThePolicy) {
    // Only ru and ir are left, in order of first appearance: the blank, the repeated ru and the
    // three-letter rus are dropped.
    EXPECT_EQ(normalizeBypassCountries({" RU ", "", "ru", "rus", "Ir"}), (QStringList{"ru", "ir"}));
}

}  // namespace
}  // namespace zavro
