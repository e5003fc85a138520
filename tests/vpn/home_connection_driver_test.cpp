/*
 * The connection driver is run against fakes, with one manual clock for its minimum display times,
 * time limits and reconnect pauses. A test picks a server, starts a task and moves the clock; the
 * fixture's own functions answer the requests for locations, route configuration and latency. The
 * preference store answers on the real event loop, so clock steps are paired with short spins of
 * that loop. The last fixture puts the driver on the Windows controller over a fake channel, to
 * show which checks run while the version gate has not answered yet.
 */
#include "app/vpn/home_connection_driver.h"

#include "app/screens/connection/windows_home_vpn_controller.h"
#include "tests/core/prefs_fixture.h"
#include "tests/support/fake_method_channel.h"
#include "tests/vpn/fake_home_screen.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::start;
using vpn_test::FakeController;
using vpn_test::FakeHomeScreen;
using vpn_test::FakeSession;

// The smallest configuration the driver can work with: one proxy outbound whose address and port
// end up in the reachability watch. The tag names the country, so a prewarm shows which
// configuration it was given.
XrayConfig routeConfig(const QString& tag, int port) {
    return Json{
        {"tag", tag.toStdString()},
        {"outbounds", Json::array({{{"tag", "proxy"},
                                    {"protocol", "vless"},
                                    {"settings",
                                     {{"vnext", Json::array({{{"address", "127.0.0.1"},
                                                              {"port", port},
                                                              {"users", Json::array()}}})}}}}})}};
}

// A location as the server sends it, with the id as text. The defaults describe a usable server;
// the two flags make it unavailable or out of traffic.
Json serverMap(int id, const char* code, bool connectable = true, bool quotaExceeded = false) {
    return Json{{"id", std::to_string(id)},
                {"name", std::string("Server ") + std::to_string(id)},
                {"code", code},
                {"mode", "STANDARD"},
                {"connectable", connectable},
                {"quota_limit_exceeded", quotaExceeded}};
}

class DriverTest : public testing::PrefsTest {
protected:
    void SetUp() override {
        // The preference fixture is set up first, as makeDriver takes the settings store.
        PrefsTest::SetUp();
        makeDriver();
    }
    // Without an argument the driver gets the fake controller. Calling it again replaces the
    // driver, and with it whatever the old one had cached.
    void makeDriver(HomeVpnControllerPort* port = nullptr) {
        HomeConnectionDependencies deps{
            .screen = screen,
            .controller = port ? *port : controller,
            .session = session,
            .settings = SettingsStore::instance(),
            .speedMonitor = monitor,
            .loadServerMaps = [this] { return loadMaps(); },
            .requestRouteConfig = [this](RouteConfigQuery q) { return configFor(q); },
            .probe = [this](QString h, int p) { return probe(h, p); },
            .timings = {},
            .timers = clock,
            .clock = clock};
        driver = std::make_unique<HomeConnectionDriver>(std::move(deps));
    }

    QCoro::Task<std::vector<Json>> loadMaps() {
        ++loads;
        co_return std::vector<Json>(maps);
    }
    QCoro::Task<XrayConfig> configFor(RouteConfigQuery query) {
        // Noted before the wait, so a request that is still under way or fails later counts as
        // asked.
        queries << query.displayName;
        // A country without an entry takes no time.
        co_await delay(clock, configTakes.value(query.displayName, 0ms));
        // Read after the wait: what counts is the error set when the answer is due, not the one
        // set when the request was made.
        if (configError) std::rethrow_exception(configError);
        // The port tells the countries apart further on. The probe turns 40001 into a latency of 1
        // and 40002 into 2.
        const int port = query.displayName == u"Germany"  ? 40001
                         : query.displayName == u"France" ? 40002
                                                          : 40009;
        co_return routeConfig(query.displayName, port);
    }
    QCoro::Task<ReachabilityResult> probe(QString, int port) {
        co_return ReachabilityResult{port % 100, true};
    }

