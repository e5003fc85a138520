/*
 * Checks how a VPN session is taken apart: which helper calls go out and in what order, which
 * controller fields are cleared, and what is logged when a step fails. Tests write session state
 * straight into the controller, script the channel's answers, run one teardown coroutine while
 * moving the test clock, then compare the recorded calls. A warm session, whose xray keeps running
 * after a disconnect, is the main fork: it is either kept alive by heartbeats or fully reset.
 */
#include "vpn_controller_fixture.h"

#include "app/vpn/vpn_start_planning.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace zavro {
namespace {

using testing::VpnControllerTest;
using Methods = std::vector<std::string>;

// A raw literal, so the backslashes stand as they are; answerAll reports it as the service path of
// a healthy helper.
constexpr const char* kInPlace = R"(C:\ProgramData\Zavro VPN\zavro_vpn_helper.exe)";

class SessionTeardownTest : public VpnControllerTest {
protected:
    // Every teardown call succeeds; a restarted helper comes back at once.
    void answerAll(bool restartAnswer = true) {
        for (const char* method :
             {"removeTunRoutes", "removeAppBypassPolicy", "stopHelperXray",
              "cleanupZavroNetworkState", "cleanupZavroTunAdapters", "checkHelperHealth"}) {
            channel.answerValue(method, Json{{"ok", true}});
        }
        // With false only the restart is refused, while the other steps still succeed.
        channel.answerValue("restartHelperService", restartAnswer);
        // Installed, running and at this path, the helper is ready at the first poll, so the
        // expected call lists hold getHelperStatus once per restart.
        channel.answerValue(
            "getHelperStatus",
            Json{{"installed", true}, {"running", true}, {"servicePath", kInPlace}});
    }

    // Fills the warm fields that expectWarmStateCleared checks. A new warm field belongs in both,
    // or a reset that leaves it behind goes unnoticed.
    void makeWarm() {
        controller.xrayWarm = true;
        // There is no inbound here, so a test that probes the SOCKS port has to set its own
        // config.
        controller.warmConfig = Json{{"inbounds", Json::array()}};
        controller.warmLocation = ServerLocation::france;
        controller.warmBypassFingerprint = QStringLiteral("bypass");
        controller.warmAppRoutingFingerprint = QStringLiteral("apps");
        controller.bypassPrefixes = {"5.0.0.0/8"};
        controller.serverPrefixList = {"203.0.113.7/32"};
    }

    // Marks routes as applied, which route removal requires before it sends anything. The alias
    // matters too: removal refuses an interface that is not Zavro's. The applied prefixes are kept
    // apart from the configured ones in makeWarm, and a reset can clear one list and keep the
    // other.
    void applyRoutes() {
        controller.tunRoutesApplied = true;
        controller.adapterAlias = QStringLiteral("Zavro VPN");
        controller.appliedBypassPrefixes = {"5.0.0.0/8"};
        controller.serverPrefixes = {"203.0.113.7/32"};
    }

    // Runs `task`, letting test time pass through the waits of the steps.
    template <typename T>
    void finish(QCoro::Task<T> task) {
        auto outcome = run(std::move(task));
        // 600 ms outlasts the 500 ms pause after an adapter clean-up; a task that waits longer in
        // total fails the next check.
        advance(Millis(600));
        ASSERT_TRUE(outcome->done);
        ASSERT_FALSE(outcome->error) << errorText(outcome->error);
    }

