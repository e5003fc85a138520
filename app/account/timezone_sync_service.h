#pragma once

// Keeps the account's time zone in step with the machine's. This client sends nothing: both
// operations complete at once; sync stays single-flight so callers share one run.

#include "app/core/async_kit.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace zavro {

class TimezoneSyncService {
public:
    static TimezoneSyncService& instance();

    // While a run is pending, callers get that same run.
    QCoro::Task<void> sync();
    QCoro::Task<void> reset();

private:
    QCoro::Task<void> runSync();

    std::shared_ptr<SharedTask<void>> m_pending;
};

}  // namespace zavro