    // The country code is fixed, so the route request for a server chosen this way goes out under
    // the name "Germany", which is the key to use in configTakes.
    void select(int id, bool connectable = true, bool quotaExceeded = false) {
        screen.f.selectedServer =
            ServerEntry::fromJson(serverMap(id, "DE", connectable, quotaExceeded));
    }
    QString status() const { return screen.f.statusMessage; }
    // Moves the manual clock, then lets the loop deliver what the preference file answers.
    void step(Millis by) {
        clock.advance(by);
        // The condition is never met, so the loop runs for the whole 30 ms and handles what has
        // become ready.
        testing::spinUntil([] { return false; }, 30);
    }
    // Lets the loop finish what the manual clock has released (the preference file answers on
    // the loop).
    template <class T>
    static bool settled(const std::shared_ptr<testing::Captured<T>>& task) {
        return testing::spinUntil([&] { return task->done; }, 5000);
    }

    ManualClock clock;
    FakeHomeScreen screen{clock};
    FakeController controller{clock};
    FakeSession session;
    ConnectionSpeedMonitor monitor{{}, {}, clock, clock};
    // Declared after the clock, the fakes and the monitor it is built on, so it is destroyed
    // before them.
    std::unique_ptr<HomeConnectionDriver> driver;
    std::vector<Json> maps;
    int loads = 0;
    // The display names asked for, in order; its size is the number of route requests that were
    // really made.
    QStringList queries;
    QMap<QString, Millis> configTakes;
    std::exception_ptr configError;
};

// Both texts have a minimum time on screen, 450 ms for connecting and 900 ms for disconnecting,
// although the fake controller needs just 100 ms for either.
TEST_F(DriverTest, ConnectingAndDisconnectingStayVisibleForTheirMinimum) {
    select(1);
    auto connect = start(driver->connect());
    // Busy is already set when start returns, before any time has passed, so the button reacts at
    // the tap.
    EXPECT_TRUE(screen.f.busy);
    EXPECT_EQ(status(), QStringLiteral("Connecting..."));
    step(100ms);
    // The controller is done; the last server is stored before the rest of the 450 ms is timed.
    ASSERT_TRUE(testing::spinUntil([&] { return clock.activeTimerCount() > 0; }, 5000));
    // 100 + 349 = 449 ms, one short of the minimum. The single millisecond after it completes the
    // 450.
    step(349ms);
    EXPECT_EQ(status(), QStringLiteral("Connecting..."));
    step(1ms);
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(status(), QStringLiteral("Connected"));
    EXPECT_TRUE(screen.f.connected);
    EXPECT_FALSE(screen.f.busy);
    // The order matters: the reads begin first, the conflict check and the helper check follow,
    // and the tunnel is asked for last.
    EXPECT_EQ(controller.calls,
              (QStringList{"reads", "precheck", "isHelperReady", "connect"}));
    // Address and port come from the route configuration for Germany, not from the server entry.
    EXPECT_TRUE(screen.events.contains(QStringLiteral("watch:127.0.0.1:40001")));
    EXPECT_TRUE(screen.events.contains(QStringLiteral("speed:start")));
    // Read back from the store, which proves that a successful connect was recorded and not merely
    // shown.
    const auto record =
        testing::awaitTask(SettingsStore::instance().loadLastSuccessfulDiagnosticServer());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, QStringLiteral("1"));
    EXPECT_EQ(record->displayLabel, QStringLiteral("Server 1"));

    auto disconnect = start(driver->disconnect());
    EXPECT_EQ(status(), QStringLiteral("Disconnecting..."));
    EXPECT_TRUE(screen.f.disconnecting);
    // The controller is done after 100 ms of this; the driver holds the text for the other 800.
    step(899ms);
    EXPECT_EQ(status(), QStringLiteral("Disconnecting..."));
    step(1ms);
    ASSERT_TRUE(settled(disconnect));
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(screen.f.busy);
    EXPECT_EQ(controller.calls.last(), QStringLiteral("disconnect:user"));
    EXPECT_TRUE(screen.f.userStopped);
}