    // Leaves out tunRoutesApplied and killSwitchEngaged, because a reset without clean-up keeps
    // both.
    void expectWarmStateCleared() {
        EXPECT_FALSE(controller.connected);
        EXPECT_FALSE(controller.xrayWarm);
        EXPECT_EQ(controller.warmLocation, std::nullopt);
        EXPECT_EQ(controller.warmConfig, std::nullopt);
        EXPECT_EQ(controller.warmBypassFingerprint, std::nullopt);
        EXPECT_EQ(controller.warmAppRoutingFingerprint, std::nullopt);
        EXPECT_TRUE(controller.bypassPrefixes.isEmpty());
        EXPECT_TRUE(controller.serverPrefixList.isEmpty());
        EXPECT_TRUE(controller.serverPrefixes.isEmpty());
    }
};

TEST_F(SessionTeardownTest, ResetWithoutCleanupOfAWarmSessionKeepsTheRoutes) {
    answerAll();
    makeWarm();
    applyRoutes();
    controller.killSwitchEngaged = true;
    finish(controller.resetSession(false));
    // Stopping a warm xray is followed by a helper restart and one status poll; without clean-up
    // neither the app policy nor the network state is touched.
    EXPECT_EQ(methods(), (Methods{"stopHelperXray", "restartHelperService", "getHelperStatus"}));
    EXPECT_TRUE(controller.tunRoutesApplied);
    // The applied bypass prefixes survive along with the routes, although the configured list and
    // serverPrefixes are emptied.
    EXPECT_EQ(controller.appliedBypassPrefixes, QStringList{"5.0.0.0/8"});
    EXPECT_TRUE(controller.killSwitchEngaged);
    expectWarmStateCleared();
}

TEST_F(SessionTeardownTest, ResetWithCleanupWhenIdleSendsTheStepsInOrder) {
    answerAll();
    controller.killSwitchEngaged = true;
    finish(controller.resetSession(true));
    // The policy removal appears twice: once before the stop, and once as the first step of the
    // network clean-up. No route removal is sent because no routes were applied, and an idle
    // session gets no helper restart.
    EXPECT_EQ(methods(),
              (Methods{"removeAppBypassPolicy", "stopHelperXray", "removeAppBypassPolicy",
                       "cleanupZavroNetworkState", "cleanupZavroTunAdapters"}));
    // The app policy removal sends an empty map; the clean-ups and the stop send nothing.
    for (const auto& call : channel.calls()) {
        // Json::object() and Json(nullptr) are different values, so this tells an empty map from
        // no arguments at all.
        EXPECT_EQ(call.arguments,
                  call.method == "removeAppBypassPolicy" ? Json::object() : Json(nullptr))
            << call.method;
    }
    EXPECT_FALSE(controller.killSwitchEngaged);
}

TEST_F(SessionTeardownTest, ResetGoesOnWhenTheHelperRestartFails) {
    answerAll(false);
    makeWarm();
    LogCapture log;
    finish(controller.resetSession(true));
    // The helper answered false rather than raising an error, and that too is logged as a failed
    // restart.
    EXPECT_TRUE(log.contains(
        "⚠️ Windows helper process reset after xray stop failed: Не удалось "
        "перезапустить"));
    // The adapter clean-up is the last step of the sequence, so reaching it shows that the failed
    // restart cut nothing short.
    EXPECT_EQ(channel.callCount("cleanupZavroTunAdapters"), 1);
    expectWarmStateCleared();
}

TEST_F(SessionTeardownTest, RouteRemovalClearsItsStateWhateverTheOutcome) {
    // sent says whether the call reaches the channel, and a null logged means that no line is
    // expected. The foreign alias is refused before sending: no call, a logged failure, and the
    // route state cleared all the same.
    struct Case {
        const char* name;
        const char* alias;
        bool sendFails;
        bool sent;
        const char* logged;
    } cases[] = {
        {"removed", "Zavro VPN", false, true, nullptr},
        {"send fails", "Zavro VPN", true, true,
         "⚠️ Failed to remove Windows TUN routes for \"Zavro VPN\": ChannelError(ROUTE_FAILED"},
        {"foreign alias", "Ethernet", false, false,
         "⚠️ Failed to remove Windows TUN routes for \"Ethernet\": Refusing to mutate "
         "non-Zavro "
         "interface: Ethernet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no recorded calls, so the count and calls()[0] below belong to
        // this case alone.
        resetChannel();
        if (c.sendFails) {
            channel.answerError("removeTunRoutes", "ROUTE_FAILED", "DeleteIpForwardEntry2", 87);
        } else {
            channel.answerValue("removeTunRoutes", true);
        }
        applyRoutes();
        // Has to follow applyRoutes, which sets the alias to "Zavro VPN".
        controller.adapterAlias = c.alias;
        LogCapture log;
        finish(controller.removeTunRoutes());
        EXPECT_EQ(channel.callCount("removeTunRoutes"), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(channel.calls()[0].arguments,
                      (Json{{"alias", c.alias}, {"bypassPrefixes", Json::array({"5.0.0.0/8"})}}));
        }
        EXPECT_FALSE(controller.tunRoutesApplied);
        EXPECT_TRUE(controller.appliedBypassPrefixes.isEmpty());
        EXPECT_TRUE(controller.serverPrefixes.isEmpty());
        if (c.logged) {
            // A failure logs exactly two lines, the message and its stack trace; the assertion
            // also guards the indexing below.
            ASSERT_EQ(log.lines().size(), 2);
            EXPECT_TRUE(log.lines()[0].startsWith(c.logged)) << log.lines()[0];
            EXPECT_TRUE(log.lines()[1].startsWith("📍 Stack trace: "));
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }

    // Without applied routes nothing is sent.
    resetChannel();
    // The last case left tunRoutesApplied false, and that alone makes this call return without
    // sending.
    finish(controller.removeTunRoutes());
    EXPECT_TRUE(channel.calls().empty());
}

TEST_F(SessionTeardownTest, CleanupIsSkippedWhileAStartRuns) {
    answerAll();
    applyRoutes();
    // While a connect is under way the clean-up returns before its first call, the policy removal
    // included, and leaves the route state alone.
    controller.startInProgress = true;
    LogCapture log;
    finish(controller.cleanupNetworkState());
    EXPECT_TRUE(channel.calls().empty());
    EXPECT_TRUE(controller.tunRoutesApplied);
    EXPECT_EQ(log.lines(), QStringList{"🪟 Windows cleanup skipped: connect is in progress"});
}

TEST_F(SessionTeardownTest, CleanupLogsTheAnswerOrTheFailure) {
    channel.answerValue("cleanupZavroNetworkState", Json{{"removedRoutes", 2}});
    channel.answerValue("removeAppBypassPolicy", true);
    LogCapture log;
    finish(controller.cleanupNetworkState());
    // The answer map is logged with unquoted keys, so the check looks for {removedRoutes: 2}.
    EXPECT_TRUE(
        log.contains("✅ Stale Zavro Windows routes cleaned up via native API: {removedRoutes: 2}"));

    resetChannel();
    channel.answerError("cleanupZavroNetworkState", "CLEANUP_FAILED", "busy");
    channel.answerNotImplemented("removeAppBypassPolicy");
    log.clear();
    finish(controller.cleanupNetworkState());
    // The two steps fail independently: an unimplemented policy removal does not keep the network
    // clean-up from running, and the lines follow the order of the steps.
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].startsWith("⚠️ Failed to remove Windows app routing policy: "));
    EXPECT_TRUE(log.lines()[0].contains("No implementation found"));
    EXPECT_TRUE(log.lines()[1].startsWith(
        "⚠️ Could not clean stale Zavro Windows routes via native API: "
        "ChannelError(CLEANUP_FAILED"));
}

// The helper answers its own failures inside the map: those are logged as failures too.
TEST_F(SessionTeardownTest, CleanupAnswersCarryingAnErrorCodeAreLoggedAsFailures) {
    // A non-zero value under error, errorIpv4 or errorIpv6 makes the answer a failure, even beside
    // successful work: one IPv4 route removed with errorIpv6 87 still counts as failed. A zero
    // code is success, so the mere presence of the key decides nothing.
    const struct Case {
        Json answer;
        bool failed;
    } cases[] = {
        {Json{{"helper", true}, {"response", "ERR|5"}, {"error", 5}}, true},
        {Json{{"helper", false}, {"error", 5}}, true},
        {Json{{"removedIpv4Routes", 1}, {"errorIpv4", 0}, {"errorIpv6", 87}}, true},
        {Json{{"helper", true}, {"changedCount", 2}, {"error", 0}}, false},
        {Json{{"removedIpv4Routes", 3}, {"errorIpv4", 0}, {"errorIpv6", 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        resetChannel();
        channel.answerValue("removeAppBypassPolicy", true);
        channel.answerValue("cleanupZavroNetworkState", c.answer);
        channel.answerValue("cleanupZavroTunAdapters", c.answer);
        LogCapture log;
        // Both clean-ups get the same answer, so they have to judge it by the same rule.
        finish(controller.cleanupNetworkState());
        finish(controller.cleanupTunAdapters());
        const QString shown = QString::fromStdString(xray_json::textForm(&c.answer).value_or(""));
        // One line per clean-up: the successful policy removal logs nothing of its own.
        ASSERT_EQ(log.lines().size(), 2);
        EXPECT_EQ(log.lines()[0],
                  (c.failed ? "⚠️ Could not clean stale Zavro Windows routes via native API: "
                            : "✅ Stale Zavro Windows routes cleaned up via native API: ") +
                      shown);
        EXPECT_EQ(log.lines()[1],
                  (c.failed ? "⚠️ Could not clean up orphaned WinTun adapters via native API: "
                            : "✅ Orphaned WinTun adapters cleaned up via native API: ") +
                      shown);
    }
}

TEST_F(SessionTeardownTest, AdapterCleanupWaitsAfterItsAnswerEvenAfterAFailure) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failure" : "success");
        resetChannel();
        if (fails) {
            channel.answerError("cleanupZavroTunAdapters", "ADAPTER_CLEANUP_FAILED", "SetupDi");
        } else {
            channel.answerValue("cleanupZavroTunAdapters", Json{{"removed", 1}});
        }
        LogCapture log;
        // Started with run instead of finish, which would move the clock 600 ms at once and hide
        // when the task ended.
        auto cleanup = run(controller.cleanupTunAdapters());
        // The 500 ms pause applies to both outcomes, so a failed clean-up is no quicker than a
        // successful one.
        expectDoneAfter(cleanup, Millis(500));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(
            fails ? "⚠️ Could not clean up orphaned WinTun adapters via native API: "
                  : "✅ Orphaned WinTun adapters cleaned up via native API: {removed: 1}"));
    }
}

TEST_F(SessionTeardownTest, StopFailuresAreSilent) {
    channel.answerError("stopHelperXray", "HELPER_UNAVAILABLE", "pipe");
    LogCapture log;
    // finish fails if an error escapes the task, so together with the empty log this shows the
    // failure is swallowed.
    finish(controller.stopHelperXray());
    EXPECT_TRUE(log.records().isEmpty());
}

TEST_F(SessionTeardownTest, KeepAliveOnlyForAWarmIdleSession) {
    answerAll();
    makeWarm();
    controller.connected = true;
    // A connected session gets no keep-alive, even with a warm xray: no timer is created and no
    // heartbeat sent.
    controller.startWarmKeepAlive();
    pump();
    EXPECT_EQ(controller.keepAliveTimer, nullptr);
    EXPECT_TRUE(channel.calls().empty());

    controller.connected = false;
    controller.startWarmKeepAlive();
    pump();
    // The first heartbeat goes out at once, before the clock has moved.
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 1);
    // The period is 20 s: nothing new at 19,950 ms, the second heartbeat at 20,000 ms, and two
    // more in the following 40 s, four in total.
    advance(Millis(19'950));
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 1);
    advance(Millis(50));
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 2);
    advance(Millis(40'000));
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 4);
    EXPECT_EQ(channel.calls()[0].arguments, nullptr);

    // A restart stops the heartbeat; a heartbeat without a warm xray sends nothing.
    controller.cancelKeepAlive();
    // Two periods pass, which would have brought two more heartbeats had the timer survived.
    advance(Millis(40'000));
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 4);
    controller.xrayWarm = false;
    // Called directly, without the timer, to show that the heartbeat itself checks xrayWarm.
    finish(controller.sendHelperHeartbeat());
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 4);
}

TEST_F(SessionTeardownTest, HungHeartbeatIsLoggedAfterTwoSeconds) {
    makeWarm();
    // The answer is scripted but held back until releaseAll, so the heartbeat can end only through
    // its own time limit.
    channel.holdAnswers(true);
    channel.answerValue("checkHelperHealth", true);
    LogCapture log;
    auto heartbeat = run(controller.sendHelperHeartbeat());
    expectDoneAfter(heartbeat, Millis(2'000));
    EXPECT_EQ(log.lines(),
              QStringList{"⚠️ Windows helper heartbeat failed: Timed out after 2000 ms"});
    // The late answer arrives after the heartbeat has given up, and must not add a second log
    // line.
    channel.releaseAll();
    pump();
    EXPECT_EQ(log.lines().size(), 1);
}

// The warm core's SOCKS port answers every greeting.
class AnsweringProbes : public ProxyProbes {
public:
    using ProxyProbes::ProxyProbes;
    // Completes without opening a socket, so the result depends on neither a listener nor the port
    // passed in.
    QCoro::Task<bool> probeSocksGreeting(int, Millis, bool) override { co_return true; }
};

TEST_F(SessionTeardownTest, TeardownKeepsAWarmXrayOrResetsWithCleanup) {
    controller.setConnectRoad(
        {}, std::make_unique<AnsweringProbes>(clock, clock, controller.timings().connect));
    answerAll();
    makeWarm();
    // Replaces the config from makeWarm, which has no inbound, with one that gives the greeting
    // probe a port.
    controller.warmConfig = Json{{"inbounds", {{{"tag", "socks"}, {"port", 10808}}}}};
    applyRoutes();
    controller.connected = true;
    controller.killSwitchEngaged = true;
    controller.watchdogTimer = clock.createTimer();
    // A running timer with an empty callback is enough here: the test only asks whether teardown
    // drops it.
    controller.watchdogTimer->start(Millis(5'000), true, [] {});
    LogCapture log;
    finish(controller.teardownConnection());
    // The timers change over: the watchdog of the live session goes and the keep-alive of the warm
    // one starts.
    EXPECT_EQ(controller.watchdogTimer, nullptr);
    EXPECT_NE(controller.keepAliveTimer, nullptr);
    EXPECT_FALSE(controller.connected);
    EXPECT_FALSE(controller.killSwitchEngaged);
    EXPECT_TRUE(controller.xrayWarm);
    EXPECT_FALSE(controller.tunRoutesApplied);
    // No stop or restart is sent. The health check is the first heartbeat of the new keep-alive.
    EXPECT_EQ(methods(),
              (Methods{"removeTunRoutes", "removeAppBypassPolicy", "checkHelperHealth"}));
    EXPECT_TRUE(log.contains("🪟 Windows VPN disconnected; warm xray kept alive"));

    resetChannel();
    answerAll();
    controller.cancelKeepAlive();
    // xrayWarm is still true, but without its config the core cannot be kept, so teardown takes
    // the full reset.
    controller.warmConfig.reset();
    controller.connected = true;
    log.clear();
    finish(controller.teardownConnection());
    // The first policy removal is teardown's own; the other seven calls are a reset with clean-up,
    // including the restart that a warm xray brings. Routes are absent because the first half
    // already removed them.
    EXPECT_EQ(methods(),
              (Methods{"removeAppBypassPolicy", "removeAppBypassPolicy", "stopHelperXray",
                       "restartHelperService", "getHelperStatus", "removeAppBypassPolicy",
                       "cleanupZavroNetworkState", "cleanupZavroTunAdapters"}));
    EXPECT_EQ(controller.keepAliveTimer, nullptr);
    expectWarmStateCleared();
    EXPECT_TRUE(log.contains("🪟 Windows VPN disconnected; helper xray stopped"));
}

// Detached work still waits when its controller goes (the program parks it, a test or a later
// owner may not): a background helper restart between its readiness polls and a watchdog tick
// whose SOCKS probe waits on a silent port. Both end without touching the controller or
// calling through its channel.
TEST_F(SessionTeardownTest, DetachedWorkEndsQuietlyWhenItsControllerGoes) {
    for (const char* method :
         {"removeAppBypassPolicy", "stopHelperXray", "cleanupZavroNetworkState",
          "cleanupZavroTunAdapters", "startHelperXray"})
        channel.answerValue(method, Json{{"ok", true}});
    channel.answerValue("restartHelperService", true);
    // Installed but stopped outside its place: never ready, so the restart keeps polling.
    channel.answerValue("getHelperStatus",
                        Json{{"installed", true}, {"running", false}, {"servicePath", "C:\\x"}});
    // It accepts connections at the TCP level but never replies, so a SOCKS greeting stays
    // unanswered until the probe's own time limit.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QTemporaryDir support;
    // A separate controller, so the test can destroy it midway while the fixture's channel and
    // clock live on for the leftover work and the final count.
    auto owned = std::make_unique<WindowsVpnController>(channel, clock, clock,
                                                        WindowsVpnTimings{}, testSettings());
    VpnConnectSettings road;
    road.supportFolder = support.path();
    owned->setConnectRoad(road);

    // A started core spends the helper's process: the disconnect restarts it in the background.
    finish(owned->startHelperXray(QStringLiteral("{}"), QStringLiteral("libXray.dll")));
    finish(owned->disconnect());
    // Precondition: disconnect has returned, but the restart it began must still be polling, or
    // destroying the controller would test nothing.
    ASSERT_TRUE(owned->backgroundRestartRunning());

    // Set by hand, as no connect ran and the watchdog guards a connected session.
    owned->connected = true;
    owned->startKillSwitchWatchdog(
        Json{{"inbounds", {{{"tag", "socks"}, {"port", int(silent.serverPort())}}}}});
    advance(owned->timings().watchdogPeriod);
    // The socket runs in real time, not on the test clock, hence the spin of up to 5 s. A pending
    // connection shows that the probe is under way when the controller goes.
    ASSERT_TRUE(testing::spinUntil([&] { return silent.hasPendingConnections(); }, 5'000));

    // Taken before the destruction, so a call made by the destructor itself would also break the
    // final comparison.
    const auto callsBefore = channel.calls().size();
    owned.reset();
    // The probe times out, the restart's pause ends and its limit passes.
    advance(Millis(15'000), Millis(100));
    EXPECT_EQ(channel.calls().size(), callsBefore);
}

}  // namespace
}  // namespace zavro
