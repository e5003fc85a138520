#include <QApplication>

#include "app/shell/qt_tray_platform.h"
#include "runner/runner_program.h"

// The runner hosts the application module in its window.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    zavro::runner::ProgramParts parts;
    parts.makeTray = [](zavro::WindowPlatform& window) {
        return std::make_unique<zavro::QtTrayPlatform>([&window] { window.show(); });
    };
    return zavro::runner::runProgram(std::move(parts));
}
