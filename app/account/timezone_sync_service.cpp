#include "app/account/timezone_sync_service.h"

namespace zavro {

TimezoneSyncService& TimezoneSyncService::instance() {
    static TimezoneSyncService service;
    return service;
}

QCoro::Task<void> TimezoneSyncService::sync() {
    if (!m_pending) m_pending = std::make_shared<SharedTask<void>>(runSync());
    // Hold the run: the pending slot may be cleared while we wait.
    std::shared_ptr<SharedTask<void>> pending = m_pending;
    if (pending->isDone() && m_pending == pending) m_pending.reset();
    co_await pending->wait();
    if (m_pending == pending) m_pending.reset();
}

QCoro::Task<void> TimezoneSyncService::runSync() { co_return; }

QCoro::Task<void> TimezoneSyncService::reset() { co_return; }

}  // namespace zavro
