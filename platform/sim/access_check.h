#pragma once

// Access checks of the simulated machine's pipes and services against their access lists; who
// the caller is comes from security_state.h (callerSids, callerIsPrivileged).

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/sim/security_state.h"
#include "platform/win/security.h"

namespace zavro::sim {

// A descriptor's DACL as stored in the machine state: null for "no DACL" (everyone may do
// everything), else a list of {"type", "flags", "mask", "sid"}.
Json daclToJson(const win::SECURITY_DESCRIPTOR* descriptor);

// `mask` with the generic read, write, execute and all rights replaced by `mapping`'s.
win::DWORD mapGenericRights(win::DWORD mask, const win::DWORD mapping[4]);

// Whether `dacl` grants every right of `wanted` to the holder of `sids`. `mapping` maps the
// generic read, write, execute and all rights to the object's own rights.
bool daclAllows(const Json& dacl, win::DWORD wanted, const win::DWORD mapping[4],
                const std::vector<std::string>& sids);

}  // namespace zavro::sim
