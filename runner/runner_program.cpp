#include "runner/runner_program.h"

#include <QApplication>
#include <QLocale>
#include <QProcessEnvironment>

#include <cstdlib>
#include <optional>

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/autostart_service.h"
#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/core/ui/navigator.h"
#include "app/routing/built_in_xray_config.h"
#include "app/screens/account/checkout_sheet.h"
#include "app/screens/account/devices_screen.h"
#include "app/screens/account/plans_screen.h"
#include "app/screens/account/profile_screen.h"
#include "app/screens/account/support_chat_screen.h"
#include "app/screens/connection/settings_screen.h"
#include "app/screens/connection/windows_home_vpn_controller.h"
#include "app/shell/app_main.h"
#include "app/shell/home_neighbours.h"
#include "app/shell/qt_window_platform.h"
#include "app/shell/session_status_adapter.h"
#include "app/shell/sign_in_session_adapter.h"
#include "app/shell/windows_vpn_port.h"
#include "app/support/bug_report_service.h"
#include "app/support/client_version_policy.h"
#include "app/support/debug_report_service.h"
#include "app/support/support_chat_controller.h"
#include "app/support/support_info_repository.h"
#include "app/support/support_settings.h"
#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_service.h"
#include "app/vpn/vpn_connect_settings.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"
#include "runner/channel_host.h"
#include "runner/heap_trim.h"
#include "runner/installer_hand_off.h"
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

QWidget* makeProfileScreen(bool openTopUp, bool openAccountSecurity) {
    ProfileScreenDependencies profile;
    profile.session = &SessionController::instance();
    profile.billing = &BillingController::instance();
    profile.gate.isFeatureAllowed = [](QString key) {
        return ClientVersionPolicyController::instance().isFeatureAllowed(std::move(key));
    };
    profile.gate.refusalMessage = [] {
        return versionRefusalText(ClientVersionPolicyController::instance().state(), {});
    };
    profile.versionPolicy = &ClientVersionPolicyController::instance();
    return new ProfileScreen(std::move(profile), {openTopUp, openAccountSecurity});
}

// The diagnostics service, made at the first report: the backend settings are applied when the
// module starts. Shared with a running upload or bug report, which may outlive the program.
using ReportsSource = std::function<std::shared_ptr<DebugReportService>()>;

// The settings page: the preferences, the devices card (whose openers push the profile) and
// the support half over the landed support services.
QWidget* makeSettingsScreen(const ReportsSource& reports) {
    SettingsScreenDependencies deps;
    SettingsScreenServices& services = deps.services;
    services.appSettings = &AppSettings::instance();
    services.settings = &SettingsStore::instance();
    services.makeAutostart = [] {
        return AutostartService(WindowsAutostart(WindowsAutostart::runningExecutable()));
    };
    services.uploadDiagnostics = [reports](std::function<void(double)> onProgress,
                                           std::function<bool()> isCancelled) -> QCoro::Task<void> {
        const std::shared_ptr<DebugReportService> service = reports();
        auto upload = service->uploadDiagnostics(std::move(onProgress), std::move(isCancelled));
        co_await std::move(upload);
    };
    services.submitBugReport = [reports](QString category, QString description,
                                         QString title) -> QCoro::Task<BugReportReceipt> {
        const std::shared_ptr<DebugReportService> service = reports();
        BugReportService bugs(*service);
        auto submit = bugs.submit(std::move(category), std::move(description), std::move(title));
        BugReportReceipt receipt = co_await std::move(submit);
        co_return receipt;
    };
    services.loadSupportInfo = [](QString code) -> QCoro::Task<SupportInfo> {
        SupportInfoRepository repository(UserManagerCalls(),
                                         SupportDeploymentSettings::instance().contacts);
        auto load = repository.loadSupportInfo(std::move(code));
        SupportInfo info = co_await std::move(load);
        co_return info;
    };
    services.createSupportTelegramLink = []() -> QCoro::Task<QUrl> {
        SupportInfoRepository repository(UserManagerCalls(),
                                         SupportDeploymentSettings::instance().contacts);
        auto create = repository.createSupportTelegramLink();
        QUrl link = co_await std::move(create);
        co_return link;
    };
    deps.makeDevicesCard = [](std::function<void()> openTopUp,
                              std::function<QCoro::Task<void>()> openAccountSecurity) {
        DevicesScreenDependencies devices;
        devices.session = &SessionController::instance();
        devices.billing = &BillingController::instance();
        devices.openTopUp = std::move(openTopUp);
        devices.openAccountSecurity = std::move(openAccountSecurity);
        return static_cast<QWidget*>(new DevicesScreen(std::move(devices)));
    };
    deps.makeProfile = makeProfileScreen;
    // Each opening of the chat has a controller of its own.
    deps.makeSupportChat = [] {
        return new SupportChatScreen([] {
            return std::make_unique<SupportChatController>(UserManagerApi::instance(),
                                                           SupportChatEndpoint::forProcess());
        });
    };
    return new SettingsScreen(std::move(deps));
}

}  // namespace

