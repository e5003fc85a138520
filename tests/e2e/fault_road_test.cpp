// Faults on the main road: a part of the stack dies or goes away while the user is connected or
// connecting, and the window tells the user, the machine's routes stay safe, and the connection
// comes back where it can.

#include <QAbstractButton>
#include <QFile>
#include <QTest>

#include "app/account/session_controller.h"
#include "app/core/secure_store.h"
#include "app/screens/connection/home_screen.h"
#include "tests/e2e/road_fixture.h"
#include "tests/support/switchable_core.h"

namespace zavro::e2e {
namespace {

using FaultRoadTest = RoadTest;

const QString kCrashNotice =
    QStringLiteral("VPN connection stopped unexpectedly. Restoring internet access...");

TEST_F(FaultRoadTest, CoreKilledWhileConnectedShowsTheNoticeCountsDownAndConnectsAgain) {
    ASSERT_NO_FATAL_FAILURE(startConnected(QStringLiteral("crash@example.org"),
                                           /*autoReconnect=*/true,
                                           /*killSwitch=*/false));

    const int core = corePid();
    killProcess(core);
    // The watchdog looks every 5 s.
    EXPECT_TRUE(testing::spinUntil([&] { return m_snacks.contains(kCrashNotice); }, 20'000))
        << m_snacks.join(" | ").toStdString();
    EXPECT_TRUE(testing::spinUntil(
        [&] { return m_statusLines.contains(QStringLiteral("Restoring VPN in 2 sec.")); }, 20'000))
        << m_statusLines.join(" | ").toStdString();
    ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString();
    EXPECT_NE(corePid(), core);
    std::string error;
    EXPECT_EQ(getThroughCore("/after-the-crash", &error), "echo /after-the-crash") << error;
    EXPECT_TRUE(routesOn(QStringLiteral("Zavro VPN")).contains("0.0.0.0/1"));
}

TEST_F(FaultRoadTest, HelperKilledDuringAConnectIsStartedAgainAndNoRouteIsLeftHalfApplied) {
    startProgram();
    signInByEmailCode(QStringLiteral("helper@example.org"));
    auto* home = find<HomeScreen>("home_screen");
    ASSERT_NE(home, nullptr);
    const HomeScreenFields& fields = home->state().state();
    const QStringList ethernetBefore = routesOn(QStringLiteral("Ethernet"));
    const int helper = helperPid();
    ASSERT_GT(helper, 0);

    pickLocation(QStringLiteral("Germany"));
    clickConnectButton();
    ASSERT_TRUE(testing::spinUntil([&] { return fields.busy; }));
    killProcess(helper);
    // The connect finds the helper gone and has the service started again.
    ASSERT_TRUE(waitConnected()) << fields.statusMessage.toStdString();
    EXPECT_NE(helperPid(), 0);
    EXPECT_NE(helperPid(), helper);
    std::string error;
    EXPECT_EQ(getThroughCore("/helper-back", &error), "echo /helper-back") << error;

    disconnectFromHome();
    EXPECT_TRUE(testing::spinUntil([] { return routesOn(QStringLiteral("Zavro VPN")).isEmpty(); }))
        << routesOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
    EXPECT_TRUE(testing::spinUntil([&] {
        return routesOn(QStringLiteral("Ethernet")) == ethernetBefore;
    })) << routesOn(QStringLiteral("Ethernet")).join(", ").toStdString();

    // The next connect works as any other.
    clickConnectButton();
    ASSERT_TRUE(waitConnected()) << fields.statusMessage.toStdString();
    EXPECT_EQ(getThroughCore("/next-connect", &error), "echo /next-connect") << error;
}

TEST_F(FaultRoadTest, BackendStoppedWhileConnectedLeavesTheTunnelAndTheSessionAlone) {
    ASSERT_NO_FATAL_FAILURE(startConnected(QStringLiteral("offline@example.org")));

    m_backend.stop();
    // The check the session runs every half minute while signed in.
    testing::awaitTask(SessionController::instance().backgroundCheck());
    EXPECT_EQ(SessionController::instance().status(), AuthGateStatus::authorized);
    EXPECT_FALSE(m_secure->values.value(SecureKeys::grpcAccessToken).isEmpty());
    std::string error;
    EXPECT_EQ(getThroughCore("/backend-gone", &error), "echo /backend-gone") << error;
    EXPECT_TRUE(routesOn(QStringLiteral("Zavro VPN")).contains("0.0.0.0/1"));
    auto* home = find<HomeScreen>("home_screen");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_TRUE(home->state().state().connected);
    EXPECT_TRUE(m_snacks.isEmpty()) << m_snacks.join(" | ").toStdString();

    // The window still answers: the user can disconnect.
    disconnectFromHome();
    EXPECT_TRUE(testing::spinUntil([] { return routesOn(QStringLiteral("Zavro VPN")).isEmpty(); }))
        << routesOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
}

TEST_F(FaultRoadTest, RevokedDeviceIsDisconnectedAndSentToSignIn) {
    ASSERT_NO_FATAL_FAILURE(startConnected(QStringLiteral("revoked@example.org")));

    ASSERT_TRUE(m_backend.revokeSessions(QStringLiteral("revoked@example.org")));
    // The check the session runs every half minute while signed in.
    testing::awaitTask(SessionController::instance().backgroundCheck());
    EXPECT_NE(waitVisible("auth_email_field"), nullptr) << "no sign-in form";
    EXPECT_TRUE(testing::spinUntil([] { return routesOn(QStringLiteral("Zavro VPN")).isEmpty(); }))
        << routesOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
    EXPECT_TRUE(testing::spinUntil([&] { return m_trayStatus == "Status: Disconnected"; }))
        << m_trayStatus.toStdString();
    for (const QString& key : {SecureKeys::grpcAccessToken, SecureKeys::grpcRefreshToken})
        EXPECT_TRUE(m_secure->values.value(key).isEmpty()) << key.toStdString();
}

TEST_F(FaultRoadTest, KillSwitchKeepsTheTunnelRoutesWhileTheReconnectFails) {
    ASSERT_NO_FATAL_FAILURE(startConnected(QStringLiteral("killswitch@example.org"),
                                           /*autoReconnect=*/true,
                                           /*killSwitch=*/true));
    // What may take the physical adapter: the machine's own routes and the server's and the
    // service's prefixes the connect put there.
    const QStringList allowedOnEthernet = routesOn(QStringLiteral("Ethernet"));
    const auto expectNoLeak = [&](const char* step) {
        const QStringList onTunnel = routesOn(QStringLiteral("Zavro VPN"));
        EXPECT_TRUE(onTunnel.contains("0.0.0.0/1") && onTunnel.contains("128.0.0.0/1"))
            << step << ": " << onTunnel.join(", ").toStdString();
        for (const QString& prefix : routesOn(QStringLiteral("Ethernet")))
            EXPECT_TRUE(allowedOnEthernet.contains(prefix)) << step << ": " << prefix.toStdString();
    };

    // The next core the helper starts refuses to run.
    testing::SwitchableCore core(m_dir.filePath(QStringLiteral("v2ray")));
    core.setWorking(false);
    killProcess(corePid());
    ASSERT_TRUE(testing::spinUntil([&] { return m_snacks.contains(kCrashNotice); }, 20'000));
    expectNoLeak("engaged");
    ASSERT_TRUE(testing::spinUntil(
        [&] { return m_statusLines.contains(QStringLiteral("Restoring VPN in 4 sec.")); }, 30'000))
        << m_statusLines.join(" | ").toStdString();
    expectNoLeak("after the failed reconnect");

    // The core works again: the next attempt replaces the kept routes with its own.
    core.setWorking(true);
    ASSERT_TRUE(waitConnected()) << m_statusLines.join(" | ").toStdString();
    expectNoLeak("connected again");
    std::string error;
    EXPECT_EQ(getThroughCore("/reconnected", &error), "echo /reconnected") << error;

    disconnectFromHome();
    EXPECT_TRUE(testing::spinUntil([] { return routesOn(QStringLiteral("Zavro VPN")).isEmpty(); }))
        << routesOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
}

}  // namespace
}  // namespace zavro::e2e
