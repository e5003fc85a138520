// A user who bypasses "ru" (stored before the program starts): connecting puts the country's
// prefixes on the physical adapter beside the tunnel's routes, disconnecting takes them away.

#include <QAbstractButton>
#include <QTest>

#include "app/core/settings_store.h"
#include "tests/e2e/road_fixture.h"

namespace zavro::e2e {
namespace {

using BypassRoadTest = RoadTest;

TEST_F(BypassRoadTest, RuBypassRoutesComeWithTheTunnelAndGoWithIt) {
    auto saved = testing::start(SettingsStore::instance().saveBypassCountries({"ru"}));
    ASSERT_TRUE(testing::spinUntil([&] { return saved->done; }));

    startProgram();
    signInByEmailCode(QStringLiteral("bypass@example.org"));
    connectTo(QStringLiteral("Germany"));

    // A sample of the shipped "ru" list goes around the tunnel; the default stays on it.
    const QStringList physical = routesOn(QStringLiteral("Ethernet"));
    for (const char* prefix : {"2.56.0.0/14", "5.8.0.0/16", "5.16.0.0/13"})
        EXPECT_TRUE(physical.contains(prefix))
            << prefix << " in " << physical.join(", ").toStdString();
    const QStringList onTunnel = routesOn(QStringLiteral("Zavro VPN"));
    EXPECT_TRUE(onTunnel.contains("0.0.0.0/1")) << onTunnel.join(", ").toStdString();
    std::string error;
    EXPECT_EQ(getThroughCore("/bypassing", &error), "echo /bypassing") << error;

    QTest::mouseClick(find<QAbstractButton>("home_disconnect_button"), Qt::LeftButton);
    ASSERT_NE(waitVisible("home_connect_button", 60'000), nullptr);
    EXPECT_TRUE(testing::spinUntil(
        [&] {
            const QStringList left = routesOn(QStringLiteral("Ethernet"));
            return !left.contains("2.56.0.0/14") && !left.contains("5.8.0.0/16") &&
                   !left.contains("5.16.0.0/13");
        },
        60'000))
        << routesOn(QStringLiteral("Ethernet")).join(", ").toStdString();
}

}  // namespace
}  // namespace zavro::e2e