TEST_F(DriverTest, TimeLimitsEndInTheNetworkText) {
    const QString t8 =
        QStringLiteral("Network is unavailable. Check your connection and try again.");
    // The route configuration takes longer than 25 s: the controller is never asked.
    select(1);
    // One second beyond the limit, so the limit ends the wait and not the answer.
    configTakes[QStringLiteral("Germany")] = 26s;
    auto first = start(driver->connect());
    step(25s);
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(status(), t8);
    EXPECT_EQ(screen.snackMessages, QStringList{t8});
    EXPECT_FALSE(controller.calls.contains(QStringLiteral("connect")));
    EXPECT_FALSE(screen.f.busy);

    // The controller takes longer than 45 s: a disconnect that is no user stop is queued.
    // The first request is still under way and answers this connect a second later.
    configTakes.clear();
    controller.connectTakes = 46s;
    auto second = start(driver->connect());
    // Brings the clock to 26 s in total, when the request left over from the first connect is
    // answered and the second one can go on to the controller.
    step(1s);
    // The controller would need 46 s. The limit strikes at 45, and the driver sends a plain
    // disconnect, so that a tunnel coming up late does not stay.
    step(45s);
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(status(), t8);
    EXPECT_EQ(controller.calls.mid(controller.calls.indexOf("connect")),
              (QStringList{"connect", "disconnect"}));
    EXPECT_FALSE(screen.f.connected);
}

// The home goes away while a connect waits for its route configuration: the time-out or failure
// that ends the wait leaves the gone driver alone and shows nothing.
TEST_F(DriverTest, AConnectOutlivedByItsDriverEndsQuietly) {
    for (const bool timesOut : {true, false}) {
        // The first round uses the driver from SetUp. It is destroyed below, so the second round
        // needs a new one.
        if (!driver) makeDriver();
        // Cleared so that the assertion after the start proves that this round's connect set it.
        screen.f.busy = false;
        select(1);
        // With 26 s the 25 s limit ends the wait; with 1 s the refused request does. Both must
        // find the driver gone.
        configTakes[QStringLiteral("Germany")] = timesOut ? 26s : 1s;
        configError = timesOut ? nullptr
                               : std::make_exception_ptr(std::runtime_error("route refused"));
        auto connect = start(driver->connect());
        ASSERT_TRUE(screen.f.busy);
        // Destroys the driver while its connect task is suspended, as happens when the home screen
        // closes.
        driver.reset();
        step(25s);
        ASSERT_TRUE(settled(connect)) << timesOut;
        EXPECT_FALSE(connect->error) << timesOut;
        EXPECT_TRUE(screen.snackMessages.isEmpty()) << timesOut;
        // The text from before the driver went away is still there, so nothing wrote to the screen
        // afterwards.
        EXPECT_EQ(status(), QStringLiteral("Connecting...")) << timesOut;
        // Takes the clock past 26 s, so that the slow request ends in this round and not in the
        // next.
        step(2s);
    }
}

// An unavailable server is refused directly. An exhausted one makes the driver reload the
// locations first; when the reload brings nothing better, the traffic text is shown. The top-up
// page opens after a user's tap but not during an automatic reconnect, where nobody asked for it.
TEST_F(DriverTest, UnusableSelections) {
    const QString t3 =
        QStringLiteral("Zavro 5G traffic ended. Buy a package or enable auto top-up.");
    struct Row {
        const char* name;
        bool connectable;
        bool quota;
        bool autoReconnect;
        // What the reload returns for this row.
        std::vector<Json> reload;
        QStringList snacks;
        bool topUp;
    };
    const Row rows[] = {
        {"not connectable within quota",
         false,
         false,
         false,
         {},
         {"Selected server is unavailable."},
         false},
        {"only exhausted servers", true, true, false, {serverMap(1, "GB", true, true)}, {t3}, true},
        {"exhausted while auto-reconnecting",
         true,
         true,
         true,
         {serverMap(1, "GB", true, true)},
         {t3},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one driver and one screen, so what the previous row left is cleared
        // first.
        screen.f = {};
        screen.snackMessages.clear();
        screen.events.clear();
        controller.calls.clear();
        select(1, row.connectable, row.quota);
        maps = row.reload;
        auto connect = start(driver->connect(row.autoReconnect));
        step(1s);
        ASSERT_TRUE(settled(connect));
        EXPECT_EQ(screen.snackMessages, row.snacks);
        EXPECT_EQ(screen.events.contains(QStringLiteral("topup")), row.topUp);
        EXPECT_FALSE(controller.calls.contains(QStringLiteral("connect")));
        EXPECT_FALSE(screen.f.busy);
    }
}

TEST_F(DriverTest, ExhaustedSelectionReloadsAndConnectsToTheDefaultPick) {
    select(1, true, true);
    // The selected server is exhausted in the reloaded list as well, so the pick moves on to 2,
    // the first usable one, and does not look at 3.
    maps = {serverMap(1, "GB", true, true), serverMap(2, "DE"), serverMap(3, "FR")};
    auto connect = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(connect));
    // One reload is enough; the pick from it is used directly.
    EXPECT_EQ(loads, 1);
    ASSERT_TRUE(screen.f.selectedServer);
    EXPECT_EQ(screen.f.selectedServer->id, 2);
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("connect")));
    EXPECT_EQ(status(), QStringLiteral("Connected"));
}

