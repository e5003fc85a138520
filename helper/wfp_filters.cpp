/*
 * Turns an app bypass policy in JSON into WFP permit filters matched on each program's app ID, and
 * takes them down again. Applying parses the text, ends the session of the earlier policy, opens a
 * new one, registers provider and sublayer, and then adds the filters. The session handle is the
 * state everything hangs on: closing it is what removes filters, because the engine deletes the
 * objects of a dynamic session when it ends.
 */
#include "helper/wfp_filters.h"

#include "helper/app_policy.h"
#include "helper/pipe_protocol.h"

namespace zavro::helper {

namespace {

// Sublayer weights run from 0 to 65535, heavier ones being evaluated first; 0x7FFF is 32767, the
// middle.
constexpr uint16_t kSublayerWeight = 0x7FFF;
// A filter weight given as FWP_UINT8 ranges from 0 to 15, so this is the top value within the
// sublayer.
constexpr uint8_t kFilterWeight = 15;

}  // namespace

AppPolicyState::~AppPolicyState() { CloseSession(); }

// The handle is cleared even when closing fails, so a second call returns 0 and never reuses a
// dead handle.
uint32_t AppPolicyState::CloseSession() {
    if (m_session == nullptr) return 0;
    const uint32_t code = win::FwpmEngineClose0(m_session);
    m_session = nullptr;
    return code;
}

// With no policy applied this reports a count of 0 and succeeds.
uint32_t AppPolicyState::RemoveAppPolicy(uint32_t& previousCount) {
    previousCount = m_filterCount;
    m_filterCount = 0;
    m_mode.clear();
    return CloseSession();
}

// Needs an open session. `count` grows only on success, and `detail` is written only on failure.
uint32_t AppPolicyState::AddAppPermitFilter(const WString& path, const win::GUID& layer,
                                            uint32_t& count, WString& detail) {
    win::FWP_BYTE_BLOB* appId = nullptr;
    if (const win::DWORD code = win::FwpmGetAppIdFromFileName0(path.c_str(), &appId)) {
        detail = u"FwpmGetAppIdFromFileName0 failed for " + path;
        return code;
    }

    const WString name = u"Zavro VPN app policy: " + path;
    // The filter merely points to the name, provider key and condition, so these locals must live
    // until FwpmFilterAdd0 returns.
    win::FWPM_FILTER_CONDITION0 condition;
    condition.fieldKey = win::FWPM_CONDITION_ALE_APP_ID;
    condition.matchType = win::FWP_MATCH_EQUAL;
    condition.conditionValue.type = win::FWP_BYTE_BLOB_TYPE;
    condition.conditionValue.byteBlob = appId;

    win::GUID provider = kAppPolicyProviderKey;
    win::FWPM_FILTER0 filter;
    filter.displayData.name = name.c_str();
    filter.displayData.description = u"Zavro-owned app identity filter";
    filter.providerKey = &provider;
    filter.layerKey = layer;
    filter.subLayerKey = kAppPolicySublayerKey;
    filter.weight.type = win::FWP_UINT8;
    filter.weight.uint8 = kFilterWeight;
    filter.numFilterConditions = 1;
    filter.filterCondition = &condition;
    filter.action.type = win::FWP_ACTION_PERMIT;

    win::UINT64 id = 0;
    const win::DWORD code = win::FwpmFilterAdd0(m_session, &filter, nullptr, &id);
    if (code != 0) {
        detail = u"FwpmFilterAdd0 failed for " + path;
    } else {
        ++count;
    }
    // The blob belongs to WFP's allocator and is released whether or not the filter was added.
    void* memory = appId;
    win::FwpmFreeMemory0(&memory);
    return code;
}

uint32_t AppPolicyState::ApplyAppPolicyFilters(const WString& policyJson, uint32_t& count,
                                               WString& detail) {
    count = 0;
    AppBypassPolicy policy;
    WString message;
    // Parsing comes before any change, so refused JSON leaves the earlier filters in force.
    if (!ParseAppBypassPolicy(policyJson, policy, message)) {
        detail = message;
        return kErrorInvalidParameter;
    }

    m_filterCount = 0;
    m_mode.clear();
    CloseSession();
    if (!policy.enabled) {
        detail = u"disabled";
        return 0;
    }

    win::FWPM_SESSION0 session;
    session.displayData.name = u"Zavro VPN app policy session";
    session.displayData.description = u"Dynamic WFP session for Zavro app policies";
    session.flags = win::FWPM_SESSION_FLAG_DYNAMIC;
    win::HANDLE engine = nullptr;
    if (const win::DWORD code =
            win::FwpmEngineOpen0(nullptr, win::RPC_C_AUTHN_WINNT, nullptr, &session, &engine)) {
        detail = u"FwpmEngineOpen0 failed";
        return code;
    }
    m_session = engine;

    win::FWPM_PROVIDER0 provider;
    provider.providerKey = kAppPolicyProviderKey;
    provider.displayData.name = u"Zavro VPN";
    provider.displayData.description = u"Zavro VPN app identity policy owner";
    // The key is fixed, so the object may exist already; that answer counts as success.
    if (const win::DWORD code = win::FwpmProviderAdd0(m_session, &provider, nullptr);
        code != 0 && code != win::FWP_E_ALREADY_EXISTS) {
        detail = u"FwpmProviderAdd0 failed";
        CloseSession();
        return code;
    }

    win::GUID providerKey = kAppPolicyProviderKey;
    win::FWPM_SUBLAYER0 sublayer;
    sublayer.subLayerKey = kAppPolicySublayerKey;
    sublayer.displayData.name = u"Zavro VPN app policy";
    sublayer.displayData.description = u"Zavro-owned app identity filters";
    sublayer.providerKey = &providerKey;
    sublayer.weight = kSublayerWeight;
    if (const win::DWORD code = win::FwpmSubLayerAdd0(m_session, &sublayer, nullptr);
        code != 0 && code != win::FWP_E_ALREADY_EXISTS) {
        detail = u"FwpmSubLayerAdd0 failed";
        CloseSession();
        return code;
    }

    // Two layers per app: three apps give six filters. If the fourth fails, closing the session
    // also removes the first three, so a policy is never half applied.
    for (const WString& app : policy.apps) {
        for (const win::GUID& layer :
             {win::FWPM_LAYER_ALE_AUTH_CONNECT_V4, win::FWPM_LAYER_ALE_AUTH_CONNECT_V6}) {
            if (const uint32_t code = AddAppPermitFilter(app, layer, count, detail)) {
                m_filterCount = 0;
                m_mode.clear();
                CloseSession();
                return code;
            }
        }
    }

    m_filterCount = count;
    m_mode = policy.mode;
    detail = u"wfp-app-identity-filters;mode=" + policy.mode + u";identity-validated";
    return 0;
}

}  // namespace zavro::helper