// Declared in teardown order reversed: the window goes first (the root still refers to the
// neighbours while it is torn down), the channel last.
struct Program::Parts {
    std::unique_ptr<HelperSide> helperSide;
    std::unique_ptr<ChannelHost> channel;
    std::unique_ptr<shell::WindowsVpnPort> windowsVpn;
    WindowsInstallerHandOff installerHandOff;
    std::unique_ptr<shell::SessionStatusAdapter> session;
    std::unique_ptr<shell::SignInSessionAdapter> signIn;
    std::unique_ptr<HomeVpnController> homeVpn;
    std::unique_ptr<shell::ShellHomeSession> homeSession;
    // Made at the first upload: the backend settings are applied when the module starts.
    // Shared with a running upload, which may outlive the program.
    std::shared_ptr<DebugReportService> diagnostics;
    std::unique_ptr<MainWindowHost> host;
    std::unique_ptr<QtWindowPlatform> window;
    std::unique_ptr<RunnerWindow> nativeWindow;
    std::optional<QCoro::Task<void>> started;
    bool created = false;
};

Program::Program(ProgramParts parts) : m(std::make_unique<Parts>()) {
    // Closing the window only hides it; the tray's Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallMachinePathMapping();

    // The channel outlives the window and the root that calls through it.
    m->helperSide =
        parts.helperSide ? std::move(parts.helperSide) : std::make_unique<RunnerHelperSide>();
    m->channel = std::make_unique<ChannelHost>(
        [side = m->helperSide.get()](const std::string& method, const ChannelValue& arguments) {
            return HandleVpnChannelCall(*side, method, arguments);
        });

    // The program owns the window; destroying it through the platform only closes it.
    m->host = std::make_unique<MainWindowHost>();
    m->host->holdShowUntilRoot();
    m->host->setWindowTitle(QStringLiteral("Zavro VPN"));
    // Logical units; Qt scales them to the screen.
    m->host->setGeometry(10, 10, 1280, 720);
    m->window = std::make_unique<QtWindowPlatform>(m->host.get());
    m->nativeWindow =
        std::make_unique<RunnerWindow>(m->host.get(), *m->window, parts.windowTimings);
    if (!m->nativeWindow->Create()) {
        consoleLine(QStringLiteral("🚨 The main window could not be created"));
        return;
    }
    m->created = true;
    // The process-wide VPN controller talks to the machine through the channel.
    if (!parts.vpn) {
        WindowsVpnSettings settings;
        if (!parts.programDir.isEmpty()) settings.programDir = parts.programDir;
        WindowsVpnController& controller = WindowsVpnController::createInstance(
            *m->channel, {}, systemClock(), systemTimers(), std::move(settings));
        // The readiness hosts are deployment settings; the demo stack points them at loopback.
        controller.setConnectRoad(
            VpnConnectSettings::fromEnvironment(QProcessEnvironment::systemEnvironment()));
        m->windowsVpn = std::make_unique<shell::WindowsVpnPort>(controller);
        ConnectionSpeedMonitor::instance().setSources(windowsTrafficSources(controller));
    }
    shell::VpnControllerPort* vpn = parts.vpn ? parts.vpn : m->windowsVpn.get();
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
    m->session = std::make_unique<shell::SessionStatusAdapter>(
        SessionController::instance(), vpn, &ClientVersionPolicyController::instance(),
        systemTimers());
    m->signIn =
        std::make_unique<shell::SignInSessionAdapter>(SessionController::instance(), *m->session);

    AppMainEnvironment environment;
    environment.channel = m->channel.get();
    auto& shell = environment.shell;
    shell.window = m->window.get();
    shell.makeTray = [window = m->window.get(), makeTray = std::move(parts.makeTray)] {
        return makeTray(*window);
    };
    shell.vpn = vpn;
    shell.builtInXrayConfig = [] { return builtInXrayConfig(); };
    shell.session = m->session.get();
    shell.signIn = m->signIn.get();
    shell.versionPolicy = &ClientVersionPolicyController::instance();
    shell.installerHandOff = &m->installerHandOff;
    SessionController* sessionController = &SessionController::instance();
    shell.gateSession.isSignedOut = [sessionController] {
        return sessionController->isSignedOut();
    };
    shell.gateSession.logout = [sessionController] { return sessionController->logout(); };
    ReportsSource reports = [parts = m.get()] {
        if (!parts->diagnostics) {
            parts->diagnostics = std::make_shared<DebugReportService>(DebugReportDependencies{
                UserManagerCalls(), DiagnosticProbeDependencies::forProcess(),
                DebugReportSources::fromControllers(SessionController::instance(),
                                                    BillingController::instance(),
                                                    ClientVersionPolicyController::instance()),
                QLocale::system().name()});
        }
        return parts->diagnostics;
    };
    shell.uploadDiagnostics = [reports]() -> QCoro::Task<void> {
        const std::shared_ptr<DebugReportService> service = reports();
        auto upload = service->uploadDiagnostics();
        co_await std::move(upload);
    };
    shell.appSettings = &AppSettings::instance();
    shell.timers = &systemTimers();
    shell.makeSettingsScreen = [reports] { return makeSettingsScreen(reports); };
    // The home screen drives the Windows controller itself; a port given by a test stands in.
    if (m->windowsVpn)
        m->homeVpn = std::make_unique<WindowsHomeVpnController>(WindowsVpnController::instance());
    else
        m->homeVpn = std::make_unique<shell::ShellHomeVpnController>(vpn);
    m->homeSession = std::make_unique<shell::ShellHomeSession>(m->session.get());
    shell.makeHomeShell = [parts = m.get(), reports] {
        HomeShellDependencies home;
        home.screen.controller = parts->homeVpn.get();
        home.screen.session = parts->homeSession.get();
        home.screen.versionPolicy = &ClientVersionPolicyController::instance();
        home.screen.account = &SessionController::instance();
        home.screen.billing = &BillingController::instance();
        home.refreshBilling = [] {
            return refreshHomeBilling(BillingController::instance(), SessionController::instance());
        };
        home.pages.makePlansSheet = [](PlansSheetContent content) {
            return new PlansScreen(std::move(content));
        };
        home.pages.makeCheckoutSheet = [](CheckoutSheetInputs inputs) {
            return new CheckoutSheet(std::move(inputs));
        };
        home.pages.makeSettings = [reports] { return makeSettingsScreen(reports); };
        home.pages.makeProfile = makeProfileScreen;
        return new HomeShell(std::move(home));
    };
    environment.runApp = [root = m->host.get()](ZavroVpnApp* app) { root->setRoot(app); };

    m->started.emplace(startModule(std::move(parts.arguments), std::move(environment)));
}

Program::~Program() {
    // The root still refers to the neighbours while it is torn down.
    m->host.reset();
    // The channel goes with the program; the controller's work left running must not call it.
    if (m->windowsVpn) WindowsVpnController::releaseInstance(*m->channel);
}

bool Program::created() const { return m->created; }

MainWindowHost& Program::window() { return *m->host; }

int runProgram(ProgramParts parts) {
    Program program(std::move(parts));
    if (!program.created()) return 1;
    trimHeapAfter(kStartSettled, &program.window());
    return QApplication::exec();
}

}  // namespace zavro::runner
