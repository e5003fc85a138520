#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "app/core/app_locale.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/ui/navigator.h"
#include "app/screens/connection/version_gate_screen.h"
#include "app/shell/desktop_tray_controller.h"
#include "app/shell/neighbour_ports.h"
#include "app/shell/window_platform.h"
#include "app/shell/window_policy.h"
#include "app/support/client_version_policy.h"
#include "app/support/desktop_self_update.h"

namespace zavro {

class SignInSessionPort;

namespace ui {
class SnackBarHost;
}

// Failures of work that nobody awaits end here, as the platform's uncaught errors.
inline const QString kPlatformErrorPrefix = QStringLiteral("🚨 Platform Error: ");

struct ShellTimings {
    Millis trayStart{1000};
    Millis startupMaintenance{500};
    Millis exitPause{250};
    WindowTimings window;
};

// What the root is built from. Pointers are borrowed and outlive the root.
struct ShellDependencies {
    WindowPlatform* window = nullptr;
    // Makes the tray platform object (the controller owns it).
    std::function<std::unique_ptr<TrayPlatform>()> makeTray;
    shell::VpnControllerPort* vpn = nullptr;
    shell::BuiltInXrayConfig builtInXrayConfig;
    shell::SessionStatusPort* session = nullptr;
    // The sign-in screen's session.
    SignInSessionPort* signIn = nullptr;
    // Tests: a sign-in screen of their own in place of the one over `signIn`.
    std::function<QWidget*()> makeSignIn;
    // The client version policy; null: the process-wide controller.
    ClientVersionPolicyController* versionPolicy = nullptr;
    // Checks and starts downloaded installers; null: the self-update never starts one.
    InstallerHandOff* installerHandOff = nullptr;
    // The version gate's log-out and its signed-in test.
    VersionGateSession gateSession;
    // The version gate's diagnostics report; unset: an upload that fails.
    std::function<QCoro::Task<void>()> uploadDiagnostics;
    // Over the deployment settings' publisher and extra CA (tests and the demo).
    std::optional<DesktopSelfUpdateSettings> selfUpdateSettings;
    AppSettings* appSettings = nullptr;
    TimerFactory* timers = nullptr;
    // The settings screen pushed by the tray's Settings entry.
    std::function<QWidget*()> makeSettingsScreen;
    // The signed-in home, made each time the session turns signed in.
    std::function<QWidget*()> makeHomeShell;
    ShellTimings timings;
};

// The root's state: tray controller, window listener, navigator access and start-up work.
class ZavroVpnAppState : public QObject, public WindowListener {
    Q_OBJECT
public:
    explicit ZavroVpnAppState(ShellDependencies deps, QObject* parent = nullptr);
    ~ZavroVpnAppState() override;

    void initState();
    void dispose();

    // The shell's locale: the stored one when supported, else the first supported system one.
    AppLocale shellLocale() const;
    // "Завро VPN" in Russian, "Zavro VPN" otherwise.
    QString appTitle() const;

    void setNavigator(ui::Navigator* navigator) { m_navigator = navigator; }
    ui::Navigator* navigator() const { return m_navigator; }
    DesktopTrayController* trayController() const { return m_trayController.get(); }
    bool exitInProgress() const { return m_exitInProgress; }
    const ShellDependencies& dependencies() const { return m_deps; }

    QCoro::Task<void> initTray();
    QCoro::Task<void> refreshTray();
    QCoro::Task<void> connectFromTray();
    QCoro::Task<void> disconnectFromTray();
    QCoro::Task<void> reconnectFromTray();
    QCoro::Task<void> quitFromTray();
    QCoro::Task<void> navigateFromTray(std::function<QWidget*()> makeScreen);
    QCoro::Task<void> runStartupVpnMaintenance();
    void onWindowClose() override;

private:
    QCoro::Task<DesktopTrayLabels> trayLabels(bool connected);
    void showTrayFailure(const QString& text);

    ShellDependencies m_deps;
    QPointer<ui::Navigator> m_navigator;
    std::unique_ptr<DesktopTrayController> m_trayController;
    bool m_exitInProgress = false;
    bool m_disposed = false;
    std::unique_ptr<Timer> m_trayTimer;
    std::unique_ptr<Timer> m_maintenanceTimer;
    QMetaObject::Connection m_localeConnection;
};

// The root widget: the shell (theme, texts in the current language) with the navigator whose
// home is the version gate over the sign-in screen, and the snack bar host above it.
class ZavroVpnApp : public QWidget {
    Q_OBJECT
public:
    explicit ZavroVpnApp(ShellDependencies deps, QWidget* parent = nullptr);
    ~ZavroVpnApp() override;

    ZavroVpnAppState& state() { return *m_state; }
    ui::Navigator* navigator() const { return m_navigator; }
    ClientVersionPolicyController& versionPolicy() const { return *m_versionPolicy; }
    DesktopSelfUpdateService& selfUpdate() const { return *m_selfUpdate; }
    ui::SnackBarHost* snackBars() const { return m_snackBars; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void applyLocale();

    QWidget* makeSignIn();

    std::unique_ptr<ZavroVpnAppState> m_state;
    ClientVersionPolicyController* m_versionPolicy = nullptr;
    std::unique_ptr<DesktopSelfUpdateService> m_selfUpdate;
    ui::Navigator* m_navigator = nullptr;
    ui::SnackBarHost* m_snackBars = nullptr;
};

}  // namespace zavro
