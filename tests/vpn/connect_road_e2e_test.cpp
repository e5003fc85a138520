// The whole connect road on a simulated machine: the controller over the runner's own channel,
// the real helper service behind its pipe, the libXray.dll stand-in and a loopback VLESS server.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "app/core/console_log.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"
#include "app/routing/bypass_lists.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/connection_speed_monitor.h"
#include "tests/helper/net/sim_fixture.h"
#include "tests/support/route_promises.h"
#include "tests/support/switchable_core.h"
#include "tests/vpn/connect_road_machine.h"
#include "tools/loopback/loopback_servers.h"

namespace zavro {
namespace {

using namespace zavro::loopback;

class ConnectRoadTest : public helper::testing::SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        m_machine = std::make_unique<testing::ConnectRoadMachine>(
            QString::fromStdString(ProgramDir().string()));
        std::string error;
        ASSERT_TRUE(m_server.start(&error)) << error;
        ASSERT_TRUE(m_echo.start());
        ASSERT_TRUE(m_support.isValid());
    }

    void TearDown() override {
        // Work the controller left running (a background helper restart, diagnostics, probes)
        // ends on its own once the controller has gone.
        m_controller.reset();
        m_machine.reset();
        SimMachineTest::TearDown();
    }

    // The helper installed and a controller over its channel, with `timings`.
    void startRoad(WindowsVpnTimings timings = {}) {
        std::string error;
        ASSERT_TRUE(m_machine->installHelper(&error)) << error;
        m_controller =
            m_machine->makeController(m_support.path(), m_echo.port(), m_killSwitch, timings);
    }

    // Runs `task` to its end on the event loop; its failure, if any.
    static std::exception_ptr finish(QCoro::Task<void> task, int limitMs = 90'000) {
        auto out = testing::start(std::move(task));
        if (!testing::spinUntil([&] { return out->done; }, limitMs))
            return std::make_exception_ptr(std::runtime_error("did not finish in time"));
        return out->error;
    }

    static std::string describe(const std::exception_ptr& error) {
        return describeException(error).toStdString();
    }

    void connect(const XrayConfig& config) {
        const std::exception_ptr error = finish(m_controller->connect(config));
        ASSERT_FALSE(error) << describe(error);
        ASSERT_TRUE(m_controller->connected);
    }

    // Route rows on `alias`, as "prefix/len".
    static QStringList routesOn(const QString& alias) {
        QStringList prefixes;
        for (const std::string& row : Routes()) {
            // "prefix alias nexthop metric protocol"; the alias may hold spaces.
            const QStringList fields = QString::fromStdString(row).split(' ');
            if (fields.size() < 5) continue;
            if (fields.mid(1, fields.size() - 4).join(' ') == alias) prefixes << fields[0];
        }
        return prefixes;
    }

    // Whether the half-default routes are on the controller's alias; the server's /32 is
    // checked on Ethernet beside them.
    bool tunnelRoutesHeld() const {
        const QStringList onTunnel = routesOn(m_controller->adapterAlias);
        return onTunnel.contains("0.0.0.0/1") && onTunnel.contains("128.0.0.0/1");
    }
    bool anyOwnRouteLeft() const {
        const QStringList onTunnel = routesOn(m_controller->adapterAlias);
        return onTunnel.contains("0.0.0.0/1") || onTunnel.contains("128.0.0.0/1") ||
               routesOn(QStringLiteral("Ethernet")).contains("127.0.0.1/32");
    }

