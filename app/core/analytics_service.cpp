/*
 * Does no work except count initialisations, and lets overlapping initialize() calls share one
 * pending task.
 */
#include "app/core/analytics_service.h"

#include "app/core/async_kit.h"

namespace zavro {

AnalyticsService& AnalyticsService::instance() {
    static AnalyticsService service;
    return service;
}

QCoro::Task<void> AnalyticsService::runInitialization() {
    ++m_initializations;
    co_return;  // no analytics backend on this platform
}

QCoro::Task<void> AnalyticsService::initialize() {
    if (!m_pending || m_pending->isDone())
        m_pending = std::make_shared<SharedTask<void>>(runInitialization());
    // The local copy keeps the task alive while waiting and remembers which one this call waited
    // for.
    auto pending = m_pending;
    co_await pending->wait();
    // Clears the slot only if it still holds that task, so a newer initialisation is not dropped.
    if (m_pending == pending) m_pending.reset();
}

QCoro::Task<void> AnalyticsService::setUserId(std::optional<QString>) { co_return; }

QCoro::Task<void> AnalyticsService::reset() { co_return; }

QCoro::Task<void> AnalyticsService::logEvent(QString) { co_return; }

QCoro::Task<void> AppHaptics::tap() {
    if (!isSupported()) co_return;
}

}  // namespace zavro
