/*
 * Runs the desktop shell: the state object handles the tray, window closing and delayed VPN
 * start-up, and the root widget builds the visible pages. The widget starts the state first, then
 * creates the navigator and hands it over, so tray actions can find it. Tray actions are
 * coroutines that may outlive the state, so they hold a QPointer to it and test that after
 * waiting. A language change travels two ways: the state rebuilds the tray menu, and the widget
 * refreshes its own texts. Teardown goes through dispose before the navigator is deleted.
 */
#include "app/shell/zavro_vpn_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>

#include "app/api/backend_settings.h"
#include "app/core/app_localizations.h"
#include "app/core/console_log.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/sign_in_screen.h"
#include "app/screens/connection/client_version_gate.h"
#include "app/screens/connection/home_display.h"
#include "app/shell/app_theme.h"
#include "app/vpn/home_connection_driver.h"

namespace zavro {

// Stores the dependencies and nothing more; timers, signals and the window are touched from
// initState on.
ZavroVpnAppState::ZavroVpnAppState(ShellDependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {}

ZavroVpnAppState::~ZavroVpnAppState() { dispose(); }

void ZavroVpnAppState::initState() {
    try {
        consoleLine(QStringLiteral("🎯 ZavroVpnApp initState started"));
        consoleLine(QStringLiteral("✅ Settings already preloaded"));

        // Created before the signals are connected, so a state change that arrives early already
        // finds a controller to rebuild. Without a factory it receives a null platform.
        m_trayController = std::make_unique<DesktopTrayController>(
            m_deps.makeTray ? m_deps.makeTray() : nullptr, *m_deps.window);

        // Registers this object as the window's listener, which dispose takes back.
        runDetached(startDesktopWindow(*m_deps.window, this, *m_deps.timers, m_deps.timings.window),
                    kPlatformErrorPrefix);
        consoleLine(QStringLiteral("✅ Window initialization started"));

        // With the default timings the tray starts after 1000 ms and the VPN maintenance below
        // after 500 ms, so the clean-up normally begins before the tray exists.
        m_trayTimer = m_deps.timers->createTimer();
        m_trayTimer->start(m_deps.timings.trayStart, false, [this] {
            consoleLine(QStringLiteral("🔔 Starting system tray initialization..."));
            runDetached(initTray(), kPlatformErrorPrefix);
        });

        // Every published state rebuilds the menu, also when the value did not change.
        connect(m_deps.vpn, &shell::VpnControllerPort::connectionStateChanged, this,
                [this](bool) { runDetached(refreshTray(), kPlatformErrorPrefix); });
        // The location line names what the home shows as chosen.
        connect(m_deps.vpn, &shell::VpnControllerPort::displayedLocationChanged, this,
                [this] { runDetached(refreshTray(), kPlatformErrorPrefix); });

        // Kept so that dispose can cut it while the settings object lives on.
        m_localeConnection = connect(m_deps.appSettings, &AppSettings::localeChanged, this,
                                     [this] { runDetached(refreshTray(), kPlatformErrorPrefix); });
        consoleLine(QStringLiteral("✅ Connection status listener started"));

        m_maintenanceTimer = m_deps.timers->createTimer();
        m_maintenanceTimer->start(m_deps.timings.startupMaintenance, false, [this] {
            runDetached(runStartupVpnMaintenance(), kPlatformErrorPrefix);
        });
        consoleLine(QStringLiteral("✅ ZavroVpnApp initState completed"));
    } catch (...) {
        // One block covers the whole start-up: a throw skips the steps after it, but the root
        // widget still goes on to build its pages.
        logFailure(QStringLiteral("🚨 Error in initState: "), std::current_exception(),
                   currentStack());
    }
}

void ZavroVpnAppState::dispose() {
    // The root's destructor calls this and then the state's own destructor does, so the second
    // call must do nothing.
    if (m_disposed) return;
    m_disposed = true;
    if (m_deps.window) m_deps.window->removeListener(this);
    // Caught here so that a failing tray removal does not keep the connection and the timers below
    // from being released.
    try {
        if (m_trayController) m_trayController->dispose();
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not destroy tray status item: ") +
                    describeException(std::current_exception()));
    }
    disconnect(m_localeConnection);
    // The timer callbacks capture `this`, so pending timers must go before the state does.
    m_trayTimer.reset();
    m_maintenanceTimer.reset();
}

AppLocale ZavroVpnAppState::shellLocale() const {
    const auto stored = m_deps.appSettings ? m_deps.appSettings->locale() : std::nullopt;
    // Nothing stored, no settings object or an unsupported stored locale all fall through to the
    // system's preferred languages.
    if (auto supported = supportedLocaleOf(stored)) return *supported;
    return firstSupportedLocale(platformPreferredLocales());
}

QString ZavroVpnAppState::appTitle() const {
    return lookupAppLocalizations(shellLocale()).appTitle();
}

QCoro::Task<void> ZavroVpnAppState::runStartupVpnMaintenance() {
    // The clean-up's failure leaves the prewarm out and reaches the platform error hook.
    QPointer<ZavroVpnAppState> alive(this);
    co_await m_deps.vpn->startupCleanup();
    if (!alive) co_return;  // torn down meanwhile: no prewarm for a closing application
    // Arguments are built before the await: g++ 12 mishandles temporaries inside co_await.
    nlohmann::ordered_json config =
        m_deps.builtInXrayConfig ? m_deps.builtInXrayConfig() : nlohmann::ordered_json::object();
    auto prewarm = m_deps.vpn->prewarm(std::move(config));
    co_await std::move(prewarm);
}

QCoro::Task<DesktopTrayLabels> ZavroVpnAppState::trayLabels(bool connected) {
    // Looked up on each call, so a rebuild after a language change gets the new texts.
    const AppLocale locale =
        resolveAppLocale(m_deps.appSettings ? m_deps.appSettings->locale() : std::nullopt,
                         platformPreferredLocales());
    const AppLocalizations& l10n = lookupAppLocalizations(locale);
    const auto location = m_deps.vpn->displayedLocation();
    co_return buildTrayLabels(l10n, connected,
                              location ? std::optional<QString>(locationDisplayName(
                                             l10n, location->countryCode, location->displayName))
                                       : std::nullopt);
}

QCoro::Task<void> ZavroVpnAppState::initTray() {
    if (!m_trayController) co_return;
    // The callbacks capture a plain `this`; the controller holding them belongs to this object.
    DesktopTrayCallbacks callbacks{
        [this] { return connectFromTray(); },
        [this] { return disconnectFromTray(); },
        [this] { return reconnectFromTray(); },
        [this] { return navigateFromTray(m_deps.makeSettingsScreen); },
        [this] { return quitFromTray(); },
    };
    // Labels and connection state are passed as functions, not values, so the controller can ask
    // for the current ones later.
    DesktopTrayController::LabelsProvider labels = [this](bool connected) {
        return trayLabels(connected);
    };
    DesktopTrayController::ConnectionProvider connection = [this] {
        return m_deps.vpn->connected();
    };
    // The task gets a name before the await for the same compiler reason as the config in
    // runStartupVpnMaintenance.
    auto init =
        m_trayController->init(std::move(callbacks), std::move(labels), std::move(connection));
    co_await std::move(init);
}

QCoro::Task<void> ZavroVpnAppState::refreshTray() {
    if (m_trayController) co_await m_trayController->rebuildMenu();
}

QCoro::Task<void> ZavroVpnAppState::connectFromTray() {
    // Already connected: a second connect is not started, and the menu is left as it is.
    if (m_deps.vpn->connected()) co_return;
    QPointer<ZavroVpnAppState> alive(this);
    // Carries the error out of the handler, because the state has to be tested for being alive
    // before its members are used again.
    std::exception_ptr failure;
    try {
        // The requested location, not the displayed one: its id is a name that the port can
        // translate back.
        const std::optional<shell::VpnLocation> location = m_deps.vpn->selectedLocation();
        auto connect = m_deps.vpn->connectBuiltIn(location);
        co_await std::move(connect);
    } catch (...) {
        failure = std::current_exception();
        logFailure(QStringLiteral("⚠️ Tray connect failed: "), failure, currentStack());
    }
    if (!alive) co_return;
    if (failure)
        showTrayFailure(connectErrorTextFor(failure, lookupAppLocalizations(shellLocale())));
    // Runs after success and failure alike, so the menu matches the real connection state.
    co_await refreshTray();
}

void ZavroVpnAppState::showTrayFailure(const QString& text) {
    // A menu action ends with nothing on screen otherwise: the window's snack bar while it is
    // shown, else a balloon from the tray icon.
    try {
        if (m_deps.window->isVisible() && m_navigator) {
            // Without a snack bar host this falls through to the balloon, as it does for a hidden
            // window.
            if (auto* snacks = ui::SnackBarHost::of(m_navigator)) {
                snacks->show(text, ui::SnackDurations::failure, ui::SnackKind::error);
                return;
            }
        }
        if (m_trayController) m_trayController->showMessage(appTitle(), text);
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not show tray action failure: ") +
                    describeException(std::current_exception()));
    }
}

