#pragma once

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "app/core/method_channel.h"
#include "app/shell/zavro_vpn_app.h"

namespace zavro {

// What the runner hands the application module.
struct AppMainEnvironment {
    // The root's dependencies; `window` is also what the start-up prepares.
    ShellDependencies shell;
    // The native channel "zavro_vpn/windows" to the runner; outlives the module.
    MethodChannel* channel = nullptr;
    // Puts the root widget into the window (the UI toolkit's "run app").
    std::function<void(ZavroVpnApp*)> runApp;
    // Defaults: AppSettings::preload of `shell.appSettings`; AnalyticsService::initialize.
    std::function<QCoro::Task<void>()> preloadSettings;
    std::function<QCoro::Task<void>()> initializeAnalytics;
};

// Routes Qt's critical and fatal messages to the console as "🚨" lines after Qt's own output.
// Installed once per process.
void installFrameworkErrorHook();

// The application module's entry: error hooks, the backend endpoint, window preparation (not
// awaited), settings preload, analytics, then the root. Fails with the first exception of those
// steps after logging "🚨 Fatal error in main: ".
QCoro::Task<void> appMain(QStringList arguments, AppMainEnvironment environment);

}  // namespace zavro
