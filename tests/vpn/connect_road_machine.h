#pragma once

// The connect road's real parts on a prepared simulated machine: the runner's own channel to the
// helper service it installs, and a controller whose every checked host is on loopback. Shared
// by the end-to-end test and the connect road benchmark.

#include <signal.h>

#include <QDir>
#include <QStringList>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/windows_path.h"
#include "app/routing/geo_files.h"
#include "app/routing/proxy_uri_config_builder.h"
#include "app/routing/xray_deployment_settings.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"
#include "helper/caller_check.h"
#include "helper/tunnel_adapters.h"
#include "platform/sim/machine.h"
#include "runner/channel_host.h"
#include "runner/helper_service_control.h"
#include "runner/runner_helper_side.h"
#include "runner/vpn_channel_dispatcher.h"
#include "tests/support/test_tasks.h"

namespace zavro::testing {

class ConnectRoadMachine {
public:
    // `programDir`: the build's program folder, with the helper, the stand-ins and data/.
    explicit ConnectRoadMachine(QString programDir) : m_programDir(std::move(programDir)) {
        installWindowsPathMapping(hostToWindows, windowsToHost);
    }
    ~ConnectRoadMachine() {
        uninstallHelper();
        installWindowsPathMapping(nullptr, nullptr);
    }
    ConnectRoadMachine(const ConnectRoadMachine&) = delete;
    ConnectRoadMachine& operator=(const ConnectRoadMachine&) = delete;

    // The helper service installed through the channel, as the app installs it, and this
    // program admitted as its runner.
    bool installHelper(std::string* error) {
        m_installed = true;
        const ChannelAnswer installed = awaitTask(m_channel.call("installHelperService", nullptr));
        if (!installed.isSuccess()) {
            *error = installed.error.toString();
            return false;
        }
        if (helper::WriteInstalledRunnerPath(helper::GetModulePath()) != 0) {
            *error = "cannot record this program as the helper's runner";
            return false;
        }
        return true;
    }

    // Stops the service (its process too, should it linger) and removes it.
    void uninstallHelper() {
        if (!m_installed) return;
        m_installed = false;
        setenv("ZAVRO_SIM_ELEVATED", "1", 1);
        const int pid = static_cast<int>(runner::HelperServiceProcessId());
        m_control.RunHelperElevated(u"--uninstall");
        if (pid > 0 && !spinUntil([pid] { return processGone(pid); }, 15'000)) kill(pid, SIGKILL);
    }

    // The configuration that reaches `proxyUri` through the core, with loopback tunnel resolvers.
    XrayConfig configFor(const std::string& proxyUri) const {
        return ProxyUriConfigBuilder::buildConfig(QString::fromStdString(proxyUri), deployment());
    }

    // A controller on the system clock and timers over the runner's channel. Its connect keeps
    // its files in `supportFolder`, reads the echo page on 127.0.0.1:`echoPort`, resolves every
    // name to 127.0.0.1, fails the HTTPS check closed, and reads the kill switch from
    // `killSwitch`.
    std::unique_ptr<WindowsVpnController> makeController(
        const QString& supportFolder, int echoPort, std::shared_ptr<std::atomic<bool>> killSwitch,
        WindowsVpnTimings timings = {}) {
        WindowsVpnSettings settings;
        settings.programDir = m_programDir;
        settings.wintunDownloadUrl = QStringLiteral("https://wintun.test/");
        settings.dnsServers = deployment().tunDnsServers;
        auto controller = std::make_unique<WindowsVpnController>(m_channel, systemClock(),
                                                                 systemTimers(), timings, settings);
        VpnConnectSettings road;
        road.supportFolder = supportFolder;
        road.assets = std::make_shared<ProgramFolderAssets>(m_programDir);
        road.endpoints.echoHost = QStringLiteral("127.0.0.1");
        road.endpoints.echoHttpPort = echoPort;
        road.endpoints.echoHttpsUrl = QStringLiteral("https://127.0.0.1:9/");
        road.lookup = [](QString) -> QCoro::Task<QStringList> {
            co_return QStringList{"127.0.0.1"};
        };
        road.lookupIpv4 = road.lookup;
        road.httpsCheck = [](QString, Millis) -> QCoro::Task<bool> { co_return false; };
        road.loadKillSwitch = [killSwitch]() -> QCoro::Task<bool> { co_return killSwitch->load(); };
        controller->setConnectRoad(road);
        controller->probes().setEndpoints(road.endpoints);
        return controller;
    }

    MethodChannel& channel() { return m_channel; }

    // The channel methods called since the last clear, in order.
    QStringList calls() {
        std::lock_guard lock(m_callsMutex);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard lock(m_callsMutex);
        m_calls.clear();
    }
    // Runs `observer` with the method's name after each channel call has been answered, on the
    // channel's thread; none to stop.
    void afterEachCall(std::function<void(const std::string& method)> observer) {
        std::lock_guard lock(m_callsMutex);
        m_afterCall = std::move(observer);
    }

private:
    static bool processGone(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }
    static QString hostToWindows(const QString& native) {
        return QString::fromStdU16String(sim::toWindowsPath(native.toStdString()));
    }
    static QString windowsToHost(const QString& windows) {
        const auto host = sim::toHostPath(windows.toStdU16String());
        return host.empty() ? QString() : QString::fromStdString(host.string());
    }

    XrayDeploymentSettings deployment() const {
        XrayDeploymentSettings deployment = XrayDeploymentSettings::loadFile(
            QDir(m_programDir).filePath("data/xray_deployment.json"));
        deployment.tunDnsServers.addresses = {"127.0.0.53", "127.0.0.54", "::1", "::1"};
        deployment.builtIn.sniffingExcludedDomain = "push.invalid";
        return deployment;
    }

    QString m_programDir;
    runner::HelperServiceControl m_control{[] { return std::u16string(sim::kProgramFolder); }};
    runner::RunnerHelperSide m_side{m_control, {}};
    std::mutex m_callsMutex;
    QStringList m_calls;
    std::function<void(const std::string&)> m_afterCall;
    runner::ChannelHost m_channel{[this](const std::string& method, const ChannelValue& arguments) {
        {
            std::lock_guard lock(m_callsMutex);
            m_calls << QString::fromStdString(method);
        }
        ChannelAnswer answer = runner::HandleVpnChannelCall(m_side, method, arguments);
        std::lock_guard lock(m_callsMutex);
        if (m_afterCall) m_afterCall(method);
        return answer;
    }};
    bool m_installed = false;
};

}  // namespace zavro::testing
