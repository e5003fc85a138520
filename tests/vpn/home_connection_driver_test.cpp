#include "app/vpn/home_connection_driver.h"

#include "tests/core/prefs_fixture.h"
#include "tests/vpn/fake_home_screen.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::start;
using vpn_test::FakeController;
using vpn_test::FakeHomeScreen;
using vpn_test::FakeSession;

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
        PrefsTest::SetUp();
        makeDriver();
    }
    void makeDriver() {
        HomeConnectionDependencies deps{
            .screen = screen,
            .controller = controller,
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
        queries << query.displayName;
        co_await delay(clock, configTakes.value(query.displayName, 0ms));
        if (configError) std::rethrow_exception(configError);
        const int port = query.displayName == u"Germany"  ? 40001
                         : query.displayName == u"France" ? 40002
                                                          : 40009;
        co_return routeConfig(query.displayName, port);
    }
    QCoro::Task<ReachabilityResult> probe(QString, int port) {
        co_return ReachabilityResult{port % 100, true};
    }

    void select(int id, bool connectable = true, bool quotaExceeded = false) {
        screen.f.selectedServer =
            ServerEntry::fromJson(serverMap(id, "DE", connectable, quotaExceeded));
    }
    QString status() const { return screen.f.statusMessage; }
    // Moves the manual clock, then lets the loop deliver what the preference file answers.
    void step(Millis by) {
        clock.advance(by);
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
    std::unique_ptr<HomeConnectionDriver> driver;
    std::vector<Json> maps;
    int loads = 0;
    QStringList queries;
    QMap<QString, Millis> configTakes;
    std::exception_ptr configError;
};

TEST_F(DriverTest, ConnectingAndDisconnectingStayVisibleForTheirMinimum) {
    select(1);
    auto connect = start(driver->connect());
    EXPECT_TRUE(screen.f.busy);
    EXPECT_EQ(status(), QStringLiteral("Connecting..."));
    step(100ms);
    // The controller is done; the last server is stored before the rest of the 450 ms is timed.
    ASSERT_TRUE(testing::spinUntil([&] { return clock.activeTimerCount() > 0; }, 5000));
    step(349ms);
    EXPECT_EQ(status(), QStringLiteral("Connecting..."));
    step(1ms);
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(status(), QStringLiteral("Connected"));
    EXPECT_TRUE(screen.f.connected);
    EXPECT_FALSE(screen.f.busy);
    EXPECT_EQ(controller.calls, (QStringList{"precheck", "isHelperReady", "connect"}));
    EXPECT_TRUE(screen.events.contains(QStringLiteral("watch:127.0.0.1:40001")));
    EXPECT_TRUE(screen.events.contains(QStringLiteral("speed:start")));
    const auto record =
        testing::awaitTask(SettingsStore::instance().loadLastSuccessfulDiagnosticServer());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, QStringLiteral("1"));
    EXPECT_EQ(record->displayLabel, QStringLiteral("Server 1"));

    auto disconnect = start(driver->disconnect());
    EXPECT_EQ(status(), QStringLiteral("Disconnecting..."));
    EXPECT_TRUE(screen.f.disconnecting);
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
    step(1s);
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
        if (!driver) makeDriver();
        screen.f.busy = false;
        select(1);
        configTakes[QStringLiteral("Germany")] = timesOut ? 26s : 1s;
        configError = timesOut ? nullptr
                               : std::make_exception_ptr(std::runtime_error("route refused"));
        auto connect = start(driver->connect());
        ASSERT_TRUE(screen.f.busy);
        driver.reset();
        step(25s);
        ASSERT_TRUE(settled(connect)) << timesOut;
        EXPECT_FALSE(connect->error) << timesOut;
        EXPECT_TRUE(screen.snackMessages.isEmpty()) << timesOut;
        EXPECT_EQ(status(), QStringLiteral("Connecting...")) << timesOut;
        step(2s);
    }
}

TEST_F(DriverTest, UnusableSelections) {
    const QString t3 =
        QStringLiteral("Zavro 5G traffic ended. Buy a package or enable auto top-up.");
    struct Row {
        const char* name;
        bool connectable;
        bool quota;
        bool autoReconnect;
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
    maps = {serverMap(1, "GB", true, true), serverMap(2, "DE"), serverMap(3, "FR")};
    auto connect = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(loads, 1);
    ASSERT_TRUE(screen.f.selectedServer);
    EXPECT_EQ(screen.f.selectedServer->id, 2);
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("connect")));
    EXPECT_EQ(status(), QStringLiteral("Connected"));
}

TEST_F(DriverTest, NoSelectionShowsThePlainLoadingNotice) {
    auto connect = start(driver->connect());
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(screen.snackBars, QStringList{"Locations are loading."});
    EXPECT_EQ(screen.lastSnackBarDuration, 4s);
    EXPECT_TRUE(screen.statusLog.isEmpty());
}

TEST_F(DriverTest, FailuresLeadToTheirFlows) {
    // A conflict opens the dialog; "Restore" repairs and ends disconnected with T16.
    select(1);
    controller.connectError = std::make_exception_ptr(VpnConflictError(QStringLiteral("route x")));
    auto conflict = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(conflict));
    EXPECT_TRUE(screen.events.contains(QStringLiteral("conflict:route x")));
    EXPECT_EQ(controller.calls.last(), QStringLiteral("repair"));
    EXPECT_EQ(screen.snackMessages,
              QStringList{"Network settings restored. Try connecting again."});
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(screen.f.conflictDialogOpen);

    // Access denied runs the helper install flow with its messages.
    controller.calls.clear();
    controller.connectError =
        std::make_exception_ptr(std::runtime_error("CreateService: Access is denied"));
    auto denied = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(denied));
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
    EXPECT_EQ(screen.events.count(QStringLiteral("plans")), 1);
}

