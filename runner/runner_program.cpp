#include "runner/runner_program.h"

#include <QApplication>

#include <cstdlib>

#include "app/account/session_controller.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/routing/built_in_xray_config.h"
#include "app/screens/connection/windows_home_vpn_controller.h"
#include "app/shell/app_main.h"
#include "app/shell/fakes/fake_neighbours.h"
#include "app/shell/home_neighbours.h"
#include "app/shell/placeholder_pages.h"
#include "app/shell/qt_window_platform.h"
#include "app/shell/session_status_adapter.h"
#include "app/shell/sign_in_session_adapter.h"
#include "app/shell/windows_vpn_port.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_service.h"
#include "app/vpn/windows_vpn_controller.h"
#include "runner/channel_host.h"
#include "runner/path_seam.h"
#include "runner/runner_helper_side.h"
#include "runner/vpn_channel_dispatcher.h"

namespace zavro::runner {
namespace {

// Without a root there is nothing to show: a failed start ends the program (the module has
// logged why).
QCoro::Task<void> startModule(QStringList arguments, AppMainEnvironment environment) {
    bool failed = false;
    try {
        // Started outside the await: g++ 12 mishandles argument temporaries inside co_await.
        auto run = appMain(std::move(arguments), std::move(environment));
        co_await std::move(run);
    } catch (...) {
        failed = true;
    }
    if (failed) QCoreApplication::exit(EXIT_FAILURE);
}

}  // namespace

// The version policy is a stand-in until its own code joins the program.
int runProgram(ProgramParts parts) {
    // Closing the window only hides it; the tray's Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallMachinePathMapping();

    // The channel outlives the window and the root that calls through it.
    std::unique_ptr<HelperSide> helperSide =
        parts.helperSide ? std::move(parts.helperSide) : std::make_unique<RunnerHelperSide>();
    ChannelHost channel(
        [side = helperSide.get()](const std::string& method, const ChannelValue& arguments) {
            return HandleVpnChannelCall(*side, method, arguments);
        });

    // The program owns the window; destroying it through the platform only closes it. It goes
    // before the neighbours below, which the root still refers to while it is torn down.
    auto host = std::make_unique<MainWindowHost>();
    host->setWindowTitle(QStringLiteral("Zavro VPN"));
    // Logical units; Qt scales them to the screen.
    host->setGeometry(10, 10, 1280, 720);
    QtWindowPlatform window(host.get());
    RunnerWindow nativeWindow(host.get(), window, parts.windowTimings);
    if (!nativeWindow.Create()) {
        consoleLine(QStringLiteral("🚨 The main window could not be created"));
        return 1;
    }
    // The process-wide VPN controller talks to the machine through the channel.
    std::unique_ptr<shell::WindowsVpnPort> windowsVpn;
    if (!parts.vpn)
        windowsVpn =
            std::make_unique<shell::WindowsVpnPort>(WindowsVpnController::createInstance(channel));
    shell::VpnControllerPort* vpn = parts.vpn ? parts.vpn : windowsVpn.get();
    // The session's snapshot brings the locations; the catalogue lists them before it asks for
    // the server list.
    SessionDependencies sessionDependencies;
    sessionDependencies.routeOptionsToServerMaps =
        [](const google::protobuf::RepeatedPtrField<XrayRouteOption>& options) {
            return routeOptionsToServerMaps(options);
        };
    SessionController::configureInstance(std::move(sessionDependencies));
    ServerService::instance().setSnapshotProvider(
        [] { return SessionController::instance().routes(); });
    shell::FakeVersionPolicy versionPolicy;
    shell::SessionStatusAdapter session(SessionController::instance(), vpn, &versionPolicy,
                                        systemTimers());

    shell::SignInSessionAdapter signIn(SessionController::instance(), session);

    AppMainEnvironment environment;
    environment.channel = &channel;
    auto& shell = environment.shell;
    shell.window = &window;
    shell.makeTray = [&window, makeTray = std::move(parts.makeTray)] { return makeTray(window); };
    shell.vpn = vpn;
    shell.builtInXrayConfig = [] { return builtInXrayConfig(); };
    shell.session = &session;
    shell.signIn = &signIn;
    shell.versionPolicy = &versionPolicy;
    shell.appSettings = &AppSettings::instance();
    shell.timers = &systemTimers();
    shell.makeSettingsScreen = [] { return new shell::SettingsPlaceholderPage; };
    // The home screen drives the Windows controller itself; a port given by a test stands in.
    std::unique_ptr<HomeVpnController> homeVpn;
    if (windowsVpn)
        homeVpn = std::make_unique<WindowsHomeVpnController>(WindowsVpnController::instance());
    else
        homeVpn = std::make_unique<shell::ShellHomeVpnController>(vpn);
    shell::ShellHomeSession homeSession(&session);
    shell.makeHomeShell = [&homeVpn, &homeSession] {
        HomeShellDependencies home;
        home.screen.controller = homeVpn.get();
        home.screen.session = &homeSession;
        home.pages = shell::placeholderHomePages();
        return new HomeShell(std::move(home));
    };
    environment.runApp = [root = host.get()](ZavroVpnApp* app) { root->setRoot(app); };

    auto started = startModule(std::move(parts.arguments), std::move(environment));
    const int code = QApplication::exec();
    host.reset();
    return code;
}

}  // namespace zavro::runner