TEST_F(DriverTest, NoSelectionShowsThePlainLoadingNotice) {
    auto connect = start(driver->connect());
    // No clock step is needed, as the driver gives up before it waits for anything.
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(screen.snackBars, QStringList{"Locations are loading."});
    EXPECT_EQ(screen.lastSnackBarDuration, 4s);
    // No redraw took place, so the screen did not flash into the busy state.
    EXPECT_TRUE(screen.statusLog.isEmpty());
}

// Three kinds of failure in turn on the same driver. They differ just in the exception the fake
// controller throws, and each has its own dialog, flow or sheet.
TEST_F(DriverTest, FailuresLeadToTheirFlows) {
    // A conflict opens the dialog; "Restore" repairs and ends disconnected with T16.
    select(1);
    controller.connectError = std::make_exception_ptr(VpnConflictError(QStringLiteral("route x")));
    auto conflict = start(driver->connect());
    // One second covers the controller's 100 ms and the minimum display time.
    step(1s);
    ASSERT_TRUE(settled(conflict));
    EXPECT_TRUE(screen.events.contains(QStringLiteral("conflict:route x")));
    // The fake answers the conflict dialog with "restore" by default. The repair comes last, so
    // the driver does not reconnect by itself but leaves that to the user.
    EXPECT_EQ(controller.calls.last(), QStringLiteral("repair"));
    EXPECT_EQ(screen.snackMessages,
              QStringList{"Network settings restored. Try connecting again."});
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(screen.f.conflictDialogOpen);

    // Access denied runs the helper install flow with its messages.
    controller.calls.clear();
    // Recognised by its text, in any letter case.
    controller.connectError =
        std::make_exception_ptr(std::runtime_error("CreateService: Access is denied"));
    auto denied = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(denied));
    // The list stops after the wait for the helper, so no second connect follows within this
    // attempt.
    EXPECT_EQ(controller.calls.mid(controller.calls.indexOf("install")),
              (QStringList{"install", "waitForHelperReady"}));
    EXPECT_EQ(screen.snackBars,
              (QStringList{"Waiting for Windows confirmation...", "Done. Connecting."}));
    EXPECT_EQ(status(), QStringLiteral("Allow connection setup once."));

    // Subscription required: disconnected, and the plans sheet opens once over two attempts.
    controller.connectError =
        std::make_exception_ptr(std::runtime_error("active subscription required"));
    for (int i = 0; i < 2; ++i) {
        auto plans = start(driver->connect());
        step(1s);
        ASSERT_TRUE(settled(plans));
        EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    }
    // Two failed attempts, one sheet: the driver remembers that it has shown it.
    EXPECT_EQ(screen.events.count(QStringLiteral("plans")), 1);
}

// A user who is not signed in is sent through a full refresh, and the connect stops if that does
// not help. During an automatic reconnect a light background check takes its place.
TEST_F(DriverTest, SessionCheckGoesOnOnlyWhenAuthorised) {
    select(1);
    session.authorized = false;
    session.noSubscription = true;
    // Looks at the flag from inside the refresh, the one moment when it must be set.
    session.afterRefresh = [this] { EXPECT_TRUE(screen.f.sessionCheckRunning); };
    auto connect = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(session.calls, QStringList{"refresh"});
    EXPECT_FALSE(screen.f.sessionCheckRunning);
    EXPECT_EQ(screen.events.count(QStringLiteral("plans")), 1);
    // The reads start ahead of the session check to save time. Neither the conflict check nor the
    // helper check may follow them once the session is refused.
    EXPECT_EQ(controller.calls, QStringList{"reads"}) << "only the checks' reads began";

    // Auto-reconnecting: only the quiet re-check, then on.
    session.authorized = true;
    // The session still reports no subscription here, yet the reconnect goes on and leaves the
    // decision to the server.
    auto again = start(driver->connect(true));
    step(1s);
    ASSERT_TRUE(settled(again));
    EXPECT_EQ(session.calls, (QStringList{"refresh", "background"}));
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("connect")));
}

