#pragma once

// Access checks against SDDL texts for the simulated machine's pipes and services. The calling
// process holds Everyone, Authenticated Users, Interactive and Users; an elevated process also
// holds Administrators and LocalSystem.

#include <cstdint>
#include <string_view>

namespace zavro::sim {

// Rights that the DACL of `sddl` grants such a process (allow entries minus earlier deny
// entries), with the generic rights left as bits. No DACL in the text grants everything.
std::uint32_t sddlGrantedRights(std::string_view sddl, bool elevated);

// Whether the DACL grants every bit of `wanted`, after mapping the generic bits it holds with
// the object's generic mapping (read, write, execute, all).
bool sddlAllows(std::string_view sddl, bool elevated, std::uint32_t wanted,
                const std::uint32_t genericMapping[4]);

}  // namespace zavro::sim
