#pragma once

// A small HTTP/1.1 GET for loopback endpoints (the xray metrics page): every step has its own
// limit, only a 200 answer counts, and the body must be valid UTF-8. Any failure gives none;
// the connection is dropped on every path.

#include "app/core/async_kit.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace zavro {

struct HttpStepTimings {
    Millis connect{700};
    Millis request{700};
    Millis head{900};
    Millis body{900};
    // Longer answers are refused rather than buffered.
    qint64 maxBytes = 4 * 1024 * 1024;
};

QCoro::Task<std::optional<QString>> fetchHttpText(QUrl url, HttpStepTimings timings = {},
                                                  TimerFactory& timers = systemTimers());

}  // namespace zavro
