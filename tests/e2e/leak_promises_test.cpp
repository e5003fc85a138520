// The leak promises of docs/leak-promises.md, walked over the real programs: each step moves the
// connection to a state the way a user or a fault does, then the machine's route table is read
// against what that state promises.

#include <functional>
#include <memory>

#include "app/core/settings_store.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/e2e/road_fixture.h"
#include "tests/support/route_promises.h"
#include "tests/support/switchable_core.h"

namespace zavro::e2e {
namespace {

const QString kPhysical = QStringLiteral("Ethernet");
// What the core prints when it cannot open its adapter: the start retries on another adapter
// unless the kill switch holds this one.
const QByteArray kAdapterFailure = "failed to open wintun adapter: device not found";

enum class Promise {
    // Nothing of ours in the route table: traffic leaves on the physical adapter.
    nothingOfOurs,
    // The tunnel's routes and DNS on an own adapter that exists.
    tunnel,
    // The same, held by the kill switch with the core stopped.
    held,
};

class LeakPromisesTest : public RoadTest {
protected:
    void SetUp() override {
        // Before the helper service starts: it hands the path on to every core it runs.
        m_core = std::make_unique<testing::SwitchableCore>(m_dir.filePath(QStringLiteral("v2ray")));
        RoadTest::SetUp();
        m_physicalBefore = routesOn(kPhysical);
    }
    void TearDown() override {
        RoadTest::TearDown();
        m_core.reset();
    }

    // What breaks `promise` now, as readable lines; empty when it holds.
    QStringList broken(Promise promise) const {
        const WindowsVpnController* vpn = WindowsVpnController::instance();
        if (!vpn) return {"no controller"};
        QStringList found;
        if (promise == Promise::nothingOfOurs) {
            found << testing::leftBehind(Routes(), kPhysical, m_physicalBefore);
            for (const QString& adapter : testing::ownAdapters())
                if (!dnsOn(adapter).isEmpty())
                    found << "DNS " + dnsOn(adapter).join(", ") + " on \"" + adapter + "\"";
            if (vpn->tunRoutesApplied) found << "routes still claimed";
            if (vpn->killSwitchEngaged) found << "kill switch still claimed";
            return found;
        }
        found << testing::tunnelPromiseBroken(Routes());
        // The routes the controller claims are on the adapter it names, and that adapter exists.
        const QString alias = vpn->adapterAlias;
        if (!vpn->tunRoutesApplied) found << "no routes claimed";
        // One adapter, the one that carries the routes: a reconnect under the kill switch that
        // moved to another alias has given up the held one on the way.
        if (testing::ownAdapters() != QStringList{alias})
            found << "own adapters " + testing::ownAdapters().join(", ") + ", routes on \"" + alias +
                         "\"";
        const QStringList onTunnel = routesOn(alias);
        if (!onTunnel.contains("0.0.0.0/1") || !onTunnel.contains("128.0.0.0/1"))
            found << "half-defaults missing on \"" + alias + "\": " + onTunnel.join(", ");
        if (dnsOn(alias) != QStringList{"127.0.0.53", "127.0.0.54"})
            found << "DNS on \"" + alias + "\": " + dnsOn(alias).join(", ");
        if (promise == Promise::held && !vpn->killSwitchEngaged) found << "kill switch not engaged";
        if (promise == Promise::held && vpn->connected) found << "still claims to be connected";
        return found;
    }

    // From now on counts the watchdog's failovers.
    void countFailovers() {
        QObject::connect(WindowsVpnController::instance(),
                         &WindowsVpnController::unexpectedStopStream, [this] { ++m_failovers; });
    }
    // Waits for the next failover after `action`.
    void failOverAfter(const std::function<void()>& action) {
        m_statusLines.clear();
        const int before = m_failovers;
        ASSERT_NO_FATAL_FAILURE(action());
        ASSERT_TRUE(testing::spinUntil([&] { return m_failovers > before; }, 20'000));
    }
    void crashCore() { failOverAfter([] { killProcess(corePid()); }); }
    // Waits until the auto-reconnect shows `line` ("Restoring VPN in N sec.").
    void waitStatus(const QString& line) {
        ASSERT_TRUE(testing::spinUntil([&] { return m_statusLines.contains(line); }, 40'000))
            << m_statusLines.join(" | ").toStdString();
    }
    static void storeKillSwitch(bool on) {
        auto saved = testing::start(SettingsStore::instance().saveKillSwitch(on));
        ASSERT_TRUE(testing::spinUntil([&] { return saved->done; }));
    }

    std::unique_ptr<testing::SwitchableCore> m_core;
    int m_failovers = 0;
    QStringList m_physicalBefore;
};

TEST_F(LeakPromisesTest, EveryStateKeepsItsPromiseOnTheRouteTable) {
    struct Step {
        const char* state;
        std::function<void()> act;
        Promise promise;
    };
    const Step walk[] = {
        {"disconnected",
         [&] {
             storeFailoverPreferences(/*autoReconnect=*/true, /*killSwitch=*/false);
             startProgram();
             signInByEmailCode(QStringLiteral("promises@example.org"));
             recordHomeScreen();
             countFailovers();
         },
         Promise::nothingOfOurs},
        {"connected", [&] { connectTo(QStringLiteral("Germany")); }, Promise::tunnel},
        {"core crashed, kill switch off: reconnecting",
         [&] {
             m_core->failWith(kAdapterFailure);
             crashCore();
         },
         Promise::nothingOfOurs},
        {"failed start, kill switch off",
         [&] { waitStatus(QStringLiteral("Restoring VPN in 4 sec.")); }, Promise::nothingOfOurs},
        {"connected again, kill switch on",
         [&] {
             storeKillSwitch(true);
             m_core->setWorking(true);
             ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString();
         },
         Promise::tunnel},
        {"core crashed, kill switch engaged",
         [&] {
             m_core->failWith(kAdapterFailure);
             crashCore();
         },
         Promise::held},
        {"held through a failed reconnect",
         [&] { waitStatus(QStringLiteral("Restoring VPN in 4 sec.")); }, Promise::held},
        {"held through a second failed reconnect",
         [&] { waitStatus(QStringLiteral("Restoring VPN in 6 sec.")); }, Promise::held},
        {"reconnected once the core works",
         [&] {
             m_core->setWorking(true);
             ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString();
         },
         Promise::tunnel},
        {"helper restarted while connected: held",
         [&] {
             // The service start removes every own adapter; the core ends with the old helper.
             failOverAfter([&] { ASSERT_TRUE(m_control.RestartHelperServiceAndWait()); });
         },
         Promise::held},
        {"reconnected after the helper restart",
         [&] { ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString(); },
         Promise::tunnel},
        {"user disconnect",
         [&] {
             disconnectFromHome();
             // The button turns before the teardown behind it ends.
             testing::spinUntil([&] { return broken(Promise::nothingOfOurs).isEmpty(); });
         },
         Promise::nothingOfOurs},
        {"client exited",
         [&] {
             clickConnectButton();
             ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString();
             ASSERT_TRUE(broken(Promise::tunnel).isEmpty());
             chooseTrayItem(QStringLiteral("Exit"));
             ASSERT_TRUE(testing::spinUntil([] { return testing::ownAdapters().isEmpty(); }))
                 << testing::ownAdapters().join(", ").toStdString();
         },
         Promise::nothingOfOurs},
    };
    for (const Step& step : walk) {
        SCOPED_TRACE(step.state);
        ASSERT_NO_FATAL_FAILURE(step.act());
        EXPECT_EQ(broken(step.promise), QStringList());
    }
}

}  // namespace
}  // namespace zavro::e2e
