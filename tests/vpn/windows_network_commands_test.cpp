/*
 * Checks the guards that stand between the controller and calls that change Windows networking.
 * Builders validate the adapter alias, address ranges and policy text, then return an action, a
 * method name and arguments; bad input raises a format error before there is a command to send.
 * These tests run on plain values. The fixture tests at the end cover the reading side, where a
 * failed or misshapen snapshot yields an empty list instead of an error.
 */
#include "app/vpn/windows_network_commands.h"
#include "app/vpn/vpn_errors.h"
#include "vpn_controller_fixture.h"

namespace zavro {
namespace {

using testing::VpnControllerTest;
using Commands = WindowsNetworkCommands;

// The message of the format error `build` throws; empty when it throws none.
template <typename Build>
QString formatError(Build build) {
    // Catches the format error alone. Any other exception leaves this helper and fails the test,
    // so a wrong error type is not mistaken for a refusal.
    try {
        build();
    } catch (const VpnFormatError& error) {
        return error.message();
    }
    return {};
}

TEST(WindowsNetworkCommands, AllowlistAndAliasGuard) {
    // A method that merely reads is refused as well, because the list holds just the methods that
    // change state.
    EXPECT_EQ(formatError([] {
                  Commands::ensureAllowed(
                      {NetworkLifecycleAction::cleanupZavroState, "getRouteSnapshot"});
              }),
              "Windows method is not allowlisted: getRouteSnapshot");
    // All eight names pass with the same action, so the check looks at the method name and does
    // not ask whether the two belong together.
    for (const char* method :
         {"cleanupZavroNetworkState", "cleanupZavroTunAdapters", "applyTunRoutes",
          "removeTunRoutes", "applyCountryBypassRoutes", "removeCountryBypassRoutes",
          "applyAppBypassPolicy", "removeAppBypassPolicy"}) {
        EXPECT_EQ(formatError([&] {
                      Commands::ensureAllowed({NetworkLifecycleAction::applyTunRoutes, method});
                  }),
                  "")
            << method;
    }
    // A name differing only in case is another method.
    EXPECT_NE(
        formatError([] {
            Commands::ensureAllowed({NetworkLifecycleAction::applyTunRoutes, "ApplyTunRoutes"});
        }),
        "");

    // The alias is matched after trimming and without regard to case, in the spaced and the
    // underscored form, with or without a suffix.
    for (const char* alias : {"  ZAVRO VPN 0042  ", "zavro_vpn-tun", "Zavro VPN"}) {
        EXPECT_EQ(formatError([&] { Commands::requireOwnAlias(alias); }), "") << alias;
    }
    EXPECT_EQ(formatError([] { Commands::requireOwnAlias("Ethernet"); }),
              "Refusing to mutate non-Zavro interface: Ethernet");
    EXPECT_EQ(networkLifecycleActionText(NetworkLifecycleAction::removeAppBypassPolicy),
              "NetworkLifecycleAction.removeAppBypassPolicy");
}

TEST(WindowsNetworkCommands, PrefixGuards) {
    // Blank entries are dropped and the rest trimmed. One bad entry rejects the whole list, and
    // the message quotes it with its spaces as given.
    EXPECT_EQ(Commands::requireIpv4Cidrs({"", "   ", "  10.0.0.0/8 "}), QStringList{"10.0.0.0/8"});
    EXPECT_EQ(formatError([] {
                  Commands::requireIpv4Cidrs({"1.2.3.0/24", " 10.0.0.0 "});
              }),
              "Invalid IPv4 CIDR:  10.0.0.0 ");

    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3/8", true},   {"0.0.0.0/0", true},     {"255.255.255.255/32", true},
        {"256.0.0.0/8", false}, {"10.0.0.0/33", false},  {"10.0.0/8", false},
        {"10.0.0.0", false},    {"10.0.0.0/8/8", false}, {"10.0.0.0/-1", false},
        {"10.0.0.0/ 8", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(Commands::isIpv4Cidr(text), valid) << text;
}

TEST(WindowsNetworkCommands, BuiltCommandsCarryTheirArgumentsInOrder) {
    const auto apply = Commands::applyTunRoutes("Zavro VPN", {" 1.2.3.4/32", ""},
                                                "172.19.215.65/30", {"1.1.1.1", "1.0.0.1"});
    EXPECT_EQ(apply.action, NetworkLifecycleAction::applyTunRoutes);
    EXPECT_EQ(apply.method, "applyTunRoutes");
    // Comparing the dumped text also fixes the order of the keys. The IPv6 range is sent as an
    // empty string when none is given, and the blank bypass entry is gone.
    EXPECT_EQ(apply.args.dump(),
              R"({"alias":"Zavro VPN","tunIpv4Cidr":"172.19.215.65/30","tunIpv6Cidr":"",)"
              R"("bypassPrefixes":["1.2.3.4/32"],"dnsServers":["1.1.1.1","1.0.0.1"]})");

    const auto remove = Commands::removeTunRoutes("zavro_vpn-tun", {"5.6.7.0/24"});
    EXPECT_EQ(remove.args.dump(), R"({"alias":"zavro_vpn-tun","bypassPrefixes":["5.6.7.0/24"]})");
    EXPECT_EQ(Commands::removeCountryBypassRoutes({"9.9.0.0/16"}).args.dump(),
              R"({"prefixes":["9.9.0.0/16"]})");
    // The policy text is passed on unchanged, with its outer spaces; trimming serves just to
    // detect an empty policy, as in the last refusal below.
    EXPECT_EQ(Commands::applyAppBypassPolicy(R"( {"enabled":true} )").args.dump(),
              R"({"policyJson":" {\"enabled\":true} "})");
    EXPECT_EQ(Commands::removeAppBypassPolicy().args, Json::object());
    EXPECT_EQ(Commands::cleanupState().method, "cleanupZavroNetworkState");
    EXPECT_EQ(Commands::cleanupTunAdapters().method, "cleanupZavroTunAdapters");

    // A blank entry in a list is skipped, but a blank tunnel address is an error, since the routes
    // cannot be built without it.
    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"Invalid IPv4 CIDR: ",
         [] {
             Commands::applyTunRoutes("Zavro VPN", {}, "", {"1.1.1.1", "1.0.0.1"});
         }},
        {"Invalid IPv4 CIDR: 172.19.0.1",
         [] { Commands::applyTunRoutes("Zavro VPN", {}, "172.19.0.1", {}); }},
        {"Refusing to mutate non-Zavro interface: Wi-Fi",
         [] { Commands::applyTunRoutes("Wi-Fi", {}, "172.19.0.1/30", {}); }},
        {"Invalid IPv4 CIDR: 1.2.3.4", [] { Commands::removeTunRoutes("Zavro VPN", {"1.2.3.4"}); }},
        {"Windows app bypass policy is empty.", [] { Commands::applyAppBypassPolicy("  \n"); }},
    };
    for (const auto& [message, build] : refusals) EXPECT_EQ(formatError(build), message);
}

TEST_F(VpnControllerTest, SnapshotsReadListsAndFallBackToEmpty) {
    channel.answerValue("getRouteSnapshot",
                        Json::parse(R"([{"destination":"0.0.0.0/0","interface":"Ethernet",)"
                                    R"("gateway":"192.168.1.1","metric":25}])"));
    channel.answerValue("getDnsSnapshot",
                        Json::parse(R"([{"interface":"Ethernet","servers":["192.168.1.1"]}])"));
    auto routes = run(controller.getRouteSnapshot());
    // Stops the test if the call has not finished, because the value read next would not be there.
    ASSERT_TRUE(routes->done);
    ASSERT_EQ(routes->value->size(), 1u);
    EXPECT_EQ(routes->value->at(0).gateway, QString("192.168.1.1"));
    EXPECT_EQ(routes->value->at(0).metric, 25);
    auto dns = run(controller.getDnsSnapshot());
    ASSERT_EQ(dns->value->size(), 1u);
    EXPECT_EQ(dns->value->at(0).servers, QStringList{"192.168.1.1"});
    // A call without parameters sends null, not an empty object.
    EXPECT_EQ(channel.calls()[0].arguments, nullptr);

    LogCapture log;
    resetChannel();
    // An object where a list is expected counts as no routes and writes nothing to the log, unlike
    // a failed call.
    channel.answerValue("getRouteSnapshot", Json{{"destination", "0.0.0.0/0"}});
    routes = run(controller.getRouteSnapshot());
    EXPECT_TRUE(routes->value->empty());
    EXPECT_TRUE(log.records().isEmpty());

    resetChannel();
    // An error reply and a missing method are handled alike: an empty list and one warning each,
    // so a start can go on without the snapshot.
    channel.answerError("getRouteSnapshot", "SNAPSHOT_FAILED", "GetIpForwardTable2 failed", 5);
    channel.answerNotImplemented("getDnsSnapshot");
    routes = run(controller.getRouteSnapshot());
    dns = run(controller.getDnsSnapshot());
    EXPECT_TRUE(routes->value->empty());
    EXPECT_TRUE(dns->value->empty());
    // The capture also spans the misshapen answer above, so exactly two lines confirm that it
    // stayed silent.
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(
        log.lines()[0].startsWith("⚠️ Could not inspect Windows routes for VPN conflicts: "));
    EXPECT_TRUE(log.lines()[0].contains("GetIpForwardTable2 failed"));
    EXPECT_TRUE(
        log.lines()[1].startsWith("⚠️ Could not inspect Windows DNS for VPN conflicts: "));
    EXPECT_TRUE(log.lines()[1].contains("No implementation found"));
}

TEST_F(VpnControllerTest, DnsPairIsTheResolversIpv4Addresses) {
    // The fixture's settings use a default-built TunDnsServers, so this pins the default pair and
    // its order.
    EXPECT_EQ(controller.dnsServerPair(), QStringList({"1.1.1.1", "1.0.0.1"}));
}

}  // namespace
}  // namespace zavro
