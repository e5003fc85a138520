// A signed-in user whose build must be updated sends a diagnostic report from the version gate;
// the program probes the backend's own loopback listeners and the report reaches the backend.

#include <QAbstractButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/core/ui/snack_bar_host.h"
#include "app/support/client_version_policy.h"
#include "tests/e2e/road_fixture.h"

namespace zavro::e2e {
namespace {

using SupportRoadTest = RoadTest;

// Signing in first matters: the report is expected to carry the authorized state next to the
// policy that forced the update.
TEST_F(SupportRoadTest, VersionGateSendsADiagnosticReport) {
    startProgram();
    signInByEmailCode(QStringLiteral("report@example.org"));

    ClientVersionPolicyResponse required;
    required.set_decision(usermanager::CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED);
    // The program runs in this process, so setting the shared controller's state raises the gate
    // without the backend having to demand an update.
    ClientVersionPolicyController::instance().setState(
        {ClientVersionPolicyMode::updateRequired, required, QDateTime::currentDateTimeUtc()});
    auto* send = qobject_cast<QAbstractButton*>(waitVisible("version_gate_diagnostics"));
    ASSERT_NE(send, nullptr) << "no version gate";
    auto* snacks = find<ui::SnackBarHost>("snack_bar");
    ASSERT_NE(snacks, nullptr);
    QStringList shown;
    // Connected before the click, so that a quickly shown message isn't missed.
    QObject::connect(snacks, &ui::SnackBarHost::currentChanged, snacks,
                     [&shown](const QString& text) {
                         if (!text.isEmpty()) shown << text;
                     });
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(testing::spinUntil([&] { return !shown.isEmpty(); }, 60'000));
    // The whole list is compared, so an error message shown before the success text fails the test
    // too.
    EXPECT_EQ(shown, QStringList{"Report sent to support"});

    // The backend is asked only after the program has reported success, so an empty answer means
    // the upload did not arrive.
    const QByteArray bytes = m_backend.lastReport();
    ASSERT_FALSE(bytes.isEmpty()) << "no report arrived";
    const auto report = nlohmann::json::parse(bytes.toStdString());
    EXPECT_EQ(report["auth"]["status"], "authorized");
    EXPECT_EQ(report["clientVersionPolicy"]["mode"], "updateRequired");
    // This start value tells a probe that is absent from the report apart from one that ran and
    // did not pass.
    std::string egress = "missing";
    for (const auto& probe : report["probeMatrix"]["contexts"][0]["probes"])
        if (probe["probe"] == "public_egress_identity_class") egress = probe["status"];
    EXPECT_EQ(egress, "passed") << report["probeMatrix"].dump();
}

}  // namespace
}  // namespace zavro::e2e
