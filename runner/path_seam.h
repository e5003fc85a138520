#pragma once

// Hands the application the machine's own path mapping, mounts included, so a file of the
// program folder reaches the helper as "C:\Program Files\Zavro VPN\...", the form its checks
// expect. On Windows both directions are the identity.

namespace zavro::runner {

void InstallMachinePathMapping();

}  // namespace zavro::runner