    // Stops the core through the helper, as a crash of it would: the controller is not told.
    // Returns once the watchdog has failed over.
    void stopCoreBehindTheControllersBack() {
        int stops = 0;
        const QMetaObject::Connection counting = QObject::connect(
            m_controller.get(), &WindowsVpnController::unexpectedStopStream, [&stops] { ++stops; });
        const ChannelAnswer stopped =
            testing::awaitTask(m_machine->channel().call("stopHelperXray", nullptr));
        ASSERT_TRUE(stopped.isSuccess()) << stopped.error.toString();
        const bool failedOver = testing::spinUntil([&] { return stops == 1; }, 15'000);
        QObject::disconnect(counting);
        ASSERT_TRUE(failedOver);
        EXPECT_FALSE(m_controller->connected);
    }

    LocalVpnServer m_server;
    LoopbackHttpEchoServer m_echo;
    QTemporaryDir m_support;
    std::shared_ptr<std::atomic<bool>> m_killSwitch = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<testing::ConnectRoadMachine> m_machine;
    std::unique_ptr<WindowsVpnController> m_controller;
};

TEST_F(ConnectRoadTest, ConnectCarriesTrafficAndDisconnectAndExitLeaveNoOwnRoutes) {
    startRoad();
    const XrayConfig config = m_machine->configFor(m_server.proxyUri());
    connect(config);

    // The speed monitor reads xray's own totals from the stand-in's metrics page; they grow
    // with the request.
    ConnectionSpeedMonitor monitor(windowsTrafficSources(*m_controller));
    const auto before = testing::awaitTask(monitor.fetchXrayTotals());
    ASSERT_TRUE(before.has_value());

    const auto socksPort = socksInboundPort(m_controller->warmConfig.value_or(config));
    ASSERT_TRUE(socksPort.has_value());
    std::string error;
    EXPECT_EQ(httpGetViaSocks5(*socksPort, "127.0.0.1", m_echo.port(), "/through-tunnel", &error),
              "echo /through-tunnel")
        << error;

    const auto after = testing::awaitTask(monitor.fetchXrayTotals());
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->receivedBytes, before->receivedBytes);
    EXPECT_GT(after->sentBytes, before->sentBytes);
    EXPECT_TRUE(tunnelRoutesHeld())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();
    EXPECT_TRUE(routesOn(QStringLiteral("Ethernet")).contains("127.0.0.1/32"));
    // The tunnel's own resolvers on its adapter.
    EXPECT_EQ(sim::dnsServers(m_controller->adapterAlias.toStdString(), win::kAfInet),
              (std::vector<std::string>{"127.0.0.53", "127.0.0.54"}));

    std::exception_ptr failure = finish(m_controller->disconnect());
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_FALSE(m_controller->connected);
    EXPECT_FALSE(anyOwnRouteLeft())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();

    // The helper stopped the core with the routes: the next connect starts afresh rather than
    // trusting a warm proxy that is gone.
    LogCapture log;
    connect(config);
    EXPECT_FALSE(log.contains("Warm Windows xray proxy is not reachable."));
    EXPECT_TRUE(tunnelRoutesHeld());

    failure = finish(m_controller->shutdownForExit());
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_FALSE(m_controller->connected);
    EXPECT_FALSE(anyOwnRouteLeft())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();
    EXPECT_NE(httpGetViaSocks5(*socksPort, "127.0.0.1", m_echo.port(), "/after-exit", &error),
              "echo /after-exit");
}

WindowsVpnTimings shortWatchdog() {
    WindowsVpnTimings timings;
    timings.watchdogPeriod = Millis(200);
    return timings;
}

TEST_F(ConnectRoadTest, CoreStoppedUnderTheKillSwitchKeepsTheTunnelRoutesThroughARefusedStart) {
    m_killSwitch->store(true);
    startRoad(shortWatchdog());
    connect(m_machine->configFor(m_server.proxyUri()));

    stopCoreBehindTheControllersBack();
    EXPECT_TRUE(m_controller->killSwitchEngaged);
    EXPECT_TRUE(tunnelRoutesHeld())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();
    EXPECT_TRUE(routesOn(QStringLiteral("Ethernet")).contains("127.0.0.1/32"));

    // The stand-in refuses a REALITY stream, as a core would refuse a broken configuration.
    std::string refusedUri = m_server.proxyUri();
    refusedUri.replace(refusedUri.find("security=none"), 13,
                       "security=reality&sni=example.org&pbk=key&sid=01");
    const std::exception_ptr failure =
        finish(m_controller->connect(m_machine->configFor(refusedUri)));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(m_controller->connected);
    EXPECT_TRUE(m_controller->killSwitchEngaged);
    EXPECT_TRUE(tunnelRoutesHeld())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();

    // The user's own stop releases them.
    ASSERT_FALSE(finish(m_controller->disconnect()));
    EXPECT_FALSE(anyOwnRouteLeft())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();
}

