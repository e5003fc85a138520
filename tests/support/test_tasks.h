#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QString>

#include <optional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zavro::testing {

// Outcome of a task that a test drives by hand (ManualClock) instead of waiting on it.
template <typename T>
struct Captured {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, Captured<T>* out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts `task` at once; `out` must outlive it.
template <typename T>
void capture(QCoro::Task<T> task, Captured<T>& out) {
    captureInto<T>(std::move(task), &out);
}

template <typename T>
QCoro::Task<void> captureShared(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out) {
    co_await captureInto<T>(std::move(task), out.get());
}

// Starts `task` at once; the outcome is read from the returned record.
template <typename T>
std::shared_ptr<Captured<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Captured<T>>();
    captureShared<T>(std::move(task), out);
    return out;
}

// How long a test waits for a task or a condition by default; the limit only catches hangs.
// Under AddressSanitizer TLS calls to the local backend take about three times the CPU (OpenSSL
// parses each channel's roots through the sanitizer's allocator).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kWaitLimitMs = 60000;
#else
inline constexpr int kWaitLimitMs = 20000;
#endif

// Runs the event loop until `done()` holds or the limit has passed; answers done().
inline bool spinUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs) {
    QTimer wake;  // keeps WaitForMoreEvents from sleeping past the deadline
    wake.start(5);
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs the event loop until `task` finishes (at most kWaitLimitMs), then returns its value or
// rethrows.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    Captured<T> out;
    capture(std::move(task), out);
    if (!spinUntil([&] { return out.done; }))
        throw std::runtime_error("task did not finish within " +
                                 std::to_string(kWaitLimitMs / 1000) + " s");
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace zavro::testing
