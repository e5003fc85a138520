#pragma once

#include "helper/text_helpers.h"
#include "platform/win/services.h"

namespace zavro::helper {

// "<program data>\Zavro VPN", from the system's known-folder lookup.
WString GetInstallFolder();

inline constexpr char16_t kHelperServiceSddl[] =
    u"D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    u"(A;;CCLCSWRPWPLOCRRC;;;IU)(A;;CCLCSWRPWPLOCRRC;;;BU)";

// Copies the running helper and the Wintun library beside it into the install folder and
// registers (or updates) the service running that copy as LocalSystem, then starts it. Writes
// its messages; true on success.
bool InstallOrUpdateHelperService();

// Stops (without waiting) and deletes the service: 0, also when it does not exist; else 1.
int UninstallHelperService();

// Creates or takes over the install folder, then copies source over target. The folder's
// earlier files are deleted first unless `folderCleared`, which is then set.
bool CopyIntoInstallFolder(const WString& source, const WString& target, bool& folderCleared);

void SetHelperServiceSecurity(win::SC_HANDLE service);
void SetServiceFailureActions(win::SC_HANDLE service);

}  // namespace zavro::helper
