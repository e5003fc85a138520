#pragma once

// The Windows form of a path and the file it names on this machine. On Windows both are the
// same path; the simulated machine maps drive folders and mounts (see platform/sim/machine.h).

#include <filesystem>
#include <string_view>

#include "platform/win/win_types.h"

namespace zavro::win {

// Empty when the machine has no Windows form for the host path.
WString HostPathToWindows(const std::filesystem::path& hostPath);
// Empty when the Windows path names nothing on this machine's disk (network, device paths).
std::filesystem::path WindowsPathToHost(std::u16string_view windowsPath);

}  // namespace zavro::win
