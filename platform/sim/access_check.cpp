/*
 * Stores access lists as JSON and evaluates them for a caller's SIDs. Generic rights are mapped to
 * the object's own rights on both sides, in the request and in each entry, before they are
 * compared.
 */
#include "platform/sim/access_check.h"

#include <algorithm>
#include <string_view>

namespace zavro::sim {

using namespace win;

Json daclToJson(const SECURITY_DESCRIPTOR* descriptor) {
    // Null grants everything, while a DACL without entries becomes an empty list and grants
    // nothing.
    if (!descriptor || !descriptor->DaclPresent) return nullptr;
    Json aces = Json::array();
    for (const ACE& ace : descriptor->Dacl.Aces)
        aces.push_back(
            {{"type", ace.AceType}, {"flags", ace.AceFlags}, {"mask", ace.Mask}, {"sid", ace.Sid}});
    return aces;
}

DWORD mapGenericRights(DWORD mask, const DWORD mapping[4]) {
    const DWORD generic[4] = {GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL};
    for (int i = 0; i < 4; ++i)
        if (mask & generic[i]) mask = (mask & ~generic[i]) | mapping[i];
    return mask;
}

bool daclAllows(const Json& dacl, DWORD wanted, const DWORD mapping[4],
                const std::vector<std::string>& sids) {
    if (!dacl.is_array()) return true;
    wanted = mapGenericRights(wanted, mapping);
    DWORD granted = 0, denied = 0;
    for (const Json& ace : dacl) {
        // Such entries are meant for child objects and do not count for this one.
        if (ace.value("flags", 0) & INHERIT_ONLY_ACE) continue;
        const std::string sid = ace.value("sid", std::string());
        if (std::find(sids.begin(), sids.end(), sid) == sids.end()) continue;
        const DWORD mask = mapGenericRights(ace.value("mask", DWORD{0}), mapping);
        // The first entry to decide a right wins: after allow 0x3, deny 0x6 denies just 0x4, and a
        // later allow 0x4 adds nothing.
        if (ace.value("type", 0) == ACCESS_DENIED_ACE_TYPE)
            denied |= mask & ~granted;
        else
            granted |= mask & ~denied;
    }
    return (granted & wanted) == wanted;
}

}  // namespace zavro::sim
