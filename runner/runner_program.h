#pragma once

#include <QStringList>

#include <functional>
#include <memory>

#include "app/shell/neighbour_ports.h"
#include "app/shell/tray_platform.h"
#include "app/shell/window_platform.h"
#include "runner/helper_side.h"
#include "runner/runner_window.h"

namespace zavro {
class MainWindowHost;
}

namespace zavro::runner {

// What the program's run is built from; main gives the desktop's own parts.
struct ProgramParts {
    // The notification-area icon; the window is the one the program runs in.
    std::function<std::unique_ptr<TrayPlatform>(WindowPlatform& window)> makeTray;
    // The VPN engine; the Windows VPN controller over the program's channel when none is given.
    shell::VpnControllerPort* vpn = nullptr;
    // What the application receives as its arguments (the program name left out).
    QStringList arguments;
    // The helper service behind the channel; the runner's own helper side when none is given.
    std::unique_ptr<HelperSide> helperSide;
    RunnerWindowTimings windowTimings;
    // The folder of libXray.dll, wintun.dll and data/; empty: the running program's.
    QString programDir;
};

// The program's wiring: the channel to the helper, the main window, the process-wide VPN
// controller, the session and the application module started in the window. Made once per
// process (the controller is process-wide); needs a QApplication. Tests drive it in-process.
class Program {
public:
    explicit Program(ProgramParts parts);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the machine refused the main window; nothing else was started then.
    bool created() const;
    MainWindowHost& window();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

// Runs the application module in the main window until the tray's Exit ends it, and returns the
// event loop's exit code, or 1 when the machine refuses the main window. Needs a running
// QApplication.
int runProgram(ProgramParts parts);

}  // namespace zavro::runner
