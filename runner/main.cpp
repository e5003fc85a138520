#include <QApplication>

#include "app/screens/account/web_engine/web_engine_start.h"
#include "app/shell/qt_tray_platform.h"
#include "runner/command_line_arguments.h"
#include "runner/process_start.h"
#include "runner/runner_program.h"
#include "runner/single_instance.h"

// The runner hosts the application module in its window, one instance per user logon.
int main(int argc, char** argv) {
    zavro::runner::AttachDebugConsole();
    // Before any Qt object: a second start only brings the first one forward.
    zavro::runner::SingleInstance instance;
    if (!instance.Claim()) return 0;
    const zavro::runner::ComApartment com;

    zavro::preparePaymentWebEngine();
    QApplication application(argc, argv);
    zavro::installPaymentWebModule(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   QLatin1String(zavro::kPaymentWebModule));
    zavro::runner::ProgramParts parts;
    parts.makeTray = [](zavro::WindowPlatform& window) {
        return std::make_unique<zavro::QtTrayPlatform>([&window] { window.show(); });
    };
    parts.arguments = zavro::runner::CommandLineArgumentsUtf8(argc, argv);
    return zavro::runner::runProgram(std::move(parts));
}
