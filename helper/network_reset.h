#pragma once

#include <cstdint>

#include "helper/helper_services.h"

namespace zavro::helper {

// Back to a clean machine: forgets the app policy (closing its filtering session), deletes
// every route on an own tunnel interface of both families (after resetting that interface's
// DNS) and removes the own tunnel devices. Every step runs; the first non-zero of adapters,
// IPv6 routes, IPv4 routes and the session close is returned.
uint32_t ResetNetworkState(AppPolicyApi& appPolicy);

}  // namespace zavro::helper
