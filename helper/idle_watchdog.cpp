/*
 * Polls for a core that runs without requests, then stops it and resets the network. The stop
 * event doubles as the poll timer, so a signal ends the loop without waiting out the period. The
 * conditions are tested without the lock first and again once it is held.
 */
#include "helper/idle_watchdog.h"

namespace zavro::helper {

void StopEvent::Signal() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_changed.notify_all();
}

bool StopEvent::IsSignalled() {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

bool StopEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_signalled; });
}

void StopEvent::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_signalled; });
}

namespace {

template <class IdleTooLong>
void CheckOnce(IdleWatchdogContext& context, IdleTooLong idleTooLong) {
    const uint64_t tick = context.xray.LastCommandTick();
    if (tick == 0 || !context.xray.IsRunning() || !idleTooLong(tick)) return;

    std::lock_guard lock(NetworkStateLock());
    // A request may have come while we waited for the lock.
    if (!context.xray.IsRunning() || !idleTooLong(context.xray.LastCommandTick())) return;
    context.xray.StopXrayCore();
    if (context.resetNetworkState) context.resetNetworkState();
}

}  // namespace

uint32_t IdleWatchdogThread(IdleWatchdogContext& context) {
    const auto limit = static_cast<uint64_t>(context.timings.idleLimit.count());
    auto idleTooLong = [&](uint64_t tick) {
        const uint64_t now = context.xray.Now();
        // Testing now >= tick first keeps the unsigned subtraction from wrapping when the tick is
        // later than the clock reading. With the default limit of 45000, a tick of 10000 counts as
        // idle from 55000 on.
        return tick != 0 && now >= tick && now - tick >= limit;
    };
    for (;;) {
        if (context.stop.WaitFor(context.timings.checkPeriod)) return 0;
        CheckOnce(context, idleTooLong);
        if (context.afterCheck) context.afterCheck();
    }
}

}  // namespace zavro::helper
