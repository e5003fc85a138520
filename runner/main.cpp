#include <QApplication>

#include <cstdlib>

#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/shell/app_main.h"
#include "app/shell/fakes/fake_neighbours.h"
#include "app/shell/placeholder_pages.h"
#include "app/shell/qt_tray_platform.h"
#include "app/shell/qt_window_platform.h"

namespace {

// Without a root there is nothing to show: a failed start ends the program (the module has
// logged why).
QCoro::Task<void> startModule(QStringList arguments, zavro::AppMainEnvironment environment) {
    bool failed = false;
    try {
        // Started outside the await: g++ 12 mishandles argument temporaries inside co_await.
        auto run = zavro::appMain(std::move(arguments), std::move(environment));
        co_await std::move(run);
    } catch (...) {
        failed = true;
    }
    if (failed) QCoreApplication::exit(EXIT_FAILURE);
}

}  // namespace

// The runner hosts the application module in its window. The VPN engine, the session and the
// version policy are stand-ins until their own code joins the program.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Closing the window only hides it; the tray's Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* host = new zavro::MainWindowHost;
    zavro::QtWindowPlatform window(host);
    zavro::shell::FakeVpnController vpn;
    zavro::shell::FakeSessionStatus session;
    zavro::shell::FakeVersionPolicy versionPolicy;

    zavro::AppMainEnvironment environment;
    auto& shell = environment.shell;
    shell.window = &window;
    shell.makeTray = [&window] {
        return std::make_unique<zavro::QtTrayPlatform>([&window] { window.show(); });
    };
    shell.vpn = &vpn;
    shell.builtInXrayConfig = zavro::shell::placeholderXrayConfig;
    shell.session = &session;
    shell.versionPolicy = &versionPolicy;
    shell.appSettings = &zavro::AppSettings::instance();
    shell.timers = &zavro::systemTimers();
    shell.makeSettingsScreen = [] { return new zavro::shell::SettingsPlaceholderPage; };
    environment.runApp = [host](zavro::ZavroVpnApp* root) { host->setRoot(root); };

    auto started = startModule(application.arguments(), std::move(environment));
    const int code = QApplication::exec();
    delete host;
    return code;
}
