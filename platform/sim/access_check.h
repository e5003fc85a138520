#pragma once

// Access checks of the simulated machine's pipes and services against their access lists.
//
// The calling process holds Everyone, Authenticated Users, Interactive, Users and the machine
// user; elevated it also holds Administrators; the service host's LocalSystem holds
// LocalSystem and Administrators.

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/win/security.h"

namespace zavro::sim {

std::vector<std::string> callerSids();
bool callerIsLocalSystem();

// A descriptor's DACL as stored in the machine state: null for "no DACL" (everyone may do
// everything), else a list of {"type", "flags", "mask", "sid"}.
Json daclToJson(const win::SECURITY_DESCRIPTOR* descriptor);

// Whether `dacl` grants every right of `wanted` to the holder of `sids`. `mapping` maps the
// generic read, write, execute and all rights to the object's own rights.
bool daclAllows(const Json& dacl, win::DWORD wanted, const win::DWORD mapping[4],
                const std::vector<std::string>& sids);

}  // namespace zavro::sim