// Two picks overlap. The first needs 300 ms and the second 100, so the first answer comes in last
// and has to be dropped, or it would overwrite the newer choice.
TEST_F(DriverTest, QuickPicksKeepOnlyTheSecondsLatencyAndPrewarm) {
    const ServerEntry a = ServerEntry::fromJson(serverMap(1, "DE"));
    ServerEntry b = ServerEntry::fromJson(serverMap(2, "FR"));
    screen.f.servers = {a, b};
    configTakes[QStringLiteral("Germany")] = 300ms;
    configTakes[QStringLiteral("France")] = 100ms;
    screen.nextPick = a;
    auto first = start(driver->openLocationPicker());
    // Changed while the first pick is still waiting for its configuration; that pick has already
    // taken its server.
    screen.nextPick = b;
    auto second = start(driver->openLocationPicker());
    step(1s);
    ASSERT_TRUE(first->done && second->done);
    // Server 2 with the latency 40002 % 100 = 2. An entry "1=1" would mean that the overtaken pick
    // was still measured.
    EXPECT_EQ(screen.latencies, QStringList{"2=2"});
    EXPECT_EQ(controller.calls.filter(QStringLiteral("prewarm")), QStringList{"prewarm:France"});
    EXPECT_EQ(screen.f.prewarmedServerId, 2);
    EXPECT_FALSE(screen.f.locationPickerOpen);
    // A second pick of the prewarmed location prewarms it again (the cache answers).
    screen.nextPick = b;
    auto third = start(driver->openLocationPicker());
    step(1s);
    EXPECT_EQ(controller.calls.filter(QStringLiteral("prewarm")).size(), 2);
}

TEST_F(DriverTest, AutoReconnectWaitsLongerEachTimeThenGivesUp) {
    // Auto-reconnect is read from the stored settings, so it is saved before the connection drops.
    testing::awaitTask(SettingsStore::instance().saveAutoReconnect(true));
    select(1);
    // Only a change from connected to not connected is a drop, so the screen starts out connected.
    screen.f.connected = true;
    controller.connectError = std::make_exception_ptr(std::runtime_error("boom"));
    driver->onConnectionStateChanged(false);
    // The settings are read on the real loop. The clock may not move until the first reconnect is
    // planned.
    testing::spinUntil([&] { return driver->autoReconnectPolicy().isPending(); }, 2000);
    // The pauses add up to 2 + 4 + 6 + 3 x 10 = 42 s, and 90 leaves ample time for the six
    // attempts between them. Single seconds give the loop a turn after each, so that every attempt
    // can finish and plan the next.
    for (int second = 0; second < 90; ++second) {
        step(1s);
    }
    QStringList countdown = screen.statusLog.filter(QStringLiteral("Restoring VPN"));
    // The entries carry no "busy:" prefix: during a pause the screen is not blocked, and the user
    // can still act.
    EXPECT_EQ(countdown, (QStringList{"Restoring VPN in 2 sec.", "Restoring VPN in 4 sec.",
                                      "Restoring VPN in 6 sec.", "Restoring VPN in 10 sec.",
                                      "Restoring VPN in 10 sec.", "Restoring VPN in 10 sec."}));
    EXPECT_EQ(status(), QStringLiteral("Could not restore the connection"));
    // One connect for each of the six pauses, and none after the driver has given up.
    EXPECT_EQ(controller.calls.count(QStringLiteral("connect")), 6);
    // Failed automatic attempts show in the status text alone; a message for each would pile up.
    EXPECT_TRUE(screen.snackMessages.isEmpty());
}

