#pragma once

// The runner's answer to every call on "zavro_vpn/windows": the method name picks the handler
// (exact, case-sensitive match), and each call gets exactly one answer.

#include "app/core/channel_answer.h"
#include "runner/helper_side.h"

#include <string>

namespace zavro::runner {

// Runs one call to completion on the calling thread; never throws for a handler's failure.
ChannelAnswer HandleVpnChannelCall(HelperSide& helper, const std::string& method,
                                   const ChannelValue& arguments);

}  // namespace zavro::runner
