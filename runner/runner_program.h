#pragma once

#include <QStringList>

#include <functional>
#include <memory>

#include "app/shell/neighbour_ports.h"
#include "app/shell/tray_platform.h"
#include "app/shell/window_platform.h"
#include "runner/helper_side.h"
#include "runner/runner_window.h"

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
};

// Runs the application module in the main window until the tray's Exit ends it, and returns the
// event loop's exit code, or 1 when the machine refuses the main window. Needs a running
// QApplication.
int runProgram(ProgramParts parts);

}  // namespace zavro::runner