TEST_F(DriverTest, DropDialogAtMostOnceInTenMinutes) {
    // These are steps, so the drops fall at 0, 300, 600 and 601 s. The dialog appears at 0 and
    // again at 600, which shows that exactly ten minutes is long enough; 300 and 601 come too
    // early.
    for (const Millis at : {0ms, Millis(300s), Millis(300s), Millis(1s)}) {
        step(at);
        auto dropped = start(driver->onConnectionDropped());
        ASSERT_TRUE(settled(dropped));
    }
    // The banner has no such limit and appears at every drop.
    EXPECT_EQ(screen.banners.size(), 4);
    EXPECT_EQ(screen.events.filter(QStringLiteral("unstable")),
              (QStringList{"unstable@0", "unstable@600"}));
    // An open dialog is not stacked.
    bool release = false;
    // Keeps the dialog open by looking at the flag once per second of the manual clock.
    screen.holdUnstableDialog = [&]() -> QCoro::Task<void> {
        while (!release) co_await delay(clock, 1s);
    };
    // Now at 1201 s, ten minutes and one second after the last dialog, so a new one may open.
    step(600s);
    auto held = start(driver->onConnectionDropped());
    // Another 601 s: the time limit alone would allow a dialog again, so it is the open one that
    // prevents it.
    step(601s);
    auto second = start(driver->onConnectionDropped());
    EXPECT_TRUE(second->done);
    release = true;
    // The hold sees the flag at its next look, at most one second later.
    step(1s);
    EXPECT_TRUE(held->done);
    EXPECT_EQ(screen.events.filter(QStringLiteral("unstable")).size(), 3);
    EXPECT_FALSE(screen.f.unstableDialogOpen);
}

// The second caller joins the request already under way. Both get its outcome, an error as well as
// a configuration, and a failure is not kept.
TEST_F(DriverTest, CallersAtOnceShareOneRouteConfigRequest) {
    const ServerEntry germany = ServerEntry::fromJson(serverMap(1, "DE"));
    configTakes[QStringLiteral("Germany")] = 200ms;
    configError = std::make_exception_ptr(std::runtime_error("offline"));
    auto failedA = start(driver->routeConfigFor(germany));
    auto failedB = start(driver->routeConfigFor(germany));
    step(300ms);
    ASSERT_TRUE(settled(failedA) && settled(failedB));
    EXPECT_TRUE(failedA->error && failedB->error);
    // Two callers, one request.
    EXPECT_EQ(queries.size(), 1);

    // A failed request is asked again; the answer then serves every caller and the cache.
    configError = nullptr;
    auto a = start(driver->routeConfigFor(germany));
    auto b = start(driver->routeConfigFor(germany));
    step(300ms);
    ASSERT_TRUE(settled(a) && settled(b));
    ASSERT_FALSE(a->error || b->error);
    // One for the failed round and one for the retry, which again served both callers.
    EXPECT_EQ(queries.size(), 2);
    EXPECT_EQ(*a->value, *b->value);
    auto cached = start(driver->routeConfigFor(germany));
    // Completes without a clock step, although a new request would take 200 ms: the answer comes
    // from the cache.
    ASSERT_TRUE(settled(cached));
    EXPECT_EQ(queries.size(), 2);
}

// The driver on the Windows controller's own checks, over a recording fake channel whose
// answers are held back: the checks' reads are under way while the version gate answers.
class DriverOnControllerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Replaces the driver that the base SetUp built on the fake controller.
        makeDriver(&home);
        select(1);
        // The road ends at the route configuration: what matters here is whether it gets there.
        configError = std::make_exception_ptr(std::runtime_error("no configuration here"));
    }

    struct Outcome {
        std::vector<std::string> calls;
        QStringList lines;
        // Set when a route configuration was asked for, which means that all checks before it let
        // the connect pass.
        bool reachedConfig = false;
        bool consentShown = false;
        // Set when any redraw happened in the busy state.
        bool connectingShown = false;
    };

    // One tap with `script` on a fresh channel, the gate answering `allowed`.
    Outcome tap(bool allowed, const std::function<void(testing::FakeMethodChannel&)>& script) {
        // Assigned to the same object, because the controller was built on it. Calls and answers
        // of an earlier tap are gone afterwards.
        channel = testing::FakeMethodChannel();
        channel.answerValue("startHelperService", true);
        script(channel);
        channel.answerValue("getDnsSnapshot", Json::array());
        // From here on answers wait for releaseAll, so the reads are still open when the gate
        // decides.
        channel.holdAnswers(true);
        screen.featureAllowed = allowed;
        screen.events.clear();
        screen.statusLog.clear();
        queries.clear();
        LogCapture log;
        auto connect = start(driver->connect());
        // Also after a refusal: the reads answer, and nothing may follow them.
        for (int turn = 0; turn < 40 && (!connect->done || channel.heldCount() > 0); ++turn) {
            // Releases the answers held so far. The calls that follow from them during the step
            // are held again until the next turn.
            channel.releaseAll();
            step(100ms);
        }
        EXPECT_TRUE(connect->done);
        Outcome outcome;
        for (const auto& call : channel.calls()) outcome.calls.push_back(call.method);
        outcome.lines = log.lines();
        outcome.reachedConfig = !queries.isEmpty();
        outcome.consentShown = screen.events.contains(QStringLiteral("consent"));
        outcome.connectingShown = !screen.statusLog.filter(QStringLiteral("busy:")).isEmpty();
        return outcome;
    }

    // The three are built on each other in this order: the controller on the channel, and the home
    // adapter on the controller.
    testing::FakeMethodChannel channel;
    WindowsVpnController windows{channel, clock, clock};
    WindowsHomeVpnController home{&windows};
};

