/*
 * Runs queued calls on one worker thread and returns the answers through the event loop of the
 * thread that built the host. invokeMethod appends a job under the mutex and wakes serve, which
 * takes it out, runs the handler with the mutex released and posts the answer through m_context.
 */
#include "runner/channel_host.h"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace zavro::runner {

ChannelHost::ChannelHost(Handler handler)
    : m_handler(std::move(handler)), m_context(std::make_unique<QObject>()) {
    // Started in the body, when the members that serve uses already exist.
    m_thread = std::thread([this] { serve(); });
}

ChannelHost::~ChannelHost() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The worker may still be posting through m_context, so it must end before the context goes.
    m_thread.join();
    // Answers posted but not yet delivered go with their context.
    m_context.reset();
}

void ChannelHost::invokeMethod(const std::string& method, ChannelValue arguments,
                               AnswerHandler onAnswer) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{method, std::move(arguments), std::move(onAnswer)});
    }
    m_wake.notify_one();
}

void ChannelHost::serve() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Tested before the queue is read, so stopping abandons waiting jobs instead of
            // draining them.
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        ChannelAnswer answer;
        try {
            answer = m_handler(job.method, job.arguments);
        } catch (const std::exception& e) {
            answer = ChannelAnswer::failure("NATIVE_ERROR", e.what());
        } catch (...) {
            answer = ChannelAnswer::failure("NATIVE_ERROR", "Unknown native failure");
        }
        QMetaObject::invokeMethod(
            m_context.get(),
            [onAnswer = std::move(job.onAnswer), answer = std::move(answer)]() mutable {
                onAnswer(std::move(answer));
            },
            Qt::QueuedConnection);
    }
}

}  // namespace zavro::runner
