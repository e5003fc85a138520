#pragma once

// Owner and access-list notes of files and folders: state["files"] maps the lower-case Windows
// path to {"path", "owner" (SID text), "dacl" (SDDL of the explicit DACL), "protected"}.
// Paths without a note take the defaults of their place and inherit from their parent.

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/win/security.h"

namespace zavro::sim {

// The calling process's SIDs (user or LocalSystem, groups, Administrators when elevated).
std::vector<std::string> callerSids();
// Owner given to objects the calling process creates.
std::string callerOwnerSid();
// Elevated or LocalSystem: may take ownership and change any access list.
bool callerIsPrivileged();

// Owner and DACL (explicit plus inherited, inherited ACEs flagged) of a Windows path.
win::SECURITY_DESCRIPTOR effectiveSecurity(const Json& state, const WString& windowsPath);
// Whether the caller holds every right of `wanted` on the path.
bool accessAllowed(const Json& state, const WString& windowsPath, DWORD wanted);
// Records the owner and, when `dacl` is given, the explicit DACL of a path.
void noteSecurity(Json& state, const WString& windowsPath, const std::string* owner,
                  const win::ACL* dacl, const bool* isProtected);
void forgetSecurity(Json& state, const WString& windowsPath);

// SDDL helpers shared with the SDDL conversions.
bool parseSddl(const std::string& text, win::SECURITY_DESCRIPTOR& descriptor);
std::string formatDaclSddl(const win::ACL& dacl, bool isProtected);
std::string sidFromAlias(const std::string& aliasOrSid);
// The SDDL alias of a SID when it has one, else the SID text.
std::string sddlSidText(const std::string& sid);

// Normalised Windows path ("C:\a\b", no trailing separator) and its parent ("" at a root).
WString normalisePath(std::u16string_view path);
WString parentPath(const WString& normalised);

}  // namespace zavro::sim
