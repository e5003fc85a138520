/*
 * Exercises timers, delays, timeouts, detached runs and shared tasks, nearly always in virtual
 * time. A test starts a coroutine through capture, which records completion, value or error, then
 * advances a ManualClock to the moment of interest and inspects the record. Work and limit must
 * use the same clock, or advancing it would not move both. LogCapture collects the lines written
 * for failures that no caller receives.
 */
#include "app/core/async_kit.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace zavro;
using namespace std::chrono_literals;
using zavro::testing::awaitTask;
using zavro::testing::capture;
using zavro::testing::Captured;

namespace {

// The counter goes up only after the delay, so it shows whether the body ran to its end even when
// nobody takes the value. The clock and the counter are held by reference and pointer and must
// outlive the suspended coroutine.
QCoro::Task<int> valueAfter(TimerFactory& timers, Millis wait, int value, int* finished) {
    co_await delay(timers, wait);
    ++*finished;
    co_return value;
}

QCoro::Task<QString> textAfter(TimerFactory& timers, Millis wait, QString text, int* finished) {
    co_await delay(timers, wait);
    ++*finished;
    co_return text;
}

QCoro::Task<int> failAfter(TimerFactory& timers, Millis wait, const char* message) {
    co_await delay(timers, wait);
    throw std::runtime_error(message);
}

// The co_return after the throw is unreachable but needed: it makes this a coroutine, so the
// exception is stored in the task. Without it the function would throw straight at the call,
// before runDetached is entered.
QCoro::Task<void> failNow() {
    throw std::runtime_error("detached boom");
    co_return;
}

}  // namespace

TEST(ManualClock, FiresDueTimersInOrderAndMovesTime) {
    ManualClock clock;
    const QDateTime start = clock.now();
    QList<int> fired;
    auto a = clock.createTimer();
    auto b = clock.createTimer();
    auto periodic = clock.createTimer();
    a->start(300ms, false, [&] { fired.append(300); });
    b->start(100ms, false, [&] { fired.append(100); });
    // The periodic timer records the clock's time, negated to tell it from the one-shot entries.
    // This shows that the clock stands at the due moment during a callback instead of having
    // already jumped to the end.
    periodic->start(250ms, true, [&] { fired.append(-static_cast<int>(clock.monotonicMs())); });

    // One advance covers due times 100, 250, 300 and 500; the next periodic one, 750, lies past
    // 600. They fire by due time, not in the order the timers were started.
    clock.advance(600ms);
    EXPECT_EQ(fired, (QList<int>{100, -250, 300, -500}));
    EXPECT_EQ(clock.now(), start.addMSecs(600));
    // A one-shot timer goes inactive by firing, a periodic one only when stopped.
    EXPECT_FALSE(a->isActive());
    EXPECT_TRUE(periodic->isActive());
    periodic->stop();
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(ManualClock, TimerMayDropItselfInsideItsCallback) {
    ManualClock clock;
    auto timer = clock.createTimer();
    bool fired = false;
    // The callback destroys the timer that is running it, so the clock must not touch that timer
    // afterwards. The flag is set first because dropping the timer may also destroy the closure.
    timer->start(10ms, false, [&] {
        fired = true;
        timer.reset();
    });
    clock.advance(20ms);
    EXPECT_TRUE(fired);
    EXPECT_EQ(timer, nullptr);
}

TEST(Delay, CompletesOnlyWhenTheClockReachesIt) {
    ManualClock clock;
    Captured<void> done;
    capture(delay(clock, 1000ms), done);
    // One millisecond short must not complete the delay; the due moment itself must.
    clock.advance(999ms);
    EXPECT_FALSE(done.done);
    clock.advance(1ms);
    EXPECT_TRUE(done.done);
}

TEST(Delay, SystemTimersRunOnTheEventLoop) {
    // No clock is passed, so real timers are used and the event loop has to run. Returning from
    // awaitTask is the actual check.
    awaitTask(delay(5ms));
    SUCCEED();
}

TEST(WithTimeout, ResultInTimePassesThrough) {
    ManualClock clock;
    int finished = 0;
    Captured<int> result;
    capture(withTimeout(valueAfter(clock, 50ms, 7, &finished), 100ms, clock), result);
    clock.advance(50ms);
    ASSERT_TRUE(result.done);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.value, 7);
    EXPECT_EQ(clock.activeTimerCount(), 0);  // the limit's timer is gone
}

TEST(WithTimeout, FailureInTimeReachesTheCaller) {
    ManualClock clock;
    Captured<int> result;
    capture(withTimeout(failAfter(clock, 10ms, "inner"), 100ms, clock), result);
    clock.advance(10ms);
    ASSERT_TRUE(result.done);
    // The inner exception arrives unchanged in type, not turned into a timeout.
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), std::runtime_error);
}

