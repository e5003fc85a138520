#pragma once

#include <chrono>
#include <functional>

#include "platform/win/services.h"
#include "runner/helper_pipe_client.h"

namespace zavro::runner {

struct HelperControlTimings {
    // How long an elevated install or uninstall may run before it counts as failed.
    std::chrono::milliseconds elevatedRunLimit{120000};
    // How long a restart waits for the service to stop, and then to run.
    std::chrono::milliseconds serviceStateLimit{8000};
    // Pause between two status queries while waiting.
    std::chrono::milliseconds serviceStatePoll{150};
};

// The running program's folder in Windows form, without a final separator; empty when unknown.
WString RunningProgramFolder();

// Checks, installs, removes, starts and restarts the helper service. Status, start and stop go
// to the service manager with no more rights than the service grants interactive users; install
// and removal run the helper program elevated. Every operation opens and closes its own
// handles; a failure is false, or the status map's defaults.
class HelperServiceControl {
public:
    explicit HelperServiceControl(std::function<WString()> programFolder = RunningProgramFolder,
                                  HelperControlTimings timings = {});

    // "installed", "running", "state", "path", "servicePath".
    HelperResultMap QueryHelperStatus() const;
    // "--install" or "--uninstall": true when the helper program exited with 0.
    bool RunHelperElevated(const WString& option) const;
    // A running service counts as started; otherwise one start request, not awaited.
    bool StartHelperServiceIfStopped() const;
    // Stop (when not stopped), wait for stopped, start, wait for running.
    bool RestartHelperServiceAndWait() const;

    // The install copy beside the runner when it exists, else the helper program there;
    // empty when the runner's folder is unknown.
    WString FindHelperExecutable() const;
    bool WaitForServiceState(win::SC_HANDLE service, win::DWORD wanted,
                             std::chrono::milliseconds limit) const;

private:
    std::function<WString()> m_programFolder;
    HelperControlTimings m_timings;
};

}  // namespace zavro::runner
