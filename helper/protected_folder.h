#pragma once

#include <cstdint>

#include "helper/text_helpers.h"

namespace zavro::helper {

// The install folder: LocalSystem and Administrators full control, Users read and execute;
// owned by Administrators, protected from inheritance.
inline constexpr char16_t kInstallFolderSddl[] =
    u"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
// Folders that hold the user's secrets: LocalSystem and Administrators only.
inline constexpr char16_t kPrivateFolderSddl[] = u"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The machine's program-data folder from the system's known-folder lookup (never from the
// caller's environment), "C:\ProgramData" when the lookup fails.
WString ProgramDataFolder();

// Makes `folder` a real folder (one level, the parent must exist) owned by Administrators with
// the given protected access list. A link (reparse point) or a file at the path is removed
// first and the folder created anew, so an elevated copy never follows a link a user planted.
// With `clearFiles`, files and links already in the folder are deleted. Returns 0 or the
// Win32 code of the step that failed (also left as the last error).
uint32_t EnsureProtectedFolder(const WString& folder, const char16_t* sddl, bool clearFiles);

}  // namespace zavro::helper
