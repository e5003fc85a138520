#pragma once

// The shared async kit: every flow of the application is a QCoro::Task on the Qt main loop.
//
//   Clock / systemClock()            wall and monotonic time; inject a ManualClock in tests.
//   TimerFactory / systemTimers()    one-shot and periodic timers; ManualClock is one too.
//   ManualClock                      test time: advance(ms) moves both clocks and fires every
//                                    timer that falls due, in due order, synchronously.
//   delay(timers, ms)                a Task that completes after `ms` on the given timers.
//   runDetached(task, prefix)        starts a task that nobody awaits; a failure is logged as
//                                    "<prefix><error>" + "📍 Stack trace: <where>" and never
//                                    crosses the event loop.
//   withTimeout(task, ms, timers)    fails the awaiting caller with TimeoutException after
//                                    `ms`; the work itself goes on: a late result is dropped,
//                                    a late error logged.
//   SharedTask<T>                    one run, many awaiters (single-flight loads, refreshes).
//
// All of it is meant for the main thread only.
//
// GCC 12 destroys a brace-initialised temporary inside a co_await expression twice
// (`co_await Awaiter{owner}` runs ~owner twice). Write `Awaiter a{...}; co_await a;` instead;
// awaiting a function's result (`co_await task()`, `co_await future`) is fine.

#include "app/core/console_log.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zavro {

using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time in UTC.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds for measuring durations.
    virtual qint64 monotonicMs() const = 0;
    qint64 nowMsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
};

class Timer {
public:
    virtual ~Timer() = default;
    // (Re)starts the timer; `onTimeout` runs on the main loop. A periodic timer repeats.
    virtual void start(Millis interval, bool periodic, std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The timer may be destroyed from inside its own callback.
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

Clock& systemClock();
TimerFactory& systemTimers();

// Test time. Starts at `start` (UTC); nothing moves until advance() is called.
class ManualClock : public Clock, public TimerFactory {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000,
                                                                          Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override { return m_elapsedMs; }
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward, firing due timers one by one at their due time.
    void advance(Millis by);
    // Number of timers currently running.
    int activeTimerCount() const;

    struct Entry;

private:
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
    quint64 m_sequence = 0;
    std::vector<std::weak_ptr<Entry>> m_entries;
    friend class ManualTimer;
};

// Completes after `interval` on `timers`.
QCoro::Task<void> delay(TimerFactory& timers, Millis interval);
inline QCoro::Task<void> delay(Millis interval) { return delay(systemTimers(), interval); }

class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(Millis limit);
    Millis limit() const { return m_limit; }

private:
    Millis m_limit;
};

namespace detail {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish() {
        done = true;
        auto pending = std::exchange(waiters, {});
        for (auto h : pending) h.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the outcome alive. Used as a named local
// (see the GCC 12 note above).
template <typename T>
struct OutcomeAwaiter {
    Outcome<T>* outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> h) { outcome->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<void> driveInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}

template <typename T>
QCoro::Task<void> runDetachedImpl(QCoro::Task<T> task, QString failurePrefix, QString stack) {
    try {
        co_await std::move(task);
    } catch (...) {
        logFailure(failurePrefix, std::current_exception(), stack);
    }
}

struct TimeoutState {
    bool timedOut = false;
    std::unique_ptr<Timer> timer;
};

void startTimeoutTimer(TimerFactory& timers, Millis limit,
                       const std::shared_ptr<TimeoutState>& state, std::function<void()> onFire);

void logLateFailure(const QString& prefix, std::exception_ptr error, const QString& stack);

template <typename T>
QCoro::Task<void> watchLateFailure(std::shared_ptr<Outcome<T>> outcome, QString prefix,
                                   QString stack) {
    OutcomeAwaiter<T> finished{outcome.get()};
    co_await finished;
    if (outcome->error) logLateFailure(prefix, outcome->error, stack);
}

}  // namespace detail

// Starts `task` without an awaiting caller; a failure is logged, never thrown.
template <typename T>
void runDetached(QCoro::Task<T> task,
                 QString failurePrefix = QStringLiteral("🚨 Unhandled async failure: "),
                 std::source_location where = std::source_location::current()) {
    // The returned task is dropped on purpose: QCoro frees the frame when it finishes.
    detail::runDetachedImpl(std::move(task), std::move(failurePrefix), currentStack(where));
}

// Awaits `task` for at most `limit`. On time-out the caller gets TimeoutException while the
// work keeps running; its result is then dropped and its failure logged with `lateFailurePrefix`.
template <typename T>
QCoro::Task<T> withTimeout(
    QCoro::Task<T> task, Millis limit, TimerFactory& timers,
    QString lateFailurePrefix = QStringLiteral("⚠️ Failure after the time limit: "),
    std::source_location where = std::source_location::current()) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::driveInto<T>(std::move(task), outcome);
    if (!outcome->done) {
        auto state = std::make_shared<detail::TimeoutState>();
        std::weak_ptr<detail::Outcome<T>> weak = outcome;
        detail::startTimeoutTimer(timers, limit, state, [weak, state] {
            auto o = weak.lock();
            if (!o || o->done) return;
            state->timedOut = true;
            auto pending = std::exchange(o->waiters, {});
            for (auto h : pending) h.resume();
        });
        detail::OutcomeAwaiter<T> finished{outcome.get()};
        co_await finished;
        state->timer.reset();
        if (state->timedOut) {
            detail::watchLateFailure<T>(outcome, lateFailurePrefix, currentStack(where));
            throw TimeoutException(limit);
        }
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Millis limit) {
    return withTimeout(std::move(task), limit, systemTimers());
}

// One run of a task whose result any number of callers await (each gets a copy, or the
// failure). Starts the task at construction.
template <typename T>
class SharedTask {
public:
    explicit SharedTask(QCoro::Task<T> task) : m_outcome(std::make_shared<detail::Outcome<T>>()) {
        detail::driveInto<T>(std::move(task), m_outcome);
    }
    bool isDone() const { return m_outcome->done; }

    QCoro::Task<T> wait() const { return waitOn(m_outcome); }

private:
    static QCoro::Task<T> waitOn(std::shared_ptr<detail::Outcome<T>> outcome) {
        detail::OutcomeAwaiter<T> finished{outcome.get()};
        co_await finished;
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) {
            // QCoro moves from an lvalue given to co_return: each waiter takes its own copy.
            T copy = *outcome->value;
            co_return copy;
        }
    }
    std::shared_ptr<detail::Outcome<T>> m_outcome;
};

}  // namespace zavro
