/*
 * Counts attempts and runs at most one timer for the next one. schedule() checks the screen's
 * state, raises the counter and arms the timer; when it expires, fire() checks the state again,
 * reads the stored setting and reconnects. A failed attempt is not repeated from here: the owner
 * has to call schedule() again, and reset the counter after a success.
 */
#include "app/vpn/auto_reconnect_policy.h"

#include <chrono>
#include <utility>

namespace zavro {

AutoReconnectTimer::AutoReconnectTimer(TimerFactory& timers, Millis delay,
                                       std::function<void()> callback)
    : m_timer(timers.createTimer()) {
    m_timer->start(delay, false, std::move(callback));
}

void AutoReconnectTimer::cancel() { m_timer->stop(); }

bool AutoReconnectTimer::isActive() const { return m_timer->isActive(); }

Millis autoReconnectDelay(int attempt) {
    using namespace std::chrono_literals;
    // Attempt 3 gives 2 s * 3 = 6 s; values outside 1 to 3, zero and negatives included, give 10
    // s.
    if (attempt >= 1 && attempt <= 3) return Millis(2s) * attempt;
    return 10s;
}

AutoReconnectPolicy::AutoReconnectPolicy(TimerFactory& timers)
    : AutoReconnectPolicy([&timers](Millis delay, std::function<void()> callback) {
          return std::make_unique<AutoReconnectTimer>(timers, delay, std::move(callback));
      }) {}

AutoReconnectPolicy::AutoReconnectPolicy(AutoReconnectTimerFactory timerFactory)
    : m_timerFactory(std::move(timerFactory)) {}

AutoReconnectPolicy::~AutoReconnectPolicy() {
    *m_alive = false;
    // The timer callback captures this, so it must not fire after destruction.
    if (m_timer) m_timer->cancel();
}

std::optional<AutoReconnectResult> AutoReconnectPolicy::schedule(AutoReconnectRequest request) {
    if (!request.enabled || request.stopRequested() || request.isBusy() || request.isConnected() ||
        !request.hasSelectedServer() || isPending()) {
        return std::nullopt;
    }
    ++m_attempt;
    // The seventh call in a row gives up. The counter stays above the limit, so further calls give
    // up as well until cancel() or resetAttempts().
    if (m_attempt > m_maxAttempts) {
        request.setStatus(request.giveUpText);
        return AutoReconnectResult{};
    }
    const Millis wait = autoReconnectDelay(m_attempt);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    request.setStatus(request.delayText(wait));
    request.log(QStringLiteral("Auto reconnect scheduled: reason=%1, attempt=%2, delay=%3s")
                    .arg(request.reason)
                    .arg(m_attempt)
                    .arg(seconds));
    m_timer = m_timerFactory(wait, [this, request = std::move(request)] {
        // The attempt outlives the timer that started it.
        runDetached(fire(request), QStringLiteral("⚠️ Auto reconnect attempt failed: "));
    });
    return AutoReconnectResult{};
}

QCoro::Task<void> AutoReconnectPolicy::fire(AutoReconnectRequest request) {
    const std::shared_ptr<bool> alive = m_alive;
    // Up to 10 s have passed since schedule() looked, so the state is asked for again.
    if (!request.isMounted() || request.stopRequested() || request.isConnected() ||
        request.isBusy()) {
        co_return;
    }
    const bool enabled = co_await request.loadSetting();
    // The setting is read at this late point so that switching it off during the wait still stops
    // the attempt.
    if (!*alive || !request.isMounted() || !enabled) co_return;
    request.log(QStringLiteral("Auto reconnect attempt %1 started").arg(m_attempt));
    co_await request.reconnect();
}

void AutoReconnectPolicy::cancel() {
    if (m_timer) m_timer->cancel();
    m_timer.reset();
    m_attempt = 0;
}

}  // namespace zavro
