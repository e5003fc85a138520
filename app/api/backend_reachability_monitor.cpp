/*
 * Runs TCP probes in coroutines and turns their results into two observable values, the last
 * result and an unreachable flag. start() launches a probe at once and sets a periodic timer for
 * the rest; both go through check(), which alone records results. A probe can outlast stop(), a
 * restart or the monitor itself, so check() compares the run number and a liveness token after its
 * wait before it records anything.
 */
#include "app/api/backend_reachability_monitor.h"

#include "app/api/user_manager_api.h"

#include "app/core/console_log.h"

namespace zavro {

BackendReachabilityMonitor& BackendReachabilityMonitor::instance() {
    // Kept for the life of the process; never destroyed after the application object.
    // Defaults to the backend API's own host and port (443 unless the deployment says otherwise).
    static auto* monitor = new BackendReachabilityMonitor(
        UserManagerApi::instance().endpoint().host, UserManagerApi::instance().endpoint().port);
    return *monitor;
}

BackendReachabilityMonitor::BackendReachabilityMonitor(QString host, int port,
                                                       ReachabilityMonitorTimings timings,
                                                       TimerFactory& timers, const Clock& clock)
    : m_host(std::move(host)), m_port(port), m_timings(timings), m_timers(timers), m_clock(clock) {}

BackendReachabilityMonitor::~BackendReachabilityMonitor() = default;

void BackendReachabilityMonitor::start(QString host, int port) {
    m_host = std::move(host);
    m_port = port;
    // A running monitor keeps its timer, run number and failure count, so failures against the
    // previous endpoint still count towards the threshold.
    if (m_running) return;
    m_running = true;
    ++m_run;
    m_consecutiveFailures = 0;
    runDetached(check(), QStringLiteral("⚠️ Reachability check failed: "));
    m_timer = m_timers.createTimer();
    m_timer->start(m_timings.period, /*periodic=*/true, [this] {
        runDetached(check(), QStringLiteral("⚠️ Reachability check failed: "));
    });
}

QCoro::Task<void> BackendReachabilityMonitor::check() {
    if (!m_running) co_return;
    // Taken before the wait and held in the coroutine's frame, because the monitor's members may
    // be gone when it resumes.
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 run = m_run;
    ++m_probesInFlight;
    auto probe = probeTcpReachability(m_host, m_port, m_timings.probe, m_timers, m_clock);
    const ReachabilityResult result = co_await std::move(probe);
    // Must come before any member access. The counter then drops ahead of the run check, so probes
    // from a stopped run are still counted out.
    if (alive.expired()) co_return;
    --m_probesInFlight;
    // Stopped while the probe ran (and maybe started again): the result belongs to no run.
    if (!m_running || run != m_run) co_return;

    m_status.set(result);
    if (result.reachable) {
        m_consecutiveFailures = 0;
        m_unreachable.set(false);
        co_return;
    }
    ++m_consecutiveFailures;
    // Two failures in a row raise the flag and run the callback; a third finds the flag set and
    // does neither again. The sequence fail, success, fail leaves the count at 1 and the flag
    // down.
    if (m_consecutiveFailures >= 2 && !m_unreachable.value()) {
        m_unreachable.set(true);
        if (m_onUnreachable) {
            auto callback = m_onUnreachable;  // it may replace itself
            try {
                callback();
            } catch (...) {
                logFailure(QStringLiteral("⚠️ Unreachable callback failed: "),
                           std::current_exception(), currentStack());
            }
        }
    }
}

// Probes in flight are not cancelled. If start() follows before one ends, m_running is true again,
// but the probe carries run 1 while m_run is 2, so its result is dropped.
void BackendReachabilityMonitor::stop() {
    m_timer.reset();
    m_running = false;
    m_consecutiveFailures = 0;
    m_unreachable.set(false);
}

}  // namespace zavro
