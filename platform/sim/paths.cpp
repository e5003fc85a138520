/*
 * Implements both path conversions by handing each to its sim counterpart, so the mapping rules
 * live there.
 */
#include "platform/win/paths.h"

#include "platform/sim/machine.h"

namespace zavro::win {

WString HostPathToWindows(const std::filesystem::path& hostPath) {
    return sim::toWindowsPath(hostPath);
}

std::filesystem::path WindowsPathToHost(std::u16string_view windowsPath) {
    return sim::toHostPath(windowsPath);
}

}  // namespace zavro::win