QCoro::Task<void> ZavroVpnAppState::disconnectFromTray() {
    QPointer<ZavroVpnAppState> alive(this);
    try {
        co_await m_deps.vpn->disconnect(true);
    } catch (...) {
        // The failure ends here, in the log; reconnectFromTray therefore continues after a failed
        // disconnect.
        logFailure(QStringLiteral("⚠️ Tray disconnect failed: "), std::current_exception(),
                   currentStack());
    }
    if (alive) co_await refreshTray();
}

QCoro::Task<void> ZavroVpnAppState::reconnectFromTray() {
    QPointer<ZavroVpnAppState> alive(this);
    co_await disconnectFromTray();
    // If the disconnect failed and the VPN is still up, connectFromTray sees the connection and
    // returns without starting another.
    if (alive) co_await connectFromTray();
}

QCoro::Task<void> ZavroVpnAppState::quitFromTray() {
    // The flag is not reset, so choosing Quit again while the VPN is stopping has no effect.
    if (m_exitInProgress) co_return;
    m_exitInProgress = true;
    consoleLine(QStringLiteral("🚪 Tray exit selected; stopping VPN before app shutdown..."));
    QPointer<ZavroVpnAppState> alive(this);
    // The root may be torn down while the VPN stops; what the steps after it need is copied now.
    WindowPlatform* window = m_deps.window;
    TimerFactory* timers = m_deps.timers;
    const auto exitPause = m_deps.timings.exitPause;
    try {
        // The pause, 250 ms by default, follows a successful shutdown; when the shutdown throws,
        // it is skipped and the exit goes on at once.
        co_await m_deps.vpn->shutdownForExit();
        co_await delay(*timers, exitPause);
    } catch (...) {
        logFailure(QStringLiteral("⚠️ VPN shutdown before quit failed: "),
                   std::current_exception(), currentStack());
    }
    try {
        // The controller belongs to the state, so it is reached only while the state is alive. The
        // remaining steps use the copied window pointer and need no such test.
        if (alive && m_trayController) m_trayController->dispose();
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not destroy tray status item: ") +
                    describeException(std::current_exception()));
    }
    try {
        // Comes before destroy: while prevent-close is on, onWindowClose answers a close request
        // by hiding the window.
        window->setPreventClose(false);
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not disable prevent-close behavior: ") +
                    describeException(std::current_exception()));
    }
    try {
        window->destroy();
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not destroy app window: ") +
                    describeException(std::current_exception()));
    }
}

