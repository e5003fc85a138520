/*
 * Undoes network changes step by step, routes before the adapters they lie on, and looks at the
 * codes only after the last step.
 */
#include "helper/network_reset.h"

#include "helper/tunnel_adapters.h"

namespace zavro::helper {

uint32_t ResetNetworkState(AppPolicyApi& appPolicy, BypassRouteLog* bypassJournal) {
    uint32_t filters = 0;
    const uint32_t policy = appPolicy.RemoveAppPolicy(filters);
    const uint32_t ipv4 = RemoveOwnTunnelRoutes(kFamilyIpv4);
    const uint32_t ipv6 = RemoveOwnTunnelRoutes(kFamilyIpv6);
    const uint32_t adapters = RemoveOwnTunnelAdapters();
    const uint32_t bypass = bypassJournal ? RemoveJournalledBypassRoutes(*bypassJournal) : 0;
    // This order ranks the codes: with 5 from ipv4 and 31 from adapters, 31 is returned.
    for (uint32_t code : {adapters, ipv6, ipv4, policy, bypass}) {
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace zavro::helper
