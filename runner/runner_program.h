#pragma once

#include <functional>
#include <memory>

#include "app/shell/neighbour_ports.h"
#include "app/shell/tray_platform.h"
#include "app/shell/window_platform.h"

namespace zavro::runner {

// What the program's run is built from; main gives the desktop's own parts.
struct ProgramParts {
    // The notification-area icon; the window is the one the program runs in.
    std::function<std::unique_ptr<TrayPlatform>(WindowPlatform& window)> makeTray;
    // The VPN engine; the stand-in controller when none is given.
    shell::VpnControllerPort* vpn = nullptr;
};

// Runs the application module in the main window until the tray's Exit ends it, and returns the
// event loop's exit code. Needs a running QApplication.
int runProgram(ProgramParts parts);

}  // namespace zavro::runner
