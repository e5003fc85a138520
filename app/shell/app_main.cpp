/*
 * Runs the start-up as one coroutine, from the message hook to handing the root widget to runApp.
 * The steps are awaited one after another, except the window preparation, which runs detached
 * beside them. An exception from an awaited step skips the remaining ones, is logged and then
 * reaches whoever awaits appMain().
 */
#include "app/shell/app_main.h"

#include <QApplication>

#include <stdexcept>

#include "app/api/backend_settings.h"
#include "app/core/analytics_service.h"
#include "app/core/console_log.h"
#include "app/shell/window_policy.h"

namespace zavro {
namespace {

QtMessageHandler previousHandler = nullptr;

void frameworkErrorHook(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Qt presents the message first, as it would without the hook.
    if (previousHandler) previousHandler(type, context, text);
    // Debug, info and warning messages end here, having gone only to the previous handler.
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    consoleLine(QStringLiteral("🚨 Qt framework error: ") + text);
    // The context may carry null pointers for file and function; with no context at all the line
    // reads "?:0 " after the prefix.
    consoleLine(QStringLiteral("📍 Stack trace: ") +
                QStringLiteral("%1:%2 %3")
                    .arg(QString::fromUtf8(context.file ? context.file : "?"))
                    .arg(context.line)
                    .arg(QString::fromUtf8(context.function ? context.function : "")));
}

}  // namespace

void installFrameworkErrorHook() {
    // Installing twice would store the hook as its own previous handler, and the next message
    // would recurse without end.
    static bool installed = false;
    if (installed) return;
    installed = true;
    previousHandler = qInstallMessageHandler(frameworkErrorHook);
}

QCoro::Task<void> appMain(QStringList /*arguments*/, AppMainEnvironment environment) {
    installFrameworkErrorHook();
    // Uncaught asynchronous errors: every detached start of the shell logs with
    // kPlatformErrorPrefix and goes on.
    consoleLine(QStringLiteral("🚀 Starting Zavro VPN..."));
    std::exception_ptr failure;
    try {
        // The cast is null both when no application object exists and when it is not a
        // QApplication, which widgets need.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("Qt Widgets application is not running");
        consoleLine(QStringLiteral("✅ Qt Widgets binding initialized"));
        // Before anything can call the backend or probe it.
        applyBackendDeploymentSettings();

        consoleLine(QStringLiteral("🪟 Initializing window manager..."));
        WindowPlatform& window = *environment.shell.window;
        co_await window.ensureInitialized();
        // Started only after ensureInitialized() has finished. The preparation may still be
        // running when appMain() ends, so the window and the timers have to outlive it.
        runDetached(
            prepareMainWindow(window, *environment.shell.timers, environment.shell.timings.window),
            kPlatformErrorPrefix);

        if (environment.preloadSettings) {
            co_await environment.preloadSettings();
        } else {
            co_await environment.shell.appSettings->preload();
        }
        consoleLine(QStringLiteral("✅ Settings preloaded before app run"));

        if (environment.initializeAnalytics) {
            co_await environment.initializeAnalytics();
        } else {
            co_await AnalyticsService::instance().initialize();
        }
        consoleLine(QStringLiteral("✅ Google Analytics initialized when supported"));

        consoleLine(QStringLiteral("🎯 Starting app..."));
        // Created last, so a failure in an awaited step above leaves no root widget behind.
        auto* root = new ZavroVpnApp(environment.shell);
        environment.runApp(root);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(QStringLiteral("🚨 Fatal error in main: "), failure, currentStack());
        std::rethrow_exception(failure);
    }
}

}  // namespace zavro