// Every answered channel call of a kill-switch reconnect checked against the route table: the
// probe addresses stay on an own adapter that exists. A helper start removes every own adapter
// and its routes; from then until the held routes are applied again only calls that change no
// route may run.
class HeldRoutesWatch {
public:
    // `routes` reads the machine's route rows; `helperJustStarted`: the watch begins in such a gap.
    HeldRoutesWatch(testing::ConnectRoadMachine& machine, std::vector<std::string> (*routes)(),
                    bool helperJustStarted)
        : m_machine(machine), m_gap(helperJustStarted) {
        m_machine.afterEachCall([this, routes](const std::string& method) {
            static const std::set<std::string> routesUntouched{
                "restartHelperService", "getHelperStatus", "checkHelperHealth", "getRouteSnapshot",
                "getDnsSnapshot",       "stopHelperXray",  "ensureWintunAdapter"};
            const QStringList broken = testing::tunnelPromiseBroken(routes());
            std::lock_guard lock(m_mutex);
            if (method == "restartHelperService") m_gap = true;
            if (!routesUntouched.count(method)) m_gap = false;
            if (!m_gap && !broken.isEmpty())
                m_broken << QString::fromStdString(method) + ": " + broken.join("; ");
        });
    }
    ~HeldRoutesWatch() { m_machine.afterEachCall(nullptr); }
    QStringList broken() {
        std::lock_guard lock(m_mutex);
        return m_broken;
    }

private:
    testing::ConnectRoadMachine& m_machine;
    std::mutex m_mutex;
    bool m_gap;
    QStringList m_broken;
};

TEST_F(ConnectRoadTest, KillSwitchHoldsItsAdapterAndRoutesThroughEveryStepOfAFailedReconnect) {
    struct Case {
        const char* name;
        // The helper restarted while the hold was idle, as after a crash.
        bool helperRestartedFirst;
        QByteArray coreError;
    };
    // A core stopped in the helper cannot start again in that process, so a reconnect restarts
    // the helper; on a fresh helper the core's message picks the recovery instead.
    const Case cases[] = {
        {"refused after the helper restart the start needed", false, "core start failed"},
        {"adapter failure on a restarted helper", true,
         "failed to open wintun adapter: device not found"},
    };
    const QStringList ethernetBefore = routesOn(QStringLiteral("Ethernet"));
    // Before the helper starts: it passes the path on to every core it runs.
    testing::SwitchableCore core(m_support.filePath(QStringLiteral("v2ray")));
    m_killSwitch->store(true);
    startRoad(shortWatchdog());
    const XrayConfig config = m_machine->configFor(m_server.proxyUri());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.setWorking(true);
        connect(config);
        stopCoreBehindTheControllersBack();
        ASSERT_TRUE(m_controller->killSwitchEngaged);
        EXPECT_EQ(testing::tunnelPromiseBroken(Routes()), QStringList());
        const QString held = m_controller->adapterAlias;

        core.failWith(c.coreError);
        if (c.helperRestartedFirst) {
            const ChannelAnswer restarted =
                testing::awaitTask(m_machine->channel().call("restartHelperService", nullptr));
            ASSERT_TRUE(restarted.isSuccess()) << restarted.error.toString();
        }
        {
            m_machine->clearCalls();
            HeldRoutesWatch watch(*m_machine, &Routes, c.helperRestartedFirst);
            EXPECT_TRUE(finish(m_controller->connect(config)));
            EXPECT_EQ(watch.broken(), QStringList())
                << m_machine->calls().join(", ").toStdString();
        }
        EXPECT_FALSE(m_controller->connected);
        EXPECT_TRUE(m_controller->killSwitchEngaged);
        EXPECT_EQ(m_controller->adapterAlias, held);
        EXPECT_EQ(testing::tunnelPromiseBroken(Routes()), QStringList());

        // The user's own stop releases everything.
        ASSERT_FALSE(finish(m_controller->disconnect()));
        EXPECT_EQ(testing::leftBehind(Routes(), QStringLiteral("Ethernet"), ethernetBefore),
                  QStringList());
    }
}