TEST_F(DriverTest, SessionCheckGoesOnOnlyWhenAuthorised) {
    select(1);
    session.authorized = false;
    session.noSubscription = true;
    session.afterRefresh = [this] { EXPECT_TRUE(screen.f.sessionCheckRunning); };
    auto connect = start(driver->connect());
    step(1s);
    ASSERT_TRUE(settled(connect));
    EXPECT_EQ(session.calls, QStringList{"refresh"});
    EXPECT_FALSE(screen.f.sessionCheckRunning);
    EXPECT_EQ(screen.events.count(QStringLiteral("plans")), 1);
    EXPECT_TRUE(controller.calls.isEmpty());

    // Auto-reconnecting: only the quiet re-check, then on.
    session.authorized = true;
    auto again = start(driver->connect(true));
    step(1s);
    ASSERT_TRUE(settled(again));
    EXPECT_EQ(session.calls, (QStringList{"refresh", "background"}));
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("connect")));
}

TEST_F(DriverTest, QuickPicksKeepOnlyTheSecondsLatencyAndPrewarm) {
    const ServerEntry a = ServerEntry::fromJson(serverMap(1, "DE"));
    ServerEntry b = ServerEntry::fromJson(serverMap(2, "FR"));
    screen.f.servers = {a, b};
    configTakes[QStringLiteral("Germany")] = 300ms;
    configTakes[QStringLiteral("France")] = 100ms;
    screen.nextPick = a;
    auto first = start(driver->openLocationPicker());
    screen.nextPick = b;
    auto second = start(driver->openLocationPicker());
    step(1s);
    ASSERT_TRUE(first->done && second->done);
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
    testing::awaitTask(SettingsStore::instance().saveAutoReconnect(true));
    select(1);
    screen.f.connected = true;
    controller.connectError = std::make_exception_ptr(std::runtime_error("boom"));
    driver->onConnectionStateChanged(false);
    testing::spinUntil([&] { return driver->autoReconnectPolicy().isPending(); }, 2000);
    for (int second = 0; second < 90; ++second) {
        step(1s);
    }
    QStringList countdown = screen.statusLog.filter(QStringLiteral("Restoring VPN"));
    EXPECT_EQ(countdown, (QStringList{"Restoring VPN in 2 sec.", "Restoring VPN in 4 sec.",
                                      "Restoring VPN in 6 sec.", "Restoring VPN in 10 sec.",
                                      "Restoring VPN in 10 sec.", "Restoring VPN in 10 sec."}));
    EXPECT_EQ(status(), QStringLiteral("Could not restore the connection"));
    EXPECT_EQ(controller.calls.count(QStringLiteral("connect")), 6);
    EXPECT_TRUE(screen.snackMessages.isEmpty());
}

TEST_F(DriverTest, DropDialogAtMostOnceInTenMinutes) {
    for (const Millis at : {0ms, Millis(300s), Millis(300s), Millis(1s)}) {
        step(at);
        auto dropped = start(driver->onConnectionDropped());
        ASSERT_TRUE(settled(dropped));
    }
    EXPECT_EQ(screen.banners.size(), 4);
    EXPECT_EQ(screen.events.filter(QStringLiteral("unstable")),
              (QStringList{"unstable@0", "unstable@600"}));
    // An open dialog is not stacked.
    bool release = false;
    screen.holdUnstableDialog = [&]() -> QCoro::Task<void> {
        while (!release) co_await delay(clock, 1s);
    };
    step(600s);
    auto held = start(driver->onConnectionDropped());
    step(601s);
    auto second = start(driver->onConnectionDropped());
    EXPECT_TRUE(second->done);
    release = true;
    step(1s);
    EXPECT_TRUE(held->done);
    EXPECT_EQ(screen.events.filter(QStringLiteral("unstable")).size(), 3);
    EXPECT_FALSE(screen.f.unstableDialogOpen);
}

TEST_F(DriverTest, CallersAtOnceShareOneRouteConfigRequest) {
    const ServerEntry germany = ServerEntry::fromJson(serverMap(1, "DE"));
    configTakes[QStringLiteral("Germany")] = 200ms;
    configError = std::make_exception_ptr(std::runtime_error("offline"));
    auto failedA = start(driver->routeConfigFor(germany));
    auto failedB = start(driver->routeConfigFor(germany));
    step(300ms);
    ASSERT_TRUE(settled(failedA) && settled(failedB));
    EXPECT_TRUE(failedA->error && failedB->error);
    EXPECT_EQ(queries.size(), 1);

    // A failed request is asked again; the answer then serves every caller and the cache.
    configError = nullptr;
    auto a = start(driver->routeConfigFor(germany));
    auto b = start(driver->routeConfigFor(germany));
    step(300ms);
    ASSERT_TRUE(settled(a) && settled(b));
    ASSERT_FALSE(a->error || b->error);
    EXPECT_EQ(queries.size(), 2);
    EXPECT_EQ(*a->value, *b->value);
    auto cached = start(driver->routeConfigFor(germany));
    ASSERT_TRUE(settled(cached));
    EXPECT_EQ(queries.size(), 2);
}

}  // namespace
}  // namespace zavro
