#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "helper/xray_host.h"

namespace zavro::helper {

// Manual-reset event, unsignalled at first: the service's stop event.
class StopEvent {
public:
    void Signal();
    bool IsSignalled();
    // True when signalled within `timeout`, false on time-out.
    bool WaitFor(std::chrono::milliseconds timeout);
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

struct IdleWatchdogTimings {
    std::chrono::milliseconds checkPeriod{5000};
    std::chrono::milliseconds idleLimit{45000};
};

struct IdleWatchdogContext {
    XrayHost& xray;
    StopEvent& stop;
    // Runs with the NetworkStateLock held after the core was stopped: the network reset.
    std::function<void()> resetNetworkState;
    IdleWatchdogTimings timings;
    // Called after every check (tests count checks instead of sleeping).
    std::function<void()> afterCheck;
};

// Stops the core and resets the network state once xray runs and no request came for the idle
// limit; checks every period; returns 0 when the stop event is signalled.
uint32_t IdleWatchdogThread(IdleWatchdogContext& context);

}  // namespace zavro::helper
