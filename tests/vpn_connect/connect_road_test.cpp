/*
 * Drives a WindowsVpnController through connect, disconnect, prewarm, failover, repair and
 * shutdown on a scripted machine. The fixture gives it a fake method channel, a manual clock, fake
 * proxy probes and a partly faked planner, so a test chooses what the helper answers and when time
 * passes. Operations are coroutines that move on as drive turns the event loop and advances the
 * clock; run uses it to wait for their end. Results are read from the order of channel calls, the
 * captured log and the controller's public state, with channel.clearCalls marking where the part
 * under test begins.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/interim_start_planning.h"
#include "app/vpn/vpn_conflict_error.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/support/fake_method_channel.h"
#include "tests/support/test_tasks.h"
#include "tests/vpn_connect/healthy_machine.h"

namespace zavro {
namespace {

using testing::capture;
using testing::Captured;
using testing::FakeMethodChannel;

// Has to stay the host prefix of routeConfig's default address: the fake plan hands it out as the
// server's route, and the conflict test expects it in the message.
const char* kServer = "203.0.113.7/32";
const QStringList kCountryCidrs{"5.0.0.0/8", "31.0.0.0/8"};

// A configuration with a local SOCKS inbound and one proxy outbound.
XrayConfig routeConfig(const char* server = "203.0.113.7") {
    // The address is filled in before parsing, so a test can ask for another server without a
    // second JSON text.
    return XrayConfig::parse(QStringLiteral(R"({
        "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 10808}],
        "outbounds": [{"tag": "proxy", "protocol": "vless",
                       "settings": {"vnext": [{"address": "%1", "port": 443,
                                               "users": [{"id": "u"}]}]}},
                      {"tag": "direct", "protocol": "freedom"}],
        "api": {"tag": "api", "services": ["StatsService"]}
    })")
                                 .arg(server)
                                 .toStdString());
}

// Alive or dead on demand; counts what it is asked.
class FakeProbes : public ProxyProbes {
public:
    using ProxyProbes::ProxyProbes;
    // Stands for the whole local proxy: the greeting, the wait and the HTTP probe all answer by
    // it, so setting it to false plays a core that has died.
    bool alive = true;
    int greetings = 0;
    // A greeting that takes this long on the test clock.
    Millis greetingTime{0};
    // A greetingTime above zero needs slowTimers to be set first; at zero the pointer is not
    // touched. The state is read after the delay, so the answer is the proxy's condition at the
    // end of the greeting.
    QCoro::Task<bool> probeSocksGreeting(int, Millis, bool) override {
        ++greetings;
        if (greetingTime.count() > 0) co_await delay(*slowTimers, greetingTime);
        co_return alive;
    }
    TimerFactory* slowTimers = nullptr;
    // Stays at 0 when a tap's read has stood for the attempt, which is how the tap test tells a
    // saved wait from one that ran.
    int waits = 0;
    QCoro::Task<bool> waitForLocalProxy(const XrayConfig&, LocalProxyWait) override {
        ++waits;
        co_return alive;
    }
    // The GET through the proxy answers while this holds and the proxy is alive.
    bool pathAnswers = true;
    int httpProbes = 0;
    QCoro::Task<bool> probeHttpThroughSocks(int, HttpProbeLimits) override {
        ++httpProbes;
        co_return alive && pathAnswers;
    }
    int warmUps = 0;
    QCoro::Task<void> warmRemotePath(const XrayConfig&, QString) override {
        ++warmUps;
        co_return;
    }
};

// Fingerprints and plans as the test sets them; the clean-up before a start as the product.
class FakePlanning : public InterimStartPlanning {
public:
    using InterimStartPlanning::InterimStartPlanning;
    // A warm core belongs to the fingerprint it was started under. Changing this between two
    // connects forces a stop and a fresh start.
    QString appFingerprint = "apps-1";
    QString bypassFingerprint = "ru";
    // Not owned, and needed before buildSplitRoutingPlan runs, which writes into the controller.
    WindowsVpnController* controller = nullptr;

    QCoro::Task<AppRoutingState> loadAppRoutingPolicy() override {
        AppRoutingState state;
        state.fingerprint = appFingerprint;
        co_return state;
    }
    QCoro::Task<QString> refreshBypassFingerprint(const XrayConfig&) override {
        co_return QString(bypassFingerprint);  // a copy: g++ 12 moves members out
    }
    QCoro::Task<void> checkAppRoutingModeSupported() override { co_return; }
    QCoro::Task<SplitRoutingPlan> buildSplitRoutingPlan(const XrayConfig&) override {
        // The full bypass list has the server first and the country prefixes after it. The server
        // is also listed apart, because an engaged kill switch drops the countries and leaves just
        // the server outside the tunnel.
        SplitRoutingPlan plan{QStringList{kServer} + kCountryCidrs, {kServer}};
        // Planning must leave the server prefixes in the controller as well as in the returned
        // plan. The failover has no new plan at hand when it applies its routes again.
        controller->serverPrefixes = plan.serverPrefixes;
        co_return plan;
    }
    QCoro::Task<QStringList> loadBypassCountries() override { co_return QStringList{"ru"}; }
    QCoro::Task<QStringList> loadBypassDomains() override { co_return QStringList{}; }
    QCoro::Task<QStringList> loadBypassIpRules() override { co_return QStringList{}; }
};

// Assembles the controller with its fakes and offers ways to drive it and to read back what it
// sent. Tests wait with run when an operation should succeed, with failureOf when its error text
// matters, and with capture plus drive when something has to happen while it is still under way.
class ConnectRoadTest : public ::testing::Test {
protected:
    ConnectRoadTest() {
        testing::writeProgramFiles(programDir.path());
        WindowsVpnSettings settings;
        settings.programDir = programDir.path();
        VpnConnectSettings connect = testing::loopbackConnectSettings(support.path());
        // httpsTime is read when the check runs, not here, so a test can slow the check down after
        // construction. The result is always success; what varies is how late it comes.
        connect.httpsCheck = [this](QString, Millis) -> QCoro::Task<bool> {
            if (httpsTime.count() > 0) co_await delay(clock, httpsTime);
            co_return true;
        };
        // Reads the member at each call, so a test can flip the preference between a session and
        // its failover or the next connect.
        connect.loadKillSwitch = [this]() -> QCoro::Task<bool> { co_return killSwitch; };
        connect.builtInConfig = [] { return routeConfig(); };
        // The one manual clock is passed for both roles, so the time that is read and the timers
        // that fire move together.
        controller = std::make_unique<WindowsVpnController>(channel, clock, clock,
                                                            WindowsVpnTimings{}, settings);
        controller->setPortBinder(binder);
        // setConnectRoad below takes ownership of both fakes. The raw pointers kept in the fixture
        // serve to steer them and are good for as long as the controller keeps them.
        probes = new FakeProbes(clock, clock, controller->timings().connect);
        planning = new FakePlanning(*controller);
        planning->controller = controller.get();
        controller->setConnectRoad(connect, std::unique_ptr<ProxyProbes>(probes),
                                   std::unique_ptr<VpnStartPlanning>(planning));
        QObject::connect(controller.get(), &WindowsVpnController::connectedStream,
                         [this](bool value) { published << value; });
        QObject::connect(controller.get(), &WindowsVpnController::unexpectedStopStream,
                         [this] { ++unexpectedStops; });
        // Comes last because the script takes the finished controller.
        scriptHealthyMachine();
    }

    // Hands out distinct ports; the probes are fakes, so any will do.
    struct CountingBinder : LocalPortBinder {
        // Incremented before use, so the first port is 20001. Distinct numbers let the port retry
        // test tell two written configurations apart.
        int next = 20000;
        QCoro::Task<int> bindFreePort(bool) override { co_return ++next; }
    };

    // Also called in the middle of a test, to bring the healthy answers back after replaceAnswer.
    void scriptHealthyMachine() { testing::scriptHealthyMachine(channel, *controller); }

    // From now on `method` answers `answer` (the healthy script is replaced).
    void replaceAnswer(const std::string& method, ChannelAnswer answer) {
        channel.answerWith(method, [answer](const ChannelValue&) { return answer; });
    }

    // Turns the loop and moves the manual clock until `done` holds.
    bool drive(const std::function<bool()>& done, Millis step = Millis{10}, int turns = 5000) {
        // Events are handled before the condition is asked and the clock moves after it, so a
        // condition that already holds costs no test time. By default the loop covers 5000 * 10 ms
        // = 50 s of test time, which bounds a wait that would otherwise hang.
        for (int i = 0; i < turns; ++i) {
            QCoreApplication::processEvents();
            if (done()) return true;
            clock.advance(step);
        }
        // The last step of the clock may have met the condition, so it is asked once more.
        return done();
    }
    // Takes the outcome by reference, because the task writes into it while the loop turns.
    template <typename T>
    void finish(const Captured<T>& out) {
        ASSERT_TRUE(drive([&] { return out.done; }));
    }
    // Plays a blocking call: the task is started, the loop turned until it ends, and its exception
    // thrown again here, so an unexpected failure fails the test.
    void run(QCoro::Task<void> task) {
        Captured<void> out;
        capture(std::move(task), out);
        finish(out);
        if (out.error) std::rethrow_exception(out.error);
    }
    // The counterpart of run for failures that are expected. An empty string means that the task
    // succeeded.
    QString failureOf(QCoro::Task<void> task) {
        Captured<void> out;
        capture(std::move(task), out);
        finish(out);
        return out.error ? describeException(out.error) : QString();
    }

    QStringList methods() const {
        QStringList list;
        for (const auto& call : channel.calls()) list << QString::fromStdString(call.method);
        return list;
    }
    // Keeps the order in which the calls were made, not the order of the wanted names, so a test
    // can compare a sequence without listing unrelated calls.
    QStringList methodsOf(std::initializer_list<const char*> wanted) const {
        QStringList list;
        for (const auto& m : methods())
            for (const char* w : wanted)
                if (m == QLatin1String(w)) list << m;
        return list;
    }
    // Gives a default value when the method was not called, so an expectation on the arguments
    // then fails on the missing content.
    ChannelValue lastArgs(const std::string& method) const {
        const auto calls = channel.callsOf(method);
        return calls.empty() ? ChannelValue() : calls.back().arguments;
    }
    static QStringList texts(const ChannelValue& list) {
        QStringList out;
        for (const auto& v : list) out << QString::fromStdString(v.get<std::string>());
        return out;
    }

    // Leaves a session that is up with its routes applied. The connected event may still be on its
    // way at that point, since it is delivered on a later turn.
    void connectAndSettle() {
        run(controller->connect(routeConfig()));
        ASSERT_TRUE(controller->connected);
        ASSERT_TRUE(controller->tunRoutesApplied);
    }
    // The watchdog's next tick finds xray dead.
    void killXray() {
        // The proxy has to be dead before the clock reaches the tick, because the tick's greeting
        // is what finds it out.
        probes->alive = false;
        clock.advance(controller->timings().watchdogPeriod);
        ASSERT_TRUE(drive([&] { return unexpectedStops > 0; }));
    }

    // Declared before the controller and so destroyed after it; the controller works with the
    // channel, the clock and the binder until its own end.
    FakeMethodChannel channel;
    ManualClock clock;
    QTemporaryDir programDir;
    QTemporaryDir support;
    CountingBinder binder;
    std::unique_ptr<WindowsVpnController> controller;
    FakeProbes* probes = nullptr;
    FakePlanning* planning = nullptr;
    // The saved preference as loadKillSwitch reports it. It differs from the controller's
    // killSwitchEngaged, which turns true when an unexpected stop leaves the blocking routes in
    // force.
    bool killSwitch = false;
    // How long the external HTTPS check takes on the test clock.
    Millis httpsTime{0};
    QList<bool> published;
    int unexpectedStops = 0;
};

// The file on disk, the arguments sent to the helper and the controller's warm configuration must
// all describe the same start. Paths go to the helper in Windows form, hence the conversion on the
// expected side.
TEST_F(ConnectRoadTest, FullStartWritesTheConfigurationAndAppliesRoutesOnce) {
    LogCapture log;
    connectAndSettle();
    const ChannelValue args = lastArgs("startHelperXray");
    EXPECT_EQ(args["datDir"], toWindowsPath(support.path()).toStdString());
    EXPECT_EQ(
        args["configPath"],
        toWindowsPath(QDir(support.path()).filePath("windows_xray_config.json")).toStdString());
    EXPECT_EQ(args["libPath"],
              toWindowsPath(QDir(programDir.path()).filePath("libXray.dll")).toStdString());
    QFile written(QDir(support.path()).filePath("windows_xray_config.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // The configuration is written compactly on one line, so equality is tested on the parsed
    // values and not on the text.
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(XrayConfig::parse(text.toStdString()), *controller->warmConfig);
    EXPECT_EQ(channel.callCount("applyTunRoutes"), 1);
    EXPECT_EQ(texts(lastArgs("applyTunRoutes")["bypassPrefixes"]),
              QStringList{kServer} + kCountryCidrs);
    // A phase that is left out of a cold start, or renamed, loses its timing line and fails here
    // under its own name.
    for (const char* phase :
         {"preflight", "config", "app-routing-policy", "adapter", "bypass-plan", "geo-files",
          "xray-start", "proxy-warm", "routes-dns", "core-readiness"})
        EXPECT_TRUE(log.contains(QStringLiteral("⏱️ Windows connect %1: +").arg(phase)))
            << phase;
    // The event is queued, so it need not have arrived when connect ends.
    EXPECT_TRUE(drive([&] { return !published.isEmpty(); }));
    EXPECT_EQ(published, QList<bool>{true});
}

// Disconnect removes the routes but leaves xray running. With the same configuration and
// fingerprints, the next connect only has to apply the routes again and neither stops nor starts
// the core.
TEST_F(ConnectRoadTest, WarmReconnectReusesXrayAndAppliesRoutesOnce) {
    connectAndSettle();
    run(controller->disconnect());
    ASSERT_TRUE(controller->xrayWarm);  // the warm proxy still answers
    EXPECT_EQ(channel.callCount("restartHelperService"), 0) << "a warm core keeps its helper";
    channel.clearCalls();
    LogCapture log;
    run(controller->connect(routeConfig()));
    EXPECT_TRUE(controller->connected);
    EXPECT_TRUE(
        log.contains("🪟 Fast reconnect: reusing warm xray config, re-applying TUN routes..."));
    EXPECT_TRUE(log.contains("✅ Fast reconnect complete in "));
    EXPECT_EQ(channel.callCount("stopHelperXray"), 0);
    EXPECT_EQ(channel.callCount("startHelperXray"), 0);
    EXPECT_EQ(channel.callCount("applyTunRoutes"), 1);
}

// A tap's reads greet the warm core and, once it answered, warm the remote path through it
// while the checks before the connect run. Each answered read of the core that is still warm
// stands for the first attempt of its fast reconnect step; otherwise the attempts run at their
// step as before.
TEST_F(ConnectRoadTest, TapReadsOfTheWarmCoreStandForTheirFirstAttempts) {
    connectAndSettle();
    run(controller->disconnect());
    ASSERT_TRUE(controller->xrayWarm);
    // Taken from the warm configuration, because a start may have replaced the port given in
    // routeConfig.
    const int port = socksInboundPort(*controller->warmConfig).value_or(0);
    const QString ready =
        QStringLiteral("✅ Windows VPN local proxy is ready: socks=127.0.0.1:%1, attempt=1")
            .arg(port);
    const QRegularExpression warmLine(
        "✅ Windows proxy remote path warm \\[fast-reconnect-config-before-routes\\]: "
        "attempt=1, elapsed=\\d+ms");
    struct Case {
        const char* name;
        bool greeted;
        bool pathAnswered;
        bool otherCore;  // the warm core's port changed after the tap
        int waits;       // greeting attempts run at the step
        int warmUps;     // warm-ups run at the step
    };
    // One rule gives the expected counts: an answered read saves one attempt at its step. Greeted
    // without an answer on the path gives 0 waits and 1 warm-up, while a port changed after the
    // tap voids both reads and gives 1 and 1.
    for (const Case& c : {Case{"answered", true, true, false, 0, 0},
                          Case{"not answered", false, true, false, 1, 1},
                          Case{"greeted, the path not answered", true, false, false, 0, 1},
                          Case{"another core since the tap", true, true, true, 1, 1}}) {
        SCOPED_TRACE(c.name);
        probes->alive = c.greeted;
        probes->pathAnswers = c.pathAnswered;
        probes->greetings = 0;
        probes->httpProbes = 0;
        probes->waits = 0;
        probes->warmUps = 0;
        // The fakes do not suspend here, so both reads run to their end inside this call and can
        // be counted without a turn of the loop.
        const auto reads = controller->startConnectCheckReads();
        EXPECT_EQ(probes->greetings, 1);
        // The GET goes only through a proxy that answered its greeting.
        EXPECT_EQ(probes->httpProbes, c.greeted ? 1 : 0);
        // The reads already have their answers, so making the proxy healthy again does not alter
        // them. It lets the connect itself succeed in each of the rows.
        probes->alive = true;
        probes->pathAnswers = true;
        if (c.otherCore) {
            // The port is edited in place in the controller's own copy, so the warm core no longer
            // matches the one that was greeted.
            for (Json& inbound : (*controller->warmConfig)["inbounds"])
                if (inbound.value("tag", "") == "socks") inbound["port"] = port + 1;
        }
        LogCapture log;
        run(controller->connect(routeConfig(), reads));
        EXPECT_TRUE(controller->connected);
        EXPECT_TRUE(controller->tunRoutesApplied);
        EXPECT_EQ(probes->waits, c.waits);
        EXPECT_EQ(probes->warmUps, c.warmUps);
        const QStringList lines = log.lines();
        const int readyAt = lines.indexOf(ready);
        const int warmAt = lines.indexOf(warmLine);
        // A saved attempt still writes its success line at the step it stands for. The fakes write
        // none, so the line is present exactly when the step ran no attempt of its own.
        EXPECT_EQ(readyAt >= 0, c.waits == 0) << lines.join(u'\n').toStdString();
        EXPECT_EQ(warmAt >= 0, c.warmUps == 0) << lines.join(u'\n').toStdString();
        const int routesAt = lines.indexOf(QRegularExpression("✅ Windows TUN routes applied.*"));
        if (readyAt >= 0) {
            // Logged at the step it stands for: after the fast reconnect began, before routes.
            EXPECT_GT(readyAt, lines.indexOf(QRegularExpression("🪟 Fast reconnect: .*")));
            EXPECT_LT(readyAt, routesAt);
        }
        if (warmAt >= 0) {
            EXPECT_GT(warmAt, readyAt);
            EXPECT_LT(warmAt, routesAt);
        }
        // Returns to a disconnected warm core, which the next row's tap needs.
        run(controller->disconnect());
        ASSERT_TRUE(controller->xrayWarm);
    }
}

// The warm core was started under apps-1, so a connect under apps-2 must not reuse it. The helper
// is restarted between the stop and the new start, which resets the libXray runtime it holds.
TEST_F(ConnectRoadTest, ChangedAppRoutingResetsWarmXrayAndStartsAfresh) {
    connectAndSettle();
    run(controller->disconnect());
    planning->appFingerprint = "apps-2";
    channel.clearCalls();
    run(controller->connect(routeConfig()));
    const QStringList seen =
        methodsOf({"stopHelperXray", "restartHelperService", "startHelperXray"});
    // The first two calls and the last are pinned; what lies between them is left open.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.mid(0, 2), (QStringList{"stopHelperXray", "restartHelperService"}));
    EXPECT_EQ(seen.last(), "startHelperXray");
    EXPECT_TRUE(controller->connected);
}

// When the proxy no longer answers at teardown, the warm flag, the configuration and the
// keep-alive timer must go together. Were they kept, the next connect would first try the fast
// road and log that the warm proxy is not reachable; instead it goes straight to a single cold
// start.
TEST_F(ConnectRoadTest, TeardownDropsWarmStateWhenTheHelperStoppedTheCore) {
    connectAndSettle();
    probes->alive = false;  // the helper's removeTunRoutes ended the core
    LogCapture log;
    run(controller->disconnect());
    EXPECT_FALSE(controller->xrayWarm);
    EXPECT_FALSE(controller->warmConfig.has_value());
    EXPECT_EQ(controller->keepAliveTimer, nullptr);
    probes->alive = true;
    channel.clearCalls();
    LogCapture second;
    run(controller->connect(routeConfig()));
    EXPECT_FALSE(second.contains("Warm Windows xray proxy is not reachable."));
    EXPECT_EQ(channel.callCount("startHelperXray"), 1);
}

// The disconnect of a session whose core the helper stopped, with the helper's restart answer
// held back: the disconnect completes, the restart stays pending.
class BackgroundRestartTest : public ConnectRoadTest {
protected:
    // Answers are let go one at a time until the restart request is the one left waiting.
    // Releasing everything at once could answer the restart too, and the pending state these tests
    // need would be gone.
    void disconnectWithHeldRestart(bool restartSucceeds = true) {
        connectAndSettle();
        replaceAnswer("restartHelperService", ChannelAnswer::success(restartSucceeds));
        probes->alive = false;  // the helper's removeTunRoutes ended the core
        channel.clearCalls();
        channel.holdAnswers(true);
        Captured<void> disconnect;
        capture(controller->disconnect(), disconnect);
        // One held answer, with the restart as the last method sent, together mean that the held
        // answer is the restart's.
        const auto restartHeld = [&] {
            return channel.heldCount() == 1 && methods().last() == "restartHelperService";
        };
        // Bounded, so a disconnect that does not finish ends in the assertion below instead of
        // hanging.
        for (int turn = 0; turn < 200 && !(disconnect.done && restartHeld()); ++turn) {
            if (!restartHeld()) channel.releaseNext();
            // A condition that holds at once turns the loop a single time and leaves the clock
            // where it is.
            drive([] { return true; });
        }
        ASSERT_TRUE(disconnect.done);
        // The disconnect has already judged the core dead, so the proxy can be healthy again for
        // the connect that follows.
        probes->alive = true;
        ASSERT_EQ(methods().last(), "restartHelperService");
        ASSERT_EQ(channel.heldCount(), 1);
    }
};

// A readiness question and a connect are both asked while the restart is pending. Neither may
// finish or send anything until its answer comes, after which both go through.
TEST_F(BackgroundRestartTest, ConnectDuringTheRestartWaitsForIt) {
    LogCapture log;
    disconnectWithHeldRestart();
    // A failed ASSERT inside the helper method returns from that method alone, so the test has to
    // stop itself.
    if (HasFatalFailure()) return;
    EXPECT_EQ(published, (QList<bool>{true, false}));
    channel.clearCalls();

    Captured<bool> ready;
    capture(controller->isHelperReady(), ready);
    Captured<void> connect;
    capture(controller->connect(routeConfig()), connect);
    // A condition that is never met simply passes time: 200 turns of 10 ms give both callers 2 s
    // in which to move too early.
    drive([] { return false; }, Millis{10}, 200);
    EXPECT_FALSE(ready.done);
    EXPECT_FALSE(connect.done);
    EXPECT_EQ(methods(), QStringList{}) << "nothing reaches a restarting helper";

    // Holding is switched off before the release, so the calls that follow from it are answered
    // straight away and not held in turn.
    channel.holdAnswers(false);
    channel.releaseAll();
    finish(connect);
    ASSERT_FALSE(connect.error) << describeException(connect.error).toStdString();
    ASSERT_TRUE(ready.done);
    EXPECT_TRUE(ready.value.value_or(false));
    EXPECT_TRUE(controller->connected);
    // The restart took place before the start, which then had nothing to restart.
    EXPECT_EQ(methodsOf({"restartHelperService", "startHelperXray"}),
              QStringList{"startHelperXray"});
    const auto restarted = log.lines().indexOf(
        QStringLiteral("✅ Windows helper service restarted; libXray runtime reset"));
    const auto starting =
        log.lines().lastIndexOf(QStringLiteral("🪟 Starting Windows VPN with LibXray..."));
    ASSERT_GE(restarted, 0);
    EXPECT_LT(restarted, starting);
}

// A background restart that fails leaves a warning in the log and does not block the next connect.
// That connect makes up for it when its first start reports an initialized runtime, giving the
// sequence start, restart, start.
TEST_F(BackgroundRestartTest, FailedRestartIsRedoneByTheNextConnect) {
    disconnectWithHeldRestart(false);
    if (HasFatalFailure()) return;
    LogCapture log;
    channel.holdAnswers(false);
    channel.releaseAll();
    ASSERT_TRUE(drive([&] { return log.contains("⚠️ Windows helper service restart failed: "); }));

    // The old helper process cannot start its core again; the start restarts it as it always did.
    replaceAnswer("restartHelperService", ChannelAnswer::success(true));
    // The answer function stays in the fixture's channel beyond this scope, so it shares ownership
    // of the counter.
    auto starts = std::make_shared<int>(0);
    channel.answerWith("startHelperXray", [starts](const ChannelValue&) {
        return ++*starts == 1
                   ? ChannelAnswer::failure("XRAY_ERROR", "libXray already initialized")
                   : ChannelAnswer::success(true);
    });
    channel.clearCalls();
    run(controller->connect(routeConfig()));
    EXPECT_TRUE(controller->connected);
    EXPECT_EQ(methodsOf({"restartHelperService", "startHelperXray"}),
              (QStringList{"startHelperXray", "restartHelperService", "startHelperXray"}));
}

// The kind of failure decides what happens before the one retry. A reserved port stops xray and
// starts it again, an initialized or unavailable helper is restarted, and an error of no known
// kind ends the connect at once even though the next answer would have been a success.
TEST_F(ConnectRoadTest, StartFailuresAreRetriedByKind) {
    struct Case {
        const char* name;
        std::vector<ChannelAnswer> answers;
        QStringList expected;  // the start-related calls after the first start
        bool connected;
    };
    const auto portError = ChannelAnswer::failure(
        "XRAY_ERROR", "Failed to start xray",
        {{"detail", "listen tcp 127.0.0.1:10808: bind: address already in use"}});
    const auto ok = ChannelAnswer::success(true);
    const Case cases[] = {
        {"reserved port, then a start",
         {portError, ok},
         {"startHelperXray", "stopHelperXray", "startHelperXray"},
         true},
        {"reserved port twice is final",
         {portError, portError},
         {"startHelperXray", "stopHelperXray", "startHelperXray"},
         false},
        {"already initialized restarts the helper",
         {ChannelAnswer::failure("XRAY_ERROR", "libXray already initialized"), ok},
         {"startHelperXray", "restartHelperService", "startHelperXray"},
         true},
        {"helper unavailable restarts the helper",
         {ChannelAnswer::failure("HELPER_UNAVAILABLE", "Windows helper is not running"), ok},
         {"startHelperXray", "restartHelperService", "startHelperXray"},
         true},
        {"another failure is final",
         {ChannelAnswer::failure("XRAY_ERROR", "bad outbound"), ok},
         {"startHelperXray"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel.clearCalls();
        auto answers =
            std::make_shared<std::deque<ChannelAnswer>>(c.answers.begin(), c.answers.end());
        channel.answerWith("startHelperXray", [answers](const ChannelValue&) {
            auto a = answers->front();
            // The last answer stays in the queue and is repeated, so a start too many shows up in
            // the call count below and not as a read from an empty queue.
            if (answers->size() > 1) answers->pop_front();
            return a;
        });
        const QString error = failureOf(controller->connect(routeConfig()));
        EXPECT_EQ(error.isEmpty(), c.connected) << error.toStdString();
        const QStringList calls =
            methodsOf({"startHelperXray", "stopHelperXray", "restartHelperService"});
        // A stop sent by the clean-up before the first start is not part of the retry, so the
        // comparison begins at that start.
        const int first = calls.indexOf("startHelperXray");
        EXPECT_EQ(calls.mid(first, c.expected.size()), c.expected);
        // The comparison above covers just the expected length; the count catches a further start
        // after it.
        EXPECT_EQ(channel.callCount("startHelperXray"), c.expected.count("startHelperXray"));
        run(controller->repairNetworkState());  // no warm xray for the next case
    }
}

// Another try on the same port would meet the same conflict, so the second configuration must
// carry a different one.
TEST_F(ConnectRoadTest, ReservedPortRetryWritesFreshPorts) {
    std::vector<std::string> written;
    int starts = 0;
    // The file is read at the moment of each start, because the retry writes to it again and the
    // first version would be lost by the end of the connect.
    channel.answerWith("startHelperXray", [&](const ChannelValue& args) {
        // The helper is given a Windows path, which has to be turned back before the file can be
        // opened where the test runs.
        QFile file(fromWindowsPath(QString::fromStdString(args["configPath"].get<std::string>())));
        file.open(QIODevice::ReadOnly);
        written.push_back(file.readAll().toStdString());
        return ++starts == 1
                   ? ChannelAnswer::failure("XRAY_ERROR", "listen udp 127.0.0.1:1: bind: x")
                   : ChannelAnswer::success(true);
    });
    run(controller->connect(routeConfig()));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(socksInboundPort(XrayConfig::parse(written[0])),
              socksInboundPort(XrayConfig::parse(written[1])));
}

// The error names the adapter, so the retry leaves the default alias and takes one made from the
// clock. The tunnel address is derived from the alias, so the address, the adapter request and the
// routes all have to follow the new name.
TEST_F(ConnectRoadTest, AdapterFailureMovesToAGeneratedAlias) {
    int starts = 0;
    channel.answerWith("startHelperXray", [&](const ChannelValue&) {
        return ++starts == 1
                   ? ChannelAnswer::failure("XRAY_ERROR", "failed to create wintun adapter")
                   : ChannelAnswer::success(true);
    });
    LogCapture log;
    run(controller->connect(routeConfig()));
    EXPECT_TRUE(QRegularExpression("^Zavro VPN \\d{4}$").match(controller->adapterAlias).hasMatch())
        << controller->adapterAlias.toStdString();
    EXPECT_EQ(controller->tunIpv4Cidr, controller->tunAddressesForAlias(controller->adapterAlias));
    EXPECT_EQ(lastArgs("ensureWintunAdapter")["alias"], controller->adapterAlias.toStdString());
    EXPECT_EQ(lastArgs("applyTunRoutes")["alias"], controller->adapterAlias.toStdString());
    EXPECT_EQ(channel.callCount("cleanupZavroTunAdapters"), 2);  // before the start, and the retry
    EXPECT_TRUE(
        log.contains("⚠️ Windows xray start failed for \"Zavro VPN\"; retrying once with \"" +
                     controller->adapterAlias + "\": "));
}

// A runner that does not know the method answers notImplemented. That is logged and the start goes
// on, so it must not be handled as a failed adapter.
TEST_F(ConnectRoadTest, RunnerWithoutEnsureWintunAdapterStillConnects) {
    replaceAnswer("ensureWintunAdapter", ChannelAnswer::notImplemented());
    LogCapture log;
    run(controller->connect(routeConfig()));
    EXPECT_TRUE(controller->connected);
    EXPECT_TRUE(
        log.contains("⚠️ Current Windows runner does not expose ensureWintunAdapter yet."));
}

// Failing routes are tried five times before the start gives up with a message for the user. The
// core had started by then, yet it is not kept as warm after such a failure.
TEST_F(ConnectRoadTest, FiveRouteFailuresFailTheStartAfterFivePauses) {
    replaceAnswer("applyTunRoutes", ChannelAnswer::failure("HELPER_ERROR", "route add failed"));
    Captured<void> out;
    capture(controller->connect(routeConfig()), out);
    // The clock moves in steps of 1 ms up to the first attempt, so its time is caught closely and
    // the 750 ms expected below (150 ms a pause on average) are measured from there.
    ASSERT_TRUE(drive([&] { return channel.callCount("applyTunRoutes") == 1; }, Millis{1}));
    const qint64 first = clock.monotonicMs();
    finish(out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(describeException(out.error), "Не удалось подготовить маршруты VPN.");
    EXPECT_EQ(channel.callCount("applyTunRoutes"), 5);
    EXPECT_GE(clock.monotonicMs() - first, 750);
    EXPECT_FALSE(controller->connected);
    EXPECT_FALSE(controller->xrayWarm);
}

// The disconnect is asked when the start has already reached its adapter step. A running start is
// not broken off: it applies its routes and ends without an error, and then the disconnect removes
// them.
TEST_F(ConnectRoadTest, DisconnectWaitsBehindARunningStart) {
    Captured<void> connect;
    capture(controller->connect(routeConfig()), connect);
    ASSERT_TRUE(drive([&] { return channel.callCount("ensureWintunAdapter") > 0; }, Millis{1}));
    Captured<void> disconnect;
    capture(controller->disconnect(), disconnect);
    finish(disconnect);
    ASSERT_TRUE(connect.done);
    EXPECT_FALSE(connect.error);
    const QStringList seen = methodsOf({"applyTunRoutes", "removeTunRoutes"});
    EXPECT_EQ(seen, (QStringList{"applyTunRoutes", "removeTunRoutes"}));
    EXPECT_FALSE(controller->connected);
}

// With the preference off, an unexpected stop takes down the routes, the core and the leftovers.
// With it on, the country routes go and the tunnel routes are applied again with just the server
// outside, all before the core is stopped, so the block is in place by then.
TEST_F(ConnectRoadTest, FailoverFollowsTheKillSwitchPreference) {
    struct Case {
        bool killSwitch;
        QStringList calls;
    };
    const Case cases[] = {
        {false,
         {"checkHelperHealth", "removeTunRoutes", "stopHelperXray", "removeAppBypassPolicy",
          "cleanupZavroNetworkState", "cleanupZavroTunAdapters"}},
        {true,
         {"checkHelperHealth", "removeCountryBypassRoutes", "applyTunRoutes", "stopHelperXray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killSwitch);
        killSwitch = c.killSwitch;
        probes->alive = true;
        unexpectedStops = 0;
        connectAndSettle();
        channel.clearCalls();
        published.clear();
        killXray();
        EXPECT_EQ(
            methodsOf({"checkHelperHealth", "removeTunRoutes", "stopHelperXray",
                       "removeAppBypassPolicy", "cleanupZavroNetworkState",
                       "cleanupZavroTunAdapters", "removeCountryBypassRoutes", "applyTunRoutes"}),
            c.calls);
        EXPECT_EQ(controller->killSwitchEngaged, c.killSwitch);
        EXPECT_EQ(controller->tunRoutesApplied, c.killSwitch);
        EXPECT_FALSE(controller->connected);
        EXPECT_TRUE(drive([&] { return !published.isEmpty(); }));
        EXPECT_EQ(published, QList<bool>{false});
        if (c.killSwitch) {
            // The removal names the country prefixes alone. The server's own route must survive,
            // or a reconnect could not reach the server past the blocking routes.
            EXPECT_EQ(texts(lastArgs("removeCountryBypassRoutes")["prefixes"]), kCountryCidrs);
            EXPECT_EQ(texts(lastArgs("applyTunRoutes")["bypassPrefixes"]), QStringList{kServer});
        }
        run(controller->disconnect());
    }
}

// Ticks come 5 s apart and the greeting takes 12 s. The tick at +5 s starts a check that lasts
// until +17 s, those at +10 s and +15 s find it still running and do nothing, and the one at +20 s
// checks again, which makes two health calls.
TEST_F(ConnectRoadTest, OverlappingTickDoesNothing) {
    connectAndSettle();
    channel.clearCalls();
    probes->greetings = 0;
    // The delayed greeting needs a timer source before its duration is raised above zero.
    probes->slowTimers = &clock;
    probes->greetingTime = Millis{12'000};  // the first tick's probe runs until +17 s
    const Millis period = controller->timings().watchdogPeriod;
    clock.advance(period);
    ASSERT_EQ(channel.callCount("checkHelperHealth"), 1);
    clock.advance(period * 2);
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 1);
    EXPECT_EQ(probes->greetings, 1);
    clock.advance(period);
    EXPECT_EQ(channel.callCount("checkHelperHealth"), 2);
    EXPECT_TRUE(controller->connected);
}

// The check takes 3 s so that the disconnect can come before its result. A result that arrives for
// a session already ended must not be reported as the state of the present one.
TEST_F(ConnectRoadTest, LateExternalReadinessWritesNothing) {
    httpsTime = Millis{3'000};
    connectAndSettle();
    LogCapture log;
    run(controller->disconnect());
    // Five seconds lie beyond the 3 s of the check, so its result is due by now and the silence is
    // not just a matter of being early.
    clock.advance(Millis{5'000});
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.contains("external readiness"));

    // The same check on a session that is still up reports.
    connectAndSettle();
    clock.advance(Millis{5'000});
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        log.contains("✅ Windows VPN external readiness OK [after-fast-reconnect-config]: "));
}

// No session ran, so removeTunRoutes is not sent, yet leftovers are cleaned all the same. The
// bypass policy is removed both before the core is stopped and again after it.
TEST_F(ConnectRoadTest, IdleDisconnectCleansInOrder) {
    run(controller->disconnect());
    EXPECT_EQ(methods(),
              (QStringList{"removeAppBypassPolicy", "stopHelperXray", "removeAppBypassPolicy",
                           "cleanupZavroNetworkState", "cleanupZavroTunAdapters"}));
}

// The network clean-up is sent before the stop and once more after it. The adapter clean-up that
// ends an idle disconnect is absent here, and in contrast to an ordinary disconnect no warm core
// is kept.
TEST_F(ConnectRoadTest, ShutdownCleansTwiceAroundTheStopAndKeepsAdapters) {
    connectAndSettle();
    channel.clearCalls();
    run(controller->shutdownForExit());
    EXPECT_EQ(methods(),
              (QStringList{"removeTunRoutes", "removeAppBypassPolicy", "removeAppBypassPolicy",
                           "cleanupZavroNetworkState", "stopHelperXray", "removeAppBypassPolicy",
                           "cleanupZavroNetworkState"}));
    EXPECT_FALSE(controller->xrayWarm);
    EXPECT_FALSE(controller->tunRoutesApplied);
}

// Neither operation has had a turn of the loop when the repair is asked, so the repair overtakes
// the connect. The connect's body is skipped, and its caller sees a normal end, not an error. A
// connect that is already running is another matter: a later request waits for it.
TEST_F(ConnectRoadTest, RepairCancelsAQueuedConnect) {
    Captured<void> connect;
    capture(controller->connect(routeConfig()), connect);
    run(controller->repairNetworkState());
    ASSERT_TRUE(connect.done);
    EXPECT_FALSE(connect.error);
    EXPECT_EQ(channel.callCount("startHelperXray"), 0);
    EXPECT_EQ(channel.callCount("cleanupZavroNetworkState"), 2);
}

// After a crash the kill switch holds the routes. A connect that then fails must leave the machine
// blocked as before: the routes are applied again under the default alias, and neither the removal
// nor the network clean-up is sent.
TEST_F(ConnectRoadTest, FailedReconnectKeepsTheEngagedKillSwitchRoutes) {
    killSwitch = true;
    connectAndSettle();
    killXray();
    ASSERT_TRUE(controller->killSwitchEngaged);
    channel.clearCalls();
    probes->alive = true;
    replaceAnswer("startHelperXray", ChannelAnswer::failure("XRAY_ERROR", "bad outbound"));
    // The fake planner returns kServer whatever the configuration says, so the bypass expected
    // below does not change with this other address.
    EXPECT_FALSE(failureOf(controller->connect(routeConfig("198.51.100.9"))).isEmpty());
    EXPECT_TRUE(controller->killSwitchEngaged);
    EXPECT_TRUE(controller->tunRoutesApplied);
    EXPECT_EQ(channel.callCount("removeTunRoutes"), 0);
    EXPECT_EQ(channel.callCount("cleanupZavroNetworkState"), 0);
    EXPECT_EQ(lastArgs("applyTunRoutes")["alias"], "Zavro VPN");
    EXPECT_EQ(texts(lastArgs("applyTunRoutes")["bypassPrefixes"]), QStringList{kServer});

    // Not the user's stop: the routes stay. The user's: they go.
    run(controller->disconnect(false));
    EXPECT_TRUE(controller->tunRoutesApplied);
    EXPECT_EQ(channel.callCount("removeTunRoutes"), 0);
    run(controller->disconnect());
    EXPECT_FALSE(controller->tunRoutesApplied);
    EXPECT_FALSE(controller->killSwitchEngaged);
    EXPECT_EQ(channel.callCount("removeTunRoutes"), 1);
}

// An engaged kill switch promises that its routes are in force. When applyTunRoutes is refused, in
// the failover or after a failed reconnect, both flags must be false so that the controller does
// not claim a block that is not there.
TEST_F(ConnectRoadTest, KillSwitchIsEngagedOnlyWithItsRoutesInForce) {
    const auto refused = ChannelAnswer::failure("HELPER_ERROR", "no such interface");
    killSwitch = true;

    // The failover cannot put the routes back.
    connectAndSettle();
    replaceAnswer("applyTunRoutes", refused);
    LogCapture failover;
    killXray();
    EXPECT_FALSE(controller->killSwitchEngaged);
    EXPECT_FALSE(controller->tunRoutesApplied);
    EXPECT_TRUE(failover.contains("🚨 Windows Kill Switch route enforcement failed: "));
    // Nothing is held, so the next start cleans up as any other.
    scriptHealthyMachine();
    probes->alive = true;
    // Clears the state of the first half, so the second one begins with an ordinary connect.
    run(controller->repairNetworkState());

    // A failed reconnect cannot keep them.
    connectAndSettle();
    killXray();
    ASSERT_TRUE(controller->killSwitchEngaged);
    replaceAnswer("startHelperXray", ChannelAnswer::failure("XRAY_ERROR", "bad outbound"));
    replaceAnswer("applyTunRoutes", refused);
    LogCapture reconnect;
    EXPECT_FALSE(failureOf(controller->connect(routeConfig())).isEmpty());
    EXPECT_FALSE(controller->killSwitchEngaged);
    EXPECT_FALSE(controller->tunRoutesApplied);
    EXPECT_TRUE(reconnect.contains("🚨 Windows Kill Switch route enforcement failed: "));
    // The message that the routes were kept must not stand beside the one that they could not be
    // applied.
    EXPECT_FALSE(reconnect.contains("🛡️ Windows Kill Switch is engaged; the failed reconnect"));
}

// The switch was engaged by the failover, but the preference is off by the time the reconnect
// fails. The present preference decides, so the routes are removed once and the machine is not
// left blocked.
TEST_F(ConnectRoadTest, FailedReconnectWithKillSwitchTurnedOffCleansUp) {
    killSwitch = true;
    connectAndSettle();
    killXray();
    killSwitch = false;
    channel.clearCalls();
    replaceAnswer("startHelperXray", ChannelAnswer::failure("XRAY_ERROR", "bad outbound"));
    EXPECT_FALSE(failureOf(controller->connect(routeConfig())).isEmpty());
    EXPECT_FALSE(controller->killSwitchEngaged);
    EXPECT_FALSE(controller->tunRoutesApplied);
    EXPECT_EQ(channel.callCount("removeTunRoutes"), 1);
}

TEST_F(ConnectRoadTest, PrewarmOfARefusedConfigurationSendsNothing) {
    XrayConfig open = routeConfig();
    open["inbounds"][0]["listen"] = "0.0.0.0";
    LogCapture log;
    run(controller->prewarm(open));
    EXPECT_TRUE(channel.calls().empty());
    EXPECT_TRUE(log.contains("⚠️ Windows xray prewarm skipped/failed: "));
    EXPECT_FALSE(QFile::exists(QDir(support.path()).filePath("windows_xray_config.json")));
}

// Prewarm brings xray up and starts its keep-alive timer without counting as connected. The
// connect that follows finds the core warm and has no start to send.
TEST_F(ConnectRoadTest, PrewarmThenConnectIsFast) {
    controller->currentBypassFingerprint =
        planning->bypassFingerprint;  // as the home screen's refresh
    run(controller->prewarm(routeConfig()));
    ASSERT_TRUE(controller->xrayWarm);
    EXPECT_FALSE(controller->connected);
    EXPECT_NE(controller->keepAliveTimer, nullptr);
    channel.clearCalls();
    run(controller->connect(routeConfig()));
    EXPECT_EQ(channel.callCount("startHelperXray"), 0);
    EXPECT_TRUE(controller->connected);
}

// The machine as another VPN leaves it: a route over our server and a split default on its
// tunnel, and its resolver; our own adapter's split defaults once a session has routes.
void scriptForeignVpn(FakeMethodChannel& channel, WindowsVpnController& controller,
                      const char* route = "203.0.113.0/24") {
    // The answer is built at each call, because our own routes belong in it once tunRoutesApplied
    // is true. The controller is held by reference and the route as a bare pointer, so both must
    // outlive the script; string literals do.
    channel.answerWith("getRouteSnapshot", [&controller, route](const ChannelValue&) {
        ChannelValue routes = ChannelValue::array(
            {{{"destination", route}, {"interface", "WireGuard Tunnel"}, {"table", "5"}},
             {{"destination", "0.0.0.0/1"}, {"interface", "WireGuard Tunnel"}}});
        if (controller.tunRoutesApplied) {
            const std::string alias = controller.adapterAlias.toStdString();
            routes.push_back({{"destination", "0.0.0.0/1"}, {"interface", alias}});
            routes.push_back({{"destination", "128.0.0.0/1"}, {"interface", alias}});
        }
        return ChannelAnswer::success(routes);
    });
    channel.answerWith("getDnsSnapshot", [&controller](const ChannelValue&) {
        ChannelValue own = ChannelValue::array();
        for (const auto& s : controller.dnsServerPair()) own.push_back(s.toStdString());
        return ChannelAnswer::success(ChannelValue::array(
            {{{"interface", "WireGuard Tunnel"}, {"servers", ChannelValue::array({"10.8.0.1"})}},
             {{"interface", controller.adapterAlias.toStdString()}, {"servers", own}}}));
    });
}

TEST_F(ConnectRoadTest, AnotherVpnRoutingTheServerRefusesTheStartBeforeAnyChange) {
    scriptForeignVpn(channel, *controller);
    LogCapture log;
    Captured<void> out;
    capture(controller->connect(routeConfig()), out);
    finish(out);
    ASSERT_TRUE(out.error);
    try {
        // Thrown again to check the type as well as the text: any other exception lands in the
        // second handler and fails the test.
        std::rethrow_exception(out.error);
    } catch (const VpnConflictError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Обнаружен активный VPN или системный маршрут, который "
                                 "конфликтует с Zavro VPN:\n\n203.0.113.0/24 via WireGuard Tunnel "
                                 "(table 5) overlaps Zavro server route 203.0.113.7/32\n\n"
                                 "Исправьте конфликтующий маршрут или отключите VPN, который им "
                                 "владеет."));
    } catch (...) {
        ADD_FAILURE() << describeException(out.error).toStdString();
    }
    // The previous session's state went; nothing of the new one was made.
    EXPECT_EQ(methods(),
              (QStringList{"stopHelperXray", "removeAppBypassPolicy", "cleanupZavroNetworkState",
                           "cleanupZavroTunAdapters", "getRouteSnapshot", "getDnsSnapshot"}));
    EXPECT_FALSE(controller->connected);
    EXPECT_TRUE(
        log.contains("🛡️ Preserving existing VPN/private routes: 0.0.0.0/1 via WireGuard "
                     "Tunnel, DNS 10.8.0.1 via WireGuard Tunnel"));
    EXPECT_TRUE(log.contains("⚠️ Blocking VPN start because another VPN route is active."));

    // A route of that VPN that leaves our server alone does not stand in the way.
    scriptForeignVpn(channel, *controller, "198.51.100.0/24");
    run(controller->connect(routeConfig()));
    EXPECT_TRUE(controller->connected);
}

// A cold core gets a stop and the whole clean-up, and a warm one is spared the stop. An engaged
// kill switch skips the clean-up as well, because its routes must stay until new ones replace
// them. The snapshots for the conflict check are read in all three cases.
TEST_F(ConnectRoadTest, PrepareStartCleansUpAsTheWarmCoreAndKillSwitchAllow) {
    struct Case {
        const char* name;
        bool warm;
        bool killSwitch;
        QStringList calls;
    };
    const Case cases[] = {
        {"cold core, no kill switch",
         false,
         false,
         {"stopHelperXray", "removeAppBypassPolicy", "cleanupZavroNetworkState",
          "cleanupZavroTunAdapters", "getRouteSnapshot", "getDnsSnapshot"}},
        {"warm core is kept",
         true,
         false,
         {"removeAppBypassPolicy", "cleanupZavroNetworkState", "cleanupZavroTunAdapters",
          "getRouteSnapshot", "getDnsSnapshot"}},
        {"engaged kill switch keeps the routes",
         true,
         true,
         {"getRouteSnapshot", "getDnsSnapshot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel.clearCalls();
        // The flags are set by hand in place of a real session, as prepareStart chooses its steps
        // from them.
        controller->xrayWarm = c.warm;
        controller->killSwitchEngaged = c.killSwitch;
        LogCapture log;
        run(controller->prepareStart(routeConfig()));
        EXPECT_EQ(methods(), c.calls);
        EXPECT_EQ(
            log.contains("🛡️ Windows Kill Switch is engaged; preserving Zavro TUN routes "
                         "until reconnect replaces them."),
            c.killSwitch);
    }
}

TEST_F(ConnectRoadTest, ConflictCheckWithoutConfigurationOnlyLogs) {
    scriptForeignVpn(channel, *controller);
    LogCapture log;
    run(controller->checkRouteConflicts());
    EXPECT_TRUE(
        log.contains("🛡️ Preserving existing VPN/private routes: 203.0.113.0/24 via "
                     "WireGuard Tunnel (table 5), 0.0.0.0/1 via WireGuard Tunnel"));
    EXPECT_FALSE(log.contains("Blocking VPN start"));
    // Snapshots that cannot be read pass too.
    replaceAnswer("getRouteSnapshot", ChannelAnswer::failure("HELPER_ERROR", "no table"));
    // The configuration is passed this time, so an unreadable table is shown to let even a real
    // start through, with a warning in the log.
    run(controller->checkRouteConflicts(routeConfig()));
    EXPECT_TRUE(log.contains("⚠️ Could not inspect Windows routes for VPN conflicts: "));
}

}  // namespace
}  // namespace zavro
