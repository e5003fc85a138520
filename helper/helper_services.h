#pragma once

#include <cstdint>
#include <mutex>

#include "helper/text_helpers.h"

namespace zavro::helper {

// The service wires these into a DispatcherContext (command_dispatcher.h) and runs
// RunPipeServer (pipe_server.h) on its pipe thread; ResetNetworkState (network_reset.h) takes
// the same app policy object.

// The xray core host of the service: what the dispatcher, the tunnel teardown and the
// idle watchdog need of it.
class XrayHostApi {
public:
    virtual ~XrayHostApi() = default;
    // 0 when started or already running, else a Win32 code; a failed start leaves its
    // answer in the last xray error text.
    virtual uint32_t StartXrayCore(const WString& libraryPath, const WString& configPath,
                                   const WString& dataDir) = 0;
    // Always 0.
    virtual uint32_t StopXrayCore() = 0;
    // Milliseconds since boot of the last request; 0 means none.
    virtual void SetLastCommandTick(uint64_t tick) = 0;
    virtual WString LastXrayError() const = 0;
    virtual void ClearLastXrayError() = 0;
};

// The app policy filters of the service (one dynamic filtering session).
class AppPolicyApi {
public:
    virtual ~AppPolicyApi() = default;
    // Validates and applies a policy; `count` receives the filters added, `detail` the
    // validation message, failure text or success detail.
    virtual uint32_t ApplyAppPolicyFilters(const WString& policyJson, uint32_t& count,
                                           WString& detail) = 0;
    // Forgets the applied policy: `previousCount` receives the stored filter count, which
    // becomes 0 with an empty mode; an open session is closed and its close code returned.
    virtual uint32_t RemoveAppPolicy(uint32_t& previousCount) = 0;
};

// Held by every pipe command except health, by the idle watchdog's clean-up and by the
// service's stop clean-up. Always taken before the xray host's own lock.
inline std::mutex& NetworkStateLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace zavro::helper
