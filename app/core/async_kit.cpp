/*
 * Supplies the real and the manual time sources behind Clock and TimerFactory, and the
 * non-template parts of delay and withTimeout. Real timers wrap a QTimer; manual ones share an
 * Entry with their ManualClock, which fires them from advance() on the caller's stack. Coroutines
 * reach both kinds through the Timer interface, so the same flow runs on real or test time.
 */
#include "app/core/async_kit.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zavro {
namespace {

class SystemClock final : public Clock {
public:
    // elapsed() has no meaning before start(), so readings count from the first use of
    // systemClock().
    SystemClock() { m_elapsed.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};

// QTimer-backed; deleted later so that a callback may drop its own timer.
class QtTimer final : public Timer {
public:
    QtTimer() : m_timer(new QTimer) {
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
            auto callback = m_callback;  // the callback may destroy this timer
            if (callback) callback();
        });
    }
    ~QtTimer() override {
        m_timer->stop();
        // The QTimer lives on until the event loop deletes it, and the connected lambda holds
        // `this`, so the connection has to go now.
        m_timer->disconnect();
        m_timer->deleteLater();
    }
    void start(Millis interval, bool periodic, std::function<void()> onTimeout) override {
        m_callback = std::move(onTimeout);
        m_timer->setSingleShot(!periodic);
        m_timer->start(interval);
    }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
    std::function<void()> m_callback;
};

class SystemTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

TimerFactory& systemTimers() {
    static SystemTimerFactory factory;
    return factory;
}

// State shared by a ManualTimer and its clock. The timer owns it and the clock keeps a weak
// reference, so destroying the timer is enough to cancel it.
struct ManualClock::Entry {
    bool active = false;
    bool periodic = false;
    qint64 dueMs = 0;
    qint64 intervalMs = 0;
    quint64 order = 0;
    std::function<void()> callback;
};

class ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualClock* clock)
        : m_clock(clock), m_entry(std::make_shared<ManualClock::Entry>()) {
        clock->m_entries.push_back(m_entry);
    }
    void start(Millis interval, bool periodic, std::function<void()> onTimeout) override {
        m_entry->active = true;
        m_entry->periodic = periodic;
        m_entry->intervalMs = std::max<qint64>(0, interval.count());
        m_entry->dueMs = m_clock->m_elapsedMs + m_entry->intervalMs;
        // A restart takes a new number: of the timers due at the same millisecond, the one started
        // last fires last.
        m_entry->order = ++m_clock->m_sequence;
        m_entry->callback = std::move(onTimeout);
    }
    void stop() override { m_entry->active = false; }
    bool isActive() const override { return m_entry->active; }

private:
    ManualClock* m_clock;
    std::shared_ptr<ManualClock::Entry> m_entry;
};

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) {}
ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const { return m_start.addMSecs(m_elapsedMs).toUTC(); }

std::unique_ptr<Timer> ManualClock::createTimer() { return std::make_unique<ManualTimer>(this); }

int ManualClock::activeTimerCount() const {
    int count = 0;
    for (const auto& weak : m_entries)
        if (auto e = weak.lock(); e && e->active) ++count;
    return count;
}

void ManualClock::advance(Millis by) {
    const qint64 target = m_elapsedMs + std::max<qint64>(0, by.count());
    // Each pass looks for the earliest due entry afresh, because a callback may start, stop or
    // destroy timers. From 0, advance(250) with a periodic 100 ms timer fires at 100 and 200, then
    // leaves the clock at 250 with the next firing due at 300.
    for (;;) {
        std::erase_if(m_entries, [](const auto& w) { return w.expired(); });
        std::shared_ptr<Entry> next;
        for (const auto& weak : m_entries) {
            auto e = weak.lock();
            if (!e || !e->active || e->dueMs > target) continue;
            if (!next || e->dueMs < next->dueMs ||
                (e->dueMs == next->dueMs && e->order < next->order))
                next = e;
        }
        if (!next) break;
        m_elapsedMs = std::max(m_elapsedMs, next->dueMs);
        if (next->periodic) {
            // A zero period would never let time move on.
            next->dueMs += std::max<qint64>(1, next->intervalMs);
            next->order = ++m_sequence;
        } else {
            next->active = false;
        }
        // The entry is rescheduled first and its callback copied, so a callback can restart its
        // own timer without replacing the function being run or losing the new schedule.
        auto callback = next->callback;
        if (callback) callback();
    }
    m_elapsedMs = target;
}

namespace {

struct DelayAwaiter {
    Timer* timer;
    Millis interval;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        // Resumes the coroutine on the timer callback's stack. Its frame, and the timer in it, may
        // be gone when resume() returns.
        timer->start(interval, false, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<void> delay(TimerFactory& timers, Millis interval) {
    // The timer lives in this frame; the awaiter is a named local (see OutcomeAwaiter).
    std::unique_ptr<Timer> timer = timers.createTimer();
    DelayAwaiter awaiter{timer.get(), interval};
    co_await awaiter;
}

TimeoutException::TimeoutException(Millis limit)
    : std::runtime_error("Timed out after " + std::to_string(limit.count()) + " ms"),
      m_limit(limit) {}

namespace detail {

void startTimeoutTimer(TimerFactory& timers, Millis limit,
                       const std::shared_ptr<TimeoutState>& state, std::function<void()> onFire) {
    // For withTimeout, onFire captures this same state, so state, timer and callback keep each
    // other alive until withTimeout resets the timer after its wait.
    state->timer = timers.createTimer();
    state->timer->start(limit, false, std::move(onFire));
}

void logLateFailure(const QString& prefix, std::exception_ptr error, const QString& stack) {
    logFailure(prefix, error, stack);
}

}  // namespace detail

}  // namespace zavro
