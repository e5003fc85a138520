#pragma once

#include <vector>

#include "helper/text_helpers.h"

namespace zavro::helper {

inline constexpr char kHelperUsage[] =
    "Usage: zavro_vpn_helper.exe [--install|--uninstall|--service|--cleanup|"
    "--shutdown-for-update|--validate-app-bypass-policy <json>|"
    "--apply-app-bypass-policy <json>|--remove-app-bypass-policy]";

// Runs one option of the helper's command line (arguments after the program name) and gives
// the exit code: 0 success, 1 failure, 2 usage or an invalid app policy.
int RunHelperCommandLine(const std::vector<WString>& arguments);

}  // namespace zavro::helper
