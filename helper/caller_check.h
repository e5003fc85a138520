#pragma once

#include <vector>

#include "helper/text_helpers.h"

namespace zavro::helper {

// Where the installation records the runner program that may drive the helper (HKLM).
inline constexpr char16_t kHelperRegistryKey[] = u"SOFTWARE\\Zavro VPN\\Helper";
inline constexpr char16_t kRunnerPathValue[] = u"RunnerPath";
inline constexpr char16_t kRunnerProgramName[] = u"zavro_vpn.exe";

// The runner beside the running program: the installer runs from the application folder.
WString RunnerPathBesideProgram();

// Writes and reads the recorded runner path (REG_SZ); reading gives empty text when unset.
uint32_t WriteInstalledRunnerPath(const WString& runnerPath);
WString ReadInstalledRunnerPath();

// Executables whose processes may send pipe commands. A caller is admitted when its executable
// is one of these files (by volume and file index); a path that names nothing admits nothing.
struct CallerPolicy {
    std::vector<WString> allowedExecutables;
    bool Admits(const WString& executable) const;
};

// The recorded runner and the helper itself (the service wakes its own pipe at stop).
CallerPolicy InstalledCallerPolicy();

// Full Windows path of a process's executable, or empty text.
WString ProcessExecutablePath(uint32_t processId);

}  // namespace zavro::helper
