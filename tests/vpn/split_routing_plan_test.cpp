/*
 * Checks which address ranges the Windows controller routes around the tunnel, and the decisions
 * that hang on them. A plan is built from the configuration's servers, the control-plane hosts,
 * stored countries and IP rules; building it also leaves the server prefixes and a bypass
 * fingerprint on the controller, which the tests read back. The fingerprint later helps to decide
 * whether a warm xray can be reused. Name lookups come from a table and runner calls go to a fake
 * channel, so order, repeats and log lines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <map>

#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/core/windows_path.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/bypass_lists.h"
#include "app/vpn/vpn_errors.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/core/prefs_fixture.h"
#include "tests/support/fake_method_channel.h"

namespace zavro {
namespace {

using testing::awaitTask;

// Builds a configuration with just the two parts these tests vary: outbounds, which supply server
// addresses, and routing rules, which may name a country.
XrayConfig serverConfig(const Json& outbounds, const Json& rules = Json::array()) {
    return Json{{"outbounds", outbounds}, {"routing", {{"rules", rules}}}};
}

// The server address sits at settings.vnext[0].address, where the planner has to find it. The user
// id matters for the warm reuse test, which needs two configurations that differ in nothing else.
Json vlessOutbound(const char* tag, const char* address, const char* user = "user-1") {
    return Json{{"tag", tag},
                {"protocol", "vless"},
                {"settings",
                 {{"vnext", Json::array({{{"address", address},
                                          {"port", 443},
                                          {"users", Json::array({{{"id", user}}})}}})}}}};
}

// The controller over a recording fake channel, its lookups answered from a table.
class SplitRoutingTest : public testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        VpnConnectSettings connect;
        // The first field lists the control-plane names to resolve. The second is an address that
        // enters the plan without a lookup, ahead of the resolved ones. The third is the host
        // whose addresses are checked for coverage when Russia is bypassed.
        connect.splitRouting = SplitRoutingHosts{
            {"api.zavro.test", "zavro.test", "web.zavro.test", "cdn.zavro.test", "zavro-two.test",
             "api.zavro-two.test", "web.zavro-two.test", "cdn.zavro-two.test"},
            "127.0.9.9",
            "ref.ru.test"};
        connect.lookupIpv4 = [this](QString host) -> QCoro::Task<QStringList> {
            // Recorded before the answer is known, so failed lookups also show up in the expected
            // order.
            lookups << host;
            // Tests for the key first because operator[] on a map would insert an empty entry,
            // turning a failing host into one that resolves to nothing. The exception is kept in
            // the task and reaches the controller when it awaits the lookup.
            if (!answers.count(host)) throw std::runtime_error("no such host");
            co_return QStringList(answers[host]);
        };
        controller.setConnectRoad(connect);
    }

    // Building a plan also refreshes controller.serverPrefixes and
    // controller.currentBypassFingerprint. A test that wants to compare an earlier value has to
    // copy it before calling this again.
    QStringList plan(const XrayConfig& config) {
        return awaitTask(controller.buildSplitRoutingPlan(config));
    }
    // Writes all four lists each time, so a list left out of the call is cleared and a table case
    // does not inherit rules from the previous one.
    static void store(QStringList countries, QStringList ips = {}, QStringList domains = {},
                      QStringList services = {}) {
        auto& s = SettingsStore::instance();
        awaitTask(s.saveBypassCountries(countries));
        awaitTask(s.saveBypassIpRules(ips));
        awaitTask(s.saveBypassDomains(domains));
        awaitTask(s.saveBypassServiceIds(services));
    }

    // The entries cover the awkward cases: cdn.zavro.test shares its address with a VPN server,
    // api.zavro-two.test also returns an IPv6 address, web.zavro-two.test resolves to nothing, and
    // api.zavro.test is absent so that its lookup throws. Of the two addresses for ref.ru.test,
    // one lies in the Russian ranges and one does not.
    std::map<QString, QStringList> answers{
        {"vpn.example.test", {"127.0.3.1"}},
        {"zavro.test", {"127.0.1.1", "127.0.1.2"}},
        {"web.zavro.test", {"127.0.1.3"}},
        {"cdn.zavro.test", {"127.0.3.1"}},
        {"zavro-two.test", {"127.0.2.1"}},
        {"api.zavro-two.test", {"::1", "127.0.2.2"}},
        {"web.zavro-two.test", {}},
        {"cdn.zavro-two.test", {"127.0.2.3"}},
        {"ref.ru.test", {"5.8.1.1", "127.0.0.1"}},
    };
    QStringList lookups;
    ManualClock clock;
    testing::FakeMethodChannel channel;
    // Declared last because its initializer uses the channel and the clock, which have to exist by
    // then.
    WindowsVpnController controller{channel, clock, clock};
};

TEST_F(SplitRoutingTest, ServerAndControlPlanePrefixesInOrderWithoutRepeats) {
    store({});
    LogCapture log;
    const XrayConfig config =
        serverConfig(Json::array({vlessOutbound("proxy", "203.0.113.5"),
                                  vlessOutbound("backup", "vpn.example.test"),
                                  vlessOutbound("third", "vpn.example.test"),
                                  {{"tag", "direct"}, {"protocol", "freedom"}}}));
    const QStringList result = plan(config);
    // The literal is not looked up; the repeated name is looked up twice but listed once; the
    // failing API host stops no other; the address shared with a server stays in the server
    // part.
    EXPECT_EQ(lookups,
              (QStringList{"vpn.example.test", "vpn.example.test", "api.zavro.test", "zavro.test",
                           "web.zavro.test", "cdn.zavro.test", "zavro-two.test",
                           "api.zavro-two.test", "web.zavro-two.test", "cdn.zavro-two.test"}));
    // Servers come first, then the fixed address, then the resolved hosts in list order. The IPv6
    // answer ::1 is dropped and the empty answer adds nothing.
    EXPECT_EQ(result, (QStringList{"203.0.113.5/32", "127.0.3.1/32", "127.0.9.9/32", "127.0.1.1/32",
                                   "127.0.1.2/32", "127.0.1.3/32", "127.0.2.1/32", "127.0.2.2/32",
                                   "127.0.2.3/32"}));
    // With no country or IP rule stored, the server and control-plane prefixes are the whole plan.
    EXPECT_EQ(controller.serverPrefixes, result);
    EXPECT_TRUE(log.contains("⚠️ Could not resolve api.zavro.test for bypass routing: "));
    EXPECT_TRUE(log.contains("🔍 Resolved zavro.test → 127.0.1.1/32, 127.0.1.2/32 (bypass routes)"));
    EXPECT_FALSE(log.contains("Resolved 203.0.113.5"));
    // The two parts are counted before they are merged: 2 + 8 = 10, and the address shared by a
    // server and cdn.zavro.test is listed once, which gives 9.
    EXPECT_TRUE(
        log.contains("🌐 Windows split routing plan: countries=, serverBypass=2, "
                     "controlPlaneBypass=8, countryCidrs=0, total=9"));
}

TEST_F(SplitRoutingTest, CountriesFromTheStoreAndTheConfigurationsGeoipRule) {
    const Json outbounds = Json::array({vlessOutbound("proxy", "203.0.113.5")});
    const XrayConfig plain = serverConfig(outbounds);
    const XrayConfig geoipCn = serverConfig(
        outbounds,
        Json::array({{{"type", "field"}, {"ip", {"geoip:cn"}}, {"outboundTag", "direct"}}}));
    struct Case {
        const XrayConfig& config;
        QStringList stored;
        QStringList ipRules;
        int added;  // prefixes beyond the server and control-plane ones
        // The "countryCidrs" figure in these lines is taken before repeats are removed and also
        // counts the user's own IP rules. For ru and ir it is 173 + 70 = 243; with 9 server and
        // control-plane prefixes and one range common to both countries, the total is 9 + 243 - 1
        // = 251. In the last case the IPv6 range and the "geoip:ir" entry are dropped, leaving one
        // rule.
        QString logged;
    } cases[] = {
        {geoipCn,
         {},
         {},
         49,
         "countries=cn, serverBypass=1, controlPlaneBypass=8, countryCidrs=49, "},
        {plain, {"de", "ru"}, {}, 173, "countries=de, ru, serverBypass"},
        {plain, {"ru", "ir"}, {}, 173 + 70 - 1, "countryCidrs=243, total=251"},
        {plain, {}, {"10.0.0.0/8", "geoip:ir", "2001:db8::/32"}, 1, "countryCidrs=1, "},
    };
    for (const Case& c : cases) {
        store(c.stored, c.ipRules);
        LogCapture log;
        const QStringList result = plan(c.config);
        // plan() has just refreshed serverPrefixes, so the difference is what countries and IP
        // rules added for this case.
        EXPECT_EQ(result.size() - controller.serverPrefixes.size(), c.added)
            << c.stored.join(",").toStdString();
        // This range is the one that would appear twice if the country lists were joined without
        // removing repeats.
        EXPECT_LE(result.count("213.108.0.0/14"), 1);
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join("\n").toStdString();
    }
}

TEST_F(SplitRoutingTest, StoredCountriesAreNormalisedForPlanFingerprintAndCoverage) {
    const XrayConfig config = serverConfig(Json::array({vlessOutbound("proxy", "203.0.113.5")}));
    store({"ru"});
    const QStringList clean = plan(config);
    // Copied now, because the second plan below overwrites the controller's field.
    const QString cleanFingerprint = controller.currentBypassFingerprint;

    // The settings file holds " RU " beside an empty part.
    prefs();
    // Writes the file directly, so that the untidy text reaches the reading side without passing
    // through the save call. Split at the comma it gives " RU " and an empty part; the expected
    // result is the single code "ru".
    writeFile(R"({"bypass_countries": " RU ,"})");
    reload();
    LogCapture log;
    EXPECT_EQ(plan(config), clean);
    EXPECT_EQ(controller.currentBypassFingerprint, cleanFingerprint);
    EXPECT_EQ(awaitTask(controller.computeBypassFingerprint()),
              R"({"countries":["ru"],"domains":[],"ipRules":[]})");
    EXPECT_TRUE(
        log.contains("🌐 RU split coverage check: ref.ru.test=5.8.1.1, 127.0.0.1, "
                     "covered=false, uncovered=127.0.0.1"))
        << log.lines().join("\n").toStdString();
}

TEST_F(SplitRoutingTest, ServiceRulesMergeBehindTheUsersAndFeedTheFingerprint) {
    store({}, {"91.108.56.0/22", "bad rule", "10.1.0.0/16"}, {" Example.COM"},
          {" Telegram ", "telegram", "tg"});
    const QStringList ips = awaitTask(controller.loadBypassIpRules());
    // Two of the user's three rules are valid. The three service entries together bring 8 ranges,
    // not a set for each spelling, and one of those repeats a user rule: 2 + 8 - 1 = 9.
    ASSERT_EQ(ips.size(), 2 + 8 - 1);
    // User rules keep their order and come first, so the repeated range stays at the user's
    // position and is left out of the service part.
    EXPECT_EQ(ips.mid(0, 3), (QStringList{"91.108.56.0/22", "10.1.0.0/16", "91.108.4.0/22"}));
    EXPECT_EQ(ips.count("91.108.56.0/22"), 1);
    const QStringList domains = awaitTask(controller.loadBypassDomains());
    // The domain is trimmed but keeps its letter case.
    EXPECT_EQ(domains.first(), "Example.COM");
    EXPECT_EQ(domains.size(), 1 + BypassService::domainsFor({"telegram"}).size());

    // Domain rules reach the fingerprint, not the plan.
    const XrayConfig config = serverConfig(Json::array({vlessOutbound("proxy", "203.0.113.5")}));
    const QStringList before = plan(config);
    const QString fingerprint = controller.currentBypassFingerprint;
    awaitTask(SettingsStore::instance().saveBypassDomains({"other.test"}));
    EXPECT_EQ(plan(config), before);
    // The plan is unchanged, yet the fingerprint must differ: domain rules add no routes, and
    // without this a change to them would go unnoticed when fingerprints are compared.
    EXPECT_NE(controller.currentBypassFingerprint, fingerprint);
}

TEST_F(SplitRoutingTest, ActiveInterfaceByMetricSkippingOwnAdapters) {
    // Ethernet wins with metric 25. The lowest metrics belong to the program's own adapter and to
    // a route that is not the default one, so neither counts. Ethernet 2 is read after trimming
    // but has 35, and Wi-Fi without a metric loses to routes that have one.
    channel.answerValue(
        "getRouteSnapshot",
        Json::array({
            {{"destination", "0.0.0.0/0"}, {"interface", "Zavro VPN 0042"}, {"metric", 1}},
            {{"destination", "0.0.0.0/0"}, {"interface", "Wi-Fi"}},
            {{"destination", "10.0.0.0/8"}, {"interface", "Corp"}, {"metric", 0}},
            {{"destination", " 0.0.0.0/0 "}, {"interface", " Ethernet 2 "}, {"metric", 35}},
            {{"destination", "0.0.0.0/0"}, {"interface", "Ethernet"}, {"metric", 25}},
        }));
    EXPECT_EQ(awaitTask(controller.activeInterfaceForAppRouting()), "Ethernet");

    // Assigning a fresh fake in place drops the old script while the controller goes on using the
    // same channel object.
    channel = testing::FakeMethodChannel();
    // A route without a metric is still usable when the one other default route belongs to the
    // program's own adapter.
    channel.answerValue(
        "getRouteSnapshot",
        Json::array({
            {{"destination", "0.0.0.0/0"}, {"interface", "Wi-Fi"}},
            {{"destination", "0.0.0.0/0"}, {"interface", "zavro_vpn-tun"}, {"metric", 1}},
        }));
    EXPECT_EQ(awaitTask(controller.activeInterfaceForAppRouting()), "Wi-Fi");

    channel = testing::FakeMethodChannel();
    channel.answerValue("getRouteSnapshot", Json::array());
    // With no default route there is no interface to name, so the call throws and does not return
    // an empty string.
    EXPECT_THROW(awaitTask(controller.activeInterfaceForAppRouting()), VpnStateError);
}

TEST_F(SplitRoutingTest, WarmReuseAndItsMismatchLine) {
    const XrayConfig config =
        serverConfig(Json::array({vlessOutbound("proxy", "203.0.113.5", "5f1c0de0-secret-user")}));
    {
        LogCapture log;
        // Before anything is warm the answer is no, without a mismatch line, since there is
        // nothing to compare against.
        EXPECT_FALSE(controller.canReuseWarmXray(config, "apps"));
        EXPECT_TRUE(log.lines().isEmpty());
    }
    // Reuse needs all three to match: the configuration, the bypass fingerprint and the app
    // routing fingerprint.
    controller.warmConfig = config;
    controller.warmBypassFingerprint = QString("bypass-1");
    controller.warmAppRoutingFingerprint = QString("apps");
    controller.currentBypassFingerprint = "bypass-1";
    EXPECT_TRUE(controller.canReuseWarmXray(config, "apps"));

    XrayConfig other = serverConfig(
        Json::array({vlessOutbound("proxy", "203.0.113.5", "77aa-other-secret-user")}));
    LogCapture log;
    EXPECT_FALSE(controller.canReuseWarmXray(other, "apps"));
    // The third argument replaces the controller's current bypass fingerprint as the next value,
    // so the same configuration is refused because bypass-1 and bypass-2 differ.
    EXPECT_FALSE(controller.canReuseWarmXray(config, "apps", QString("bypass-2")));
    const QString lines = log.lines().join("\n");
    EXPECT_TRUE(
        lines.contains(", currentBypass=bypass-1, nextBypass=bypass-2, "
                       "currentAppRouting=apps, nextAppRouting=apps)"));
    // Both user ids contain this text, so one check covers both configurations. The log identifies
    // them by 12 hex digits instead.
    EXPECT_FALSE(lines.contains("secret-user")) << lines.toStdString();
    EXPECT_TRUE(
        QRegularExpression(R"(current=[0-9a-f]{12}, next=[0-9a-f]{12},)").match(lines).hasMatch());
}

TEST_F(SplitRoutingTest, HelperAppPolicyAndItsFailures) {
    // A policy without apps removes the helper's policy.
    AppRoutingPolicy empty;
    empty.mode = AppBypassMode::vpnOnlySelected;
    channel.answerValue("removeAppBypassPolicy", true);
    awaitTask(controller.applyAppRoutingPolicy(empty));
    EXPECT_EQ(channel.callCount("removeAppBypassPolicy"), 1);
    EXPECT_EQ(channel.callCount("applyAppBypassPolicy"), 0);

    // The helper gets only executables that are there.
    const QString exe = dir.filePath("App.exe");
    // Opening for writing creates the empty file, and the temporary object closes it at the end of
    // the statement. Existence is what counts here, not content.
    QFile(exe).open(QIODevice::WriteOnly);
    AppRoutingPolicy policy;
    policy.mode = AppBypassMode::bypassSelected;
    policy.apps = {toWindowsPath(exe)};
    struct Case {
        ChannelAnswer answer;
        // Null means the call must succeed; otherwise this is a part of the message expected in
        // the exception.
        const char* error;
    } cases[] = {
        {ChannelAnswer::success(Json{{"ok", true}}), nullptr},
        {ChannelAnswer::success(Json{{"detail", "direct-routing-not-enabled: old helper"}}),
         "Системный компонент Windows устарел"},
        {ChannelAnswer::failure("1062", "pipe unavailable"), "Не удалось применить правила VPN"},
    };
    for (const Case& c : cases) {
        // A fresh channel for each case keeps earlier answers and recorded calls out of it.
        channel = testing::FakeMethodChannel();
        channel.answer("applyAppBypassPolicy", c.answer);
        LogCapture log;
        std::string thrown;
        try {
            awaitTask(controller.applyAppRoutingPolicy(policy));
        } catch (const VpnStateError& e) {
            thrown = e.what();
        }
        if (!c.error) {
            EXPECT_EQ(thrown, "");
            EXPECT_TRUE(log.contains("✅ Windows app routing policy applied: "));
        } else {
            EXPECT_NE(thrown.find(c.error), std::string::npos) << thrown;
            EXPECT_TRUE(log.contains("⚠️ Failed to apply Windows app routing policy: "));
        }
    }
    // The channel still holds the last case, so this also shows that a call which failed was sent
    // with the full policy.
    const auto sent = channel.callsOf("applyAppBypassPolicy").front().arguments;
    // The policy travels as JSON text inside the JSON arguments, so its quotes appear escaped in
    // the dump.
    EXPECT_NE(sent.dump().find(R"(\"mode\":\"bypassSelected\")"), std::string::npos) << sent.dump();
}

}  // namespace
}  // namespace zavro