QCoro::Task<void> ZavroVpnAppState::navigateFromTray(std::function<QWidget*()> makeScreen) {
    // The window comes up first, so the user sees it even when there is no navigator to push onto.
    if (m_trayController) m_trayController->showWindow();
    // The state's navigator is set by the root's build, and the pointer turns null when the root
    // deletes it.
    QPointer<ui::Navigator> navigator = m_navigator;
    if (!navigator || !makeScreen) {
        consoleLine(QStringLiteral("⚠️ Tray navigation requested before navigator is ready"));
        co_return;
    }
    co_await navigator->push(makeScreen());
}

void ZavroVpnAppState::onWindowClose() {
    try {
        // With prevent-close on, closing hides the window and the application stays in the tray.
        // With it off, as during quitting, nothing is done here.
        if (m_deps.window->isPreventClose()) m_deps.window->hide();
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Window close handling failed: ") +
                    describeException(std::current_exception()));
    }
}

ZavroVpnApp::ZavroVpnApp(ShellDependencies deps, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<ZavroVpnAppState>(std::move(deps))) {
    setObjectName(QStringLiteral("zavro_vpn_app"));
    // Runs before build, which reads the dependencies from the state and gives it the navigator.
    m_state->initState();
    build();
    // The shell follows the language on its own, even when the state's start-up failed.
    connect(m_state->dependencies().appSettings, &AppSettings::localeChanged, this,
            [this] { applyLocale(); });
}

ZavroVpnApp::~ZavroVpnApp() {
    // Stops tray, timers and window events first, so none of them reaches for the navigator while
    // it is being deleted.
    m_state->dispose();
    // Routes still open answer null; their awaiting flows see the navigator gone.
    delete m_navigator;
    // Deleting it explicitly matters: left to Qt, the child widgets would go in the base
    // destructor, after the state and the update service that the gate points to.
    m_navigator = nullptr;
}

