/*
 * Exercises ChannelHost, which runs a handler on one worker thread and hands each answer back
 * through the Qt event loop of the caller. The tests post calls, then run the loop with qWaitFor
 * until the callbacks have arrived, since no answer is delivered while the loop stands still. They
 * cover order, a responsive loop, exceptions in the handler and destruction with calls still
 * pending.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <QTimer>

#include "runner/channel_host.h"
#include "tests/support/test_tasks.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zavro::runner {
namespace {

TEST(ChannelHost, ServesCallsInOrderOnOneOtherThreadAndAnswersOnTheLoop) {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<std::string> served;
    ChannelHost host([&](const std::string& method, const ChannelValue& arguments) {
        // Slowing down the first call would let the others overtake it if calls were served in
        // parallel.
        std::this_thread::sleep_for(std::chrono::milliseconds(method == "first" ? 30 : 0));
        // These vectors are filled on the worker thread, so writes are locked; the test reads them
        // after all three answers are in.
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        served.push_back(method);
        return ChannelAnswer::success(arguments);
    });
    std::vector<std::string> answered;
    std::vector<bool> onLoop;
    ChannelValue arguments = {{"alias", "Zavro VPN"}};
    for (const char* method : {"first", "second", "third"}) {
        host.invokeMethod(method, arguments, [&, method](ChannelAnswer answer) {
            answered.push_back(method);
            onLoop.push_back(QThread::currentThread() == qApp->thread());
            EXPECT_EQ(answer.value, (ChannelValue{{"alias", "Zavro VPN"}}));
        });
    }
    arguments["alias"] = "changed after the call";  // the call kept its own copy
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == 3; }, 5000));
    EXPECT_EQ(served, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(answered, served);
    EXPECT_EQ(onLoop, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(threads.size(), 3u);
    // Comparing neighbours is enough: the first id differs from the test's thread, and the others
    // equal the first.
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

TEST(ChannelHost, TimersRunWhileACallBlocks) {
    ChannelHost host([](const std::string&, const ChannelValue&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ChannelAnswer::success(true);
    });
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    testing::Captured<ChannelValue> answer;
    testing::capture(host.invoke("installHelperService"), answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done; }, 5000));
    EXPECT_EQ(answer.value, ChannelValue(true));
    // A 50 ms timer can fire about six times in 300 ms; asking for three leaves room for a slow
    // machine, yet a blocked loop would fail.
    EXPECT_GE(ticks, 3);
}

TEST(ChannelHost, AThrowingHandlerStillAnswersWithAnError) {
    ChannelHost host([](const std::string& method, const ChannelValue&) -> ChannelAnswer {
        if (method == "throwsText") throw std::runtime_error("table unreadable");
        // An int does not derive from std::exception, so this call tests the handling of arbitrary
        // thrown values. Its message is left open below.
        throw 42;
    });
    std::vector<ChannelAnswer> answers;
    for (const char* method : {"throwsText", "throwsOther"})
        host.invokeMethod(method, nullptr, [&](ChannelAnswer a) { answers.push_back(a); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(answers[0].error, (ChannelError{"NATIVE_ERROR", "table unreadable", nullptr}));
    EXPECT_TRUE(answers[1].isError());
}

TEST(ChannelHost, EndingLetsTheRunningCallFinishAndDropsItsLateAnswer) {
    std::atomic<bool> started{false}, finished{false};
    // Declared outside the block because the callbacks refer to it and events are still processed
    // after the host is gone.
    bool answered = false;
    {
        ChannelHost host([&](const std::string&, const ChannelValue&) {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
            return ChannelAnswer::success(nullptr);
        });
        host.invokeMethod("slow", nullptr, [&](ChannelAnswer) { answered = true; });
        // Posted behind the slow call, so it is still waiting when the host is destroyed.
        host.invokeMethod("queued", nullptr, [&](ChannelAnswer) { answered = true; });
        while (!started) std::this_thread::yield();
    }
    // The flag is set 100 ms after the start, so it can be true here only if the destructor
    // waited.
    EXPECT_TRUE(finished);
    // Gives an answer left in the event queue its chance to arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace zavro::runner
