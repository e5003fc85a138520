#pragma once

// Serves channel calls on a thread of its own, one at a time and in call order, and posts each
// answer back to the Qt loop. A call may block for minutes (an elevated install); the app's
// timers keep running meanwhile.

#include "app/core/method_channel.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zavro::runner {

class ChannelHost : public MethodChannel {
public:
    // Runs on the host's thread; a throw becomes an error answer.
    using Handler =
        std::function<ChannelAnswer(const std::string& method, const ChannelValue& arguments)>;

    // Create on the Qt main thread; answers arrive there.
    explicit ChannelHost(Handler handler);
    // Lets a running call finish and joins the thread; calls still queued get no answer.
    ~ChannelHost() override;

    void invokeMethod(const std::string& method, ChannelValue arguments,
                      AnswerHandler onAnswer) override;

private:
    struct Job {
        std::string method;
        ChannelValue arguments;
        AnswerHandler onAnswer;
    };
    void serve();

    Handler m_handler;
    std::unique_ptr<QObject> m_context;  // answers are delivered through it
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace zavro::runner