void ZavroVpnApp::build() {
    const QPalette palette = darkPaletteFromSeed();
    setPalette(palette);
    setAutoFillBackground(true);

    const auto& deps = m_state->dependencies();
    m_versionPolicy =
        deps.versionPolicy ? deps.versionPolicy : &ClientVersionPolicyController::instance();
    DesktopSelfUpdateSettings update;
    // Given settings replace the deployment's values as a whole; the two are not merged.
    if (deps.selfUpdateSettings) {
        update = *deps.selfUpdateSettings;
    } else {
        const BackendDeploymentSettings& deployment = BackendDeploymentSettings::applied();
        update.expectedPublisher = deployment.updatePublisher;
        update.extraCaFile = deployment.endpoint.extraCaFile;
        if (deployment.updateMinBytesPerSecond)
            update.timings.artifactMinBytesPerSecond = *deployment.updateMinBytesPerSecond;
        // The cap is 20 days, or 1,728,000 s: a configured 3,000,000 s is cut to that, while 3,600
        // s passes unchanged. In milliseconds the cap is 1,728,000,000, which still fits a signed
        // 32-bit integer.
        if (deployment.updateMaxDownloadSeconds)
            update.timings.artifactTotalCap = std::chrono::seconds(
                std::min<qint64>(*deployment.updateMaxDownloadSeconds, 20LL * 24 * 3600));
    }
    // Set after both branches, so it also replaces a hand-off inside the given settings, even with
    // null.
    update.handOff = deps.installerHandOff;
    m_selfUpdate = std::make_unique<DesktopSelfUpdateService>(std::move(update));

    m_navigator = new ui::Navigator(this);
    ClientVersionGateDependencies gate;
    gate.policy = m_versionPolicy;
    // Called by the gate when it needs its child, so the sign-in page is not built here.
    gate.makeChild = [this] { return makeSignIn(); };
    gate.actions.diagnosticsUpload = deps.uploadDiagnostics;
    gate.actions.session = deps.gateSession;
    gate.actions.updateService = m_selfUpdate.get();
    auto* home = new ClientVersionGate(std::move(gate));
    if (deps.session)
        connect(deps.session, &shell::SessionStatusPort::statusChanged, home,
                &ClientVersionGate::sessionChanged);
    m_navigator->setHome(home);
    m_state->setNavigator(m_navigator);
    // Created after the navigator, because a later sibling widget is stacked above an earlier one.
    m_snackBars = new ui::SnackBarHost(this, *deps.timers);
    // Last, so that the language event reaches the widgets created above.
    applyLocale();
}

QWidget* ZavroVpnApp::makeSignIn() {
    const auto& deps = m_state->dependencies();
    // A supplied factory wins over everything below, including the empty page.
    if (deps.makeSignIn) return deps.makeSignIn();
    // Nothing to sign in with: an empty page.
    if (!deps.signIn) return new QWidget;
    // The callbacks below may run after the policy controller is gone. They then treat features as
    // not disabled and as allowed, and give an empty message.
    QPointer<ClientVersionPolicyController> policy = m_versionPolicy;
    SignInScreenDependencies screen;
    screen.state.session = deps.signIn;
    screen.state.timers = deps.timers;
    screen.state.policy.isFeatureDisabled = [policy](const QString& key) {
        return policy && policy->state().isFeatureDisabled(key);
    };
    screen.state.policy.isFeatureAllowed = [policy](const QString& key) -> QCoro::Task<bool> {
        // The inner lambda captures nothing, so its coroutine does not depend on the temporary
        // lambda object, which is destroyed while the task lives on.
        if (!policy) return []() -> QCoro::Task<bool> { co_return true; }();
        return policy->isFeatureAllowed(key);
    };
    screen.state.policy.message = [policy] {
        return policy ? policy->state().message() : QString();
    };
    screen.makeHome = deps.makeHomeShell;
    screen.appSettings = deps.appSettings;
    screen.timers = deps.timers;
    auto* signIn = new SignInScreen(std::move(screen));
    // Entries the policy switches off are hidden as soon as it does.
    connect(m_versionPolicy, &ClientVersionPolicyController::stateChanged, signIn,
            [signIn] { signIn->refresh(); });
    // The connection above has the screen as its context object, so it ends with the screen and
    // the captured pointer is not used after that.
    return signIn;
}

void ZavroVpnApp::applyLocale() {
    const AppLocalizations& l10n = lookupAppLocalizations(m_state->shellLocale());
    // The new texts are put in scope before the language event at the end, since widgets read them
    // while handling it.
    AppLocalizations::setScope(this, l10n);
    setLayoutDirection(l10n.textDirection());
    // Application-wide, so menus and dialogs of their own (the tray menu) follow the language.
    QGuiApplication::setLayoutDirection(l10n.textDirection());
    setProperty("appTitle", l10n.appTitle());
    // Every widget of the shell re-reads its texts, like after a translator change (a widget
    // hands the event on to its children).
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    QCoreApplication::sendEvent(this, &change);
}

void ZavroVpnApp::resizeEvent(QResizeEvent*) {
    // No layout manages the navigator, so it is fitted to the widget by hand. It is null until
    // build has made it.
    if (m_navigator) m_navigator->setGeometry(rect());
}

}  // namespace zavro
