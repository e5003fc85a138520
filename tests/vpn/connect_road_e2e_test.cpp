// The whole connect road on a simulated machine: the controller over the runner's own channel,
// the real helper service behind its pipe, the libXray.dll stand-in and a loopback VLESS server.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"
#include "app/routing/geo_files.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/routing/xray_deployment_settings.h"
#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"
#include "helper/caller_check.h"
#include "helper/tunnel_adapters.h"
#include "platform/sim/machine.h"
#include "runner/channel_host.h"
#include "runner/helper_pipe_client.h"
#include "runner/helper_service_control.h"
#include "runner/runner_helper_side.h"
#include "runner/vpn_channel_dispatcher.h"
#include "tests/helper/net/sim_fixture.h"
#include "tools/loopback/loopback_servers.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using namespace zavro::loopback;

bool processGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

QString hostToWindows(const QString& native) {
    return QString::fromStdU16String(sim::toWindowsPath(native.toStdString()));
}

QString windowsToHost(const QString& windows) {
    const auto host = sim::toHostPath(windows.toStdU16String());
    return host.empty() ? QString() : QString::fromStdString(host.string());
}

class ConnectRoadTest : public helper::testing::SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        installWindowsPathMapping(hostToWindows, windowsToHost);
    }

    void TearDown() override {
        if (m_installed) {
            setenv("ZAVRO_SIM_ELEVATED", "1", 1);
            const int pid = static_cast<int>(runner::HelperServiceProcessId());
            m_control.RunHelperElevated(u"--uninstall");
            if (pid > 0 && !testing::spinUntil([pid] { return processGone(pid); }, 15'000))
                kill(pid, SIGKILL);
        }
        installWindowsPathMapping(nullptr, nullptr);
        SimMachineTest::TearDown();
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

    runner::HelperServiceControl m_control{[] { return std::u16string(sim::kProgramFolder); }};
    runner::RunnerHelperSide m_side{m_control, {}};
    runner::ChannelHost m_channel{[this](const std::string& method, const ChannelValue& arguments) {
        return runner::HandleVpnChannelCall(m_side, method, arguments);
    }};
    bool m_installed = false;
};

TEST_F(ConnectRoadTest, ConnectCarriesTrafficAndDisconnectLeavesNoTunnelRoutes) {
    LocalVpnServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    LoopbackHttpEchoServer echo;
    ASSERT_TRUE(echo.start());

    // The helper service installed as the app installs it, and this program admitted as its
    // runner.
    m_installed = true;
    const ChannelAnswer installed =
        testing::awaitTask(m_channel.call("installHelperService", nullptr));
    ASSERT_TRUE(installed.isSuccess()) << installed.error.toString();
    ASSERT_EQ(helper::WriteInstalledRunnerPath(helper::GetModulePath()), 0u);

    const QString programDir = QString::fromStdString(ProgramDir().string());
    XrayDeploymentSettings deployment =
        XrayDeploymentSettings::loadFile(QDir(programDir).filePath("data/xray_deployment.json"));
    deployment.tunDnsServers.addresses = {"127.0.0.53", "127.0.0.54", "::1", "::1"};
    deployment.builtIn.sniffingExcludedDomain = "push.invalid";
    const XrayConfig config =
        ProxyUriConfigBuilder::buildConfig(QString::fromStdString(server.proxyUri()), deployment);

    WindowsVpnSettings settings;
    settings.programDir = programDir;
    settings.wintunDownloadUrl = QStringLiteral("https://wintun.test/");
    settings.dnsServers = deployment.tunDnsServers;
    WindowsVpnController controller(m_channel, systemClock(), systemTimers(), {}, settings);

    QTemporaryDir support;
    ASSERT_TRUE(support.isValid());
    VpnConnectSettings road;
    road.supportFolder = support.path();
    road.assets = std::make_shared<ProgramFolderAssets>(programDir);
    road.endpoints.echoHost = QStringLiteral("127.0.0.1");
    road.endpoints.echoHttpPort = echo.port();
    road.endpoints.echoHttpsUrl = QStringLiteral("https://127.0.0.1:9/");
    // Nothing may leave the machine: names resolve to loopback, the HTTPS check fails closed.
    road.lookup = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{"127.0.0.1"}; };
    road.lookupIpv4 = road.lookup;
    road.httpsCheck = [](QString, Millis) -> QCoro::Task<bool> { co_return false; };
    road.loadKillSwitch = []() -> QCoro::Task<bool> { co_return false; };
    controller.setConnectRoad(road);
    controller.probes().setEndpoints(road.endpoints);

    auto connected = testing::start(controller.connect(config));
    ASSERT_TRUE(testing::spinUntil([&] { return connected->done; }, 90'000));
    ASSERT_FALSE(connected->error) << describeException(connected->error).toStdString();
    EXPECT_TRUE(controller.connected);

    // The speed monitor reads xray's own totals from the stand-in's metrics page; they grow
    // with the request.
    ConnectionSpeedMonitor monitor(windowsTrafficSources(controller));
    const auto before = testing::awaitTask(monitor.fetchXrayTotals());
    ASSERT_TRUE(before.has_value());

    const auto socksPort = socksInboundPort(controller.warmConfig.value_or(config));
    ASSERT_TRUE(socksPort.has_value());
    EXPECT_EQ(httpGetViaSocks5(*socksPort, "127.0.0.1", echo.port(), "/through-tunnel", &error),
              "echo /through-tunnel")
        << error;

    const auto after = testing::awaitTask(monitor.fetchXrayTotals());
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->receivedBytes, before->receivedBytes);
    EXPECT_GT(after->sentBytes, before->sentBytes);

    const QStringList onTunnel = routesOn(controller.adapterAlias);
    EXPECT_TRUE(onTunnel.contains("0.0.0.0/1")) << onTunnel.join(", ").toStdString();
    EXPECT_TRUE(onTunnel.contains("128.0.0.0/1")) << onTunnel.join(", ").toStdString();
    const QStringList direct = routesOn(QStringLiteral("Ethernet"));
    EXPECT_TRUE(direct.contains("127.0.0.1/32")) << direct.join(", ").toStdString();

    auto disconnected = testing::start(controller.disconnect());
    ASSERT_TRUE(testing::spinUntil([&] { return disconnected->done; }, 60'000));
    ASSERT_FALSE(disconnected->error) << describeException(disconnected->error).toStdString();
    EXPECT_FALSE(controller.connected);
    const QStringList left = routesOn(controller.adapterAlias);
    EXPECT_FALSE(left.contains("0.0.0.0/1") || left.contains("128.0.0.0/1"))
        << left.join(", ").toStdString();
    EXPECT_FALSE(routesOn(QStringLiteral("Ethernet")).contains("127.0.0.1/32"));
}

}  // namespace
}  // namespace zavro
