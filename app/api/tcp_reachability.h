#pragma once

// One timed TCP connect: whether a host and port answer, and how long the connect took. Used by
// the reachability monitor, latency display and the diagnostic probes.

#include "app/core/async_kit.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace zavro {

struct ReachabilityResult {
    // Set only when reachable.
    std::optional<qint64> latencyMs;
    bool reachable = false;

    // "<latency> ms" when reachable, else "unreachable".
    QString toString() const;

    bool operator==(const ReachabilityResult&) const = default;
};

struct TcpProbeTimings {
    Millis connectLimit{std::chrono::seconds(5)};
};

// Connects to host:port within the limit and closes the connection at once. A refused or
// failed connect, the limit, a bad port or any other failure gives {none, false}; never fails.
// The limit runs on `timers`, the latency is measured with `clock`.
QCoro::Task<ReachabilityResult> probeTcpReachability(QString host, int port,
                                                     TcpProbeTimings timings = {},
                                                     TimerFactory& timers = systemTimers(),
                                                     const Clock& clock = systemClock());

}  // namespace zavro
