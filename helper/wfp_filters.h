#pragma once

#include <cstdint>

#include "helper/helper_services.h"
#include "platform/win/wfp.h"

namespace zavro::helper {

// The applied app policy of this process: one dynamic filtering session holding the provider,
// the sublayer and two permit filters per app (IPv4 and IPv6 connect). Because the session is
// dynamic, its filters never outlive the process. Callers hold the NetworkStateLock.
class AppPolicyState : public AppPolicyApi {
public:
    ~AppPolicyState() override;

    uint32_t ApplyAppPolicyFilters(const WString& policyJson, uint32_t& count,
                                   WString& detail) override;
    uint32_t RemoveAppPolicy(uint32_t& previousCount) override;

    // One filter for `path` on `layer` in the open session.
    uint32_t AddAppPermitFilter(const WString& path, const win::GUID& layer, uint32_t& count,
                                WString& detail);

    uint32_t FilterCount() const { return m_filterCount; }
    const WString& Mode() const { return m_mode; }
    bool SessionOpen() const { return m_session != nullptr; }

private:
    uint32_t CloseSession();

    win::HANDLE m_session = nullptr;
    uint32_t m_filterCount = 0;
    WString m_mode;
};

// {ae31e8a9-fbdf-4684-9dd9-3664dbc46fa0}
inline constexpr win::GUID kAppPolicyProviderKey = {
    0xae31e8a9, 0xfbdf, 0x4684, {0x9d, 0xd9, 0x36, 0x64, 0xdb, 0xc4, 0x6f, 0xa0}};
// {5918268f-46c8-482a-83bf-bf72682c9410}
inline constexpr win::GUID kAppPolicySublayerKey = {
    0x5918268f, 0x46c8, 0x482a, {0x83, 0xbf, 0xbf, 0x72, 0x68, 0x2c, 0x94, 0x10}};

}  // namespace zavro::helper