TEST_F(ConnectRoadTest, HelperRestartUnderTheKillSwitchGetsTheAdapterAndItsRoutesBack) {
    m_killSwitch->store(true);
    startRoad(shortWatchdog());
    connect(m_machine->configFor(m_server.proxyUri()));
    int stops = 0;
    QObject::connect(m_controller.get(), &WindowsVpnController::unexpectedStopStream,
                     [&stops] { ++stops; });

    // A service start removes every own adapter, and the core ends with the old process.
    const ChannelAnswer restarted =
        testing::awaitTask(m_machine->channel().call("restartHelperService", nullptr));
    ASSERT_TRUE(restarted.isSuccess()) << restarted.error.toString();
    ASSERT_TRUE(testing::spinUntil([&] { return stops == 1; }, 15'000));
    EXPECT_TRUE(m_controller->killSwitchEngaged);
    EXPECT_EQ(testing::tunnelPromiseBroken(Routes()), QStringList());
}

TEST_F(ConnectRoadTest, CoreStoppedWithoutTheKillSwitchTakesTheTunnelRoutesAway) {
    startRoad(shortWatchdog());
    connect(m_machine->configFor(m_server.proxyUri()));

    stopCoreBehindTheControllersBack();
    EXPECT_FALSE(tunnelRoutesHeld())
        << routesOn(m_controller->adapterAlias).join(", ").toStdString();
    EXPECT_FALSE(m_controller->killSwitchEngaged);
}

TEST_F(ConnectRoadTest, PrewarmListeningOnAllAddressesSendsNothing) {
    startRoad();
    XrayConfig open = m_machine->configFor(m_server.proxyUri());
    open["inbounds"][0]["listen"] = "0.0.0.0";
    m_machine->clearCalls();
    LogCapture log;
    const std::exception_ptr failure = finish(m_controller->prewarm(open));
    ASSERT_FALSE(failure) << describe(failure);
    EXPECT_TRUE(log.contains("⚠️ Windows xray prewarm skipped/failed: "));
    EXPECT_EQ(m_machine->calls(), QStringList()) << m_machine->calls().join(", ").toStdString();
    EXPECT_FALSE(m_controller->xrayWarm);
    EXPECT_TRUE(QDir(m_support.path()).isEmpty());
}

TEST_F(ConnectRoadTest, SplitRoutingBypassesCountriesAndSelectedAppsUntilDisconnect) {
    // A program on the machine, routed around the tunnel, and Russia bypassed.
    const QString app = QStringLiteral(R"(C:\Tools\Chat\chat.exe)");
    const auto appFile = sim::toHostPath(app.toStdU16String());
    std::filesystem::create_directories(appFile.parent_path());
    std::ofstream(appFile) << "MZ";
    QTemporaryDir prefsDir;
    PreferenceStore::useFileForTesting(prefsDir.filePath("preferences.json"));
    auto& store = SettingsStore::instance();
    testing::awaitTask(store.saveBypassCountries({"ru"}));
    testing::awaitTask(store.saveExcludedApps({app}));
    testing::awaitTask(store.saveAppBypassMode("bypassSelected"));

    startRoad();
    connect(m_machine->configFor(m_server.proxyUri()));

    const QStringList ru = countryBypassCidrs({"ru"});
    const QStringList direct = routesOn(QStringLiteral("Ethernet"));
    int present = 0;
    for (const QString& prefix : ru) present += direct.contains(prefix) ? 1 : 0;
    EXPECT_EQ(present, 173) << direct.size() << " routes on Ethernet";

    QFile written(QDir(m_support.path()).filePath("windows_xray_config.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const Json file = Json::parse(written.readAll().toStdString());
    const Json& rule = file["routing"]["rules"][0];
    EXPECT_EQ(rule["ruleTag"], "zavro-windows-app-routing-selected");
    EXPECT_EQ(rule["outboundTag"], "direct");
    EXPECT_NE(rule["process"].dump().find("chat.exe"), std::string::npos) << rule.dump();
    const Json wfp = sim::snapshot().value("wfp", Json::object());
    EXPECT_FALSE(wfp.value("filters", Json::array()).empty()) << "the helper's app filters";

    const std::exception_ptr failure = finish(m_controller->disconnect());
    ASSERT_FALSE(failure) << describe(failure);
    const QStringList left = routesOn(QStringLiteral("Ethernet"));
    for (const QString& prefix : ru) EXPECT_FALSE(left.contains(prefix)) << prefix.toStdString();
    PreferenceStore::resetForTesting();
}

}  // namespace
}  // namespace zavro