TEST(WithTimeout, LimitFailsTheCallerButTheWorkGoesOn) {
    ManualClock clock;
    int finished = 0;
    Captured<int> result;
    // The work needs 500 ms and the limit is 100 ms. At 100 the caller fails while the counter is
    // still 0; the further 400 ms bring the work to its end.
    capture(withTimeout(valueAfter(clock, 500ms, 7, &finished), 100ms, clock), result);
    clock.advance(100ms);
    ASSERT_TRUE(result.done);
    ASSERT_TRUE(result.error);
    try {
        std::rethrow_exception(result.error);
    } catch (const TimeoutException& e) {
        EXPECT_EQ(e.limit(), 100ms);
    }
    EXPECT_EQ(finished, 0);
    // Capture begins after the timeout, so the lines checked belong to the late finish alone.
    LogCapture log;
    clock.advance(400ms);
    EXPECT_EQ(finished, 1);              // not cancelled
    EXPECT_TRUE(log.lines().isEmpty());  // a late result is dropped quietly
}

TEST(WithTimeout, LateFailureIsLogged) {
    ManualClock clock;
    Captured<int> result;
    // The last argument is the prefix for logging a failure that comes after the limit. The caller
    // was already answered at 100 ms, so the error at 300 ms can only go to the log.
    capture(withTimeout(failAfter(clock, 300ms, "late boom"), 100ms, clock,
                        QStringLiteral("⚠️ Late: ")),
            result);
    clock.advance(100ms);
    ASSERT_TRUE(result.done);
    LogCapture log;
    clock.advance(200ms);
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[0], QStringLiteral("⚠️ Late: late boom"));
    EXPECT_TRUE(log.lines()[1].startsWith(QStringLiteral("📍 Stack trace: ")));
}

TEST(WithTimeout, WorkThatIsAlreadyDoneNeedsNoTimer) {
    ManualClock clock;
    // This coroutine never suspends, so it is finished before withTimeout looks at it. The result
    // is there without advancing the clock, and no limit timer is left behind.
    auto ready = []() -> QCoro::Task<int> { co_return 3; };
    Captured<int> result;
    capture(withTimeout(ready(), 10ms, clock), result);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.value, 3);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(RunDetached, FailureIsLoggedWithStackAndNeverThrown) {
    LogCapture log;
    // The task fails at once, yet nothing reaches this statement: the exception becomes two log
    // lines, the message under the default prefix and then the stack trace.
    runDetached(failNow());
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[0], QStringLiteral("🚨 Unhandled async failure: detached boom"));
    EXPECT_TRUE(log.lines()[1].startsWith(QStringLiteral("📍 Stack trace: ")));
    EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("async_kit_test.cpp")));
}

TEST(RunDetached, SuspendedTaskFinishesLaterAndLogsThen) {
    ManualClock clock;
    LogCapture log;
    // The temporary task is gone after this statement, but the coroutine runs on, so its failure
    // is logged at 20 ms. The second argument replaces the default prefix.
    runDetached(failAfter(clock, 20ms, "later"), QStringLiteral("🚨 Tray: "));
    EXPECT_TRUE(log.lines().isEmpty());
    clock.advance(20ms);
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[0], QStringLiteral("🚨 Tray: later"));
}

TEST(SharedTask, OneRunManyAwaiters) {
    ManualClock clock;
    int finished = 0;
    // A text: a value that a move would leave empty for the next awaiter.
    SharedTask<QString> shared(textAfter(clock, 10ms, QStringLiteral("five"), &finished));
    Captured<QString> first, second;
    // Both waits attach before the work ends. A counter of 1 afterwards proves that they shared
    // one run.
    capture(shared.wait(), first);
    capture(shared.wait(), second);
    clock.advance(10ms);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(first.value, QStringLiteral("five"));
    EXPECT_EQ(second.value, QStringLiteral("five"));
    Captured<QString> late;  // after completion: answered at once
    // The clock is not advanced again, so this value has to come from the stored result.
    capture(shared.wait(), late);
    EXPECT_EQ(late.value, QStringLiteral("five"));
}

TEST(SharedTask, FailureReachesEveryAwaiter) {
    ManualClock clock;
    SharedTask<int> shared(failAfter(clock, 10ms, "load failed"));
    Captured<int> first, second;
    // Both awaiters must get the error; handing it to the first alone would leave the second
    // without an outcome.
    capture(shared.wait(), first);
    capture(shared.wait(), second);
    clock.advance(10ms);
    EXPECT_TRUE(first.error);
    EXPECT_TRUE(second.error);
}
