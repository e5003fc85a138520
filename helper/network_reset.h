#pragma once

#include <cstdint>

#include "helper/helper_services.h"
#include "helper/tunnel_routes.h"

namespace zavro::helper {

// Back to a clean machine: forgets the app policy (closing its filtering session), deletes
// every route on an own tunnel interface of both families (after resetting that interface's
// DNS) and removes the own tunnel devices. With a journal (service start and cleanup), also the
// journalled bypass routes that still carry the own mark, which a crashed helper left on the
// physical interface. Every step runs; the first non-zero of adapters, IPv6 routes, IPv4
// routes, the session close and the bypass routes is returned.
uint32_t ResetNetworkState(AppPolicyApi& appPolicy, BypassRouteLog* bypassJournal = nullptr);

}  // namespace zavro::helper
