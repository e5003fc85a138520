// A new user on the main road: signs in by e-mail code, picks a location, connects, and traffic
// reaches a loopback page through the core and the exit server; disconnecting takes the tunnel's
// routes and resolvers away again.

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "tests/e2e/road_fixture.h"

namespace zavro::e2e {
namespace {

using MainRoadTest = RoadTest;

TEST_F(MainRoadTest, SignInConnectCarryTrafficDisconnect) {
    startProgram();
    signInByEmailCode(QStringLiteral("new@example.org"));
    // A signed-in user with a subscription gets no plans sheet.
    EXPECT_EQ(find<QWidget>("plans_placeholder"), nullptr);
    auto* count = qobject_cast<QLabel*>(waitVisible("home_locations_count"));
    ASSERT_NE(count, nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return count->text() == "Locations: 4"; }))
        << count->text().toStdString();

    connectTo(QStringLiteral("Germany"));
    auto* status = find<QWidget>("home_status_label");
    ASSERT_NE(status, nullptr);
    QStringList statusTexts;
    for (auto* label : status->findChildren<QLabel*>()) statusTexts << label->text();
    EXPECT_TRUE(statusTexts.contains("Protected")) << statusTexts.join("|").toStdString();
    EXPECT_TRUE(testing::spinUntil([&] { return m_trayStatus == "Status: Connected"; }))
        << m_trayStatus.toStdString();

    std::string error;
    EXPECT_EQ(getThroughCore("/through-the-tunnel", &error), "echo /through-the-tunnel") << error;
    const QStringList onTunnel = routesOn(QStringLiteral("Zavro VPN"));
    EXPECT_TRUE(onTunnel.contains("0.0.0.0/1")) << onTunnel.join(", ").toStdString();
    EXPECT_TRUE(onTunnel.contains("128.0.0.0/1")) << onTunnel.join(", ").toStdString();
    EXPECT_EQ(dnsOn(QStringLiteral("Zavro VPN")), QStringList({"127.0.0.53", "127.0.0.54"}));

    // Without the exit server the same request goes nowhere.
    m_exit.stop();
    EXPECT_EQ(getThroughCore("/after-exit-stopped"), "");

    QTest::mouseClick(find<QAbstractButton>("home_disconnect_button"), Qt::LeftButton);
    ASSERT_NE(waitVisible("home_connect_button", 60'000), nullptr);
    ASSERT_TRUE(testing::spinUntil(
        [&] {
            const QStringList left = routesOn(QStringLiteral("Zavro VPN"));
            return !left.contains("0.0.0.0/1") && !left.contains("128.0.0.0/1");
        },
        60'000))
        << routesOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
    EXPECT_TRUE(testing::spinUntil([&] { return m_trayStatus == "Status: Disconnected"; }))
        << m_trayStatus.toStdString();
    EXPECT_TRUE(testing::spinUntil([&] { return dnsOn(QStringLiteral("Zavro VPN")).isEmpty(); }))
        << dnsOn(QStringLiteral("Zavro VPN")).join(", ").toStdString();
}

}  // namespace
}  // namespace zavro::e2e
