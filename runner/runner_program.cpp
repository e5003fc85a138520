#include "runner/runner_program.h"

#include <QApplication>

#include <cstdlib>

#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/shell/app_main.h"
#include "app/shell/fakes/fake_neighbours.h"
#include "app/shell/placeholder_pages.h"
#include "app/shell/qt_window_platform.h"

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

// The VPN engine, the session and the version policy are stand-ins until their own code joins
// the program.
int runProgram(ProgramParts parts) {
    // Closing the window only hides it; the tray's Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // The program owns the window; destroying it through the platform only closes it. It goes
    // before the neighbours below, which the root still refers to while it is torn down.
    auto host = std::make_unique<MainWindowHost>();
    QtWindowPlatform window(host.get());
    shell::FakeVpnController fakeVpn;
    shell::FakeSessionStatus session;
    shell::FakeVersionPolicy versionPolicy;

    AppMainEnvironment environment;
    auto& shell = environment.shell;
    shell.window = &window;
    shell.makeTray = [&window, makeTray = std::move(parts.makeTray)] { return makeTray(window); };
    shell.vpn = parts.vpn ? parts.vpn : &fakeVpn;
    shell.builtInXrayConfig = shell::placeholderXrayConfig;
    shell.session = &session;
    shell.versionPolicy = &versionPolicy;
    shell.appSettings = &AppSettings::instance();
    shell.timers = &systemTimers();
    shell.makeSettingsScreen = [] { return new shell::SettingsPlaceholderPage; };
    environment.runApp = [root = host.get()](ZavroVpnApp* app) { root->setRoot(app); };

    auto started = startModule(QCoreApplication::arguments(), std::move(environment));
    const int code = QApplication::exec();
    host.reset();
    return code;
}

}  // namespace zavro::runner