// Each case is tapped twice, once with the gate allowing and once refusing. The reads are the same
// both times; what is made of them must differ.
TEST_F(DriverOnControllerTest, ChecksReadDuringTheGateAndJudgeAtTheirOwnSteps) {
    const Json inPlace = "C:\\ProgramData\\Zavro VPN\\zavro_vpn_helper.exe";
    const Json ready = {{"installed", true}, {"running", true}, {"servicePath", inPlace}};
    const Json stopped = {{"installed", true}, {"running", false}, {"servicePath", inPlace}};
    // The three requests that may go out before the gate has answered. They change nothing on the
    // machine.
    const std::vector<std::string> reads = {"getRouteSnapshot", "getDnsSnapshot",
                                            "getHelperStatus"};
    const QString routesUnread = QStringLiteral("Could not inspect Windows routes");
    struct Case {
        const char* name;
        std::function<void(testing::FakeMethodChannel&)> script;
        // With the gate allowing the connect.
        std::vector<std::string> calls;
        bool goesOn;
        bool consent;
        bool logsRoutesUnread;
    };
    const auto helperSays = [](Json status) {
        // The status is copied into the function, as the script runs later, when the argument no
        // longer exists.
        return [status](testing::FakeMethodChannel& c) {
            c.answerValue("getRouteSnapshot", Json::array());
            c.answerValue("getHelperStatus", status);
        };
    };
    const std::vector<Case> cases = {
        {"ready as read: no second look", helperSays(ready), reads, true, false, false},
        {"route table unreadable: logged at the pre-check, the road goes on",
         [&](auto& c) {
             c.answerError("getRouteSnapshot", "ERROR", "no table");
             c.answerValue("getHelperStatus", ready);
         },
         reads, true, false, true},
        {"stopped in place: the whole check starts it at its step",
         helperSays(stopped),
         {"getRouteSnapshot", "getDnsSnapshot", "getHelperStatus", "getHelperStatus",
          "startHelperService"},
         true, false, false},
        {"not installed: the install flow asks",
         helperSays(Json{{"installed", false}}),
         {"getRouteSnapshot", "getDnsSnapshot", "getHelperStatus", "getHelperStatus"}, false,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user declines, so the install flow ends at its question and no installer call
        // appears in the list.
        screen.consentAnswer = false;
        const Outcome allowed = tap(true, c.script);
        EXPECT_EQ(allowed.calls, c.calls);
        EXPECT_EQ(allowed.reachedConfig, c.goesOn);
        // The busy text is shown exactly when the checks pass: a user who is asked for consent has
        // not seen "Connecting..." before.
        EXPECT_EQ(allowed.connectingShown, c.goesOn);
        EXPECT_EQ(allowed.consentShown, c.consent);
        EXPECT_EQ(allowed.lines.filter(routesUnread).size(), c.logsRoutesUnread ? 1 : 0)
            << allowed.lines.join(u'\n').toStdString();

        // The gate refuses (an update is required) while the reads are under way: the reads
        // end unused, and nothing is started, asked, logged or shown.
        const Outcome refused = tap(false, c.script);
        // The bare reads in every case, even where an allowed tap starts the service or looks a
        // second time.
        EXPECT_EQ(refused.calls, reads);
        // The unreadable route table leaves no line either: its failure is reported at the
        // pre-check, which a refused tap does not reach.
        EXPECT_TRUE(refused.lines.isEmpty()) << refused.lines.join(u'\n').toStdString();
        EXPECT_FALSE(refused.reachedConfig);
        EXPECT_FALSE(refused.consentShown);
        EXPECT_FALSE(refused.connectingShown);
    }
}

}  // namespace
}  // namespace zavro
