/*
 * Plays back scripted answers to method calls and records each call. The answer helpers all store
 * responders in one queue per method, and invokeMethod records the call, takes the next answer and
 * either delivers it at once or parks it. Parked answers leave in call order through releaseNext.
 * Scripts have to be set before the call they are meant for.
 */
#include "tests/support/fake_method_channel.h"

#include <utility>

namespace zavro::testing {

void FakeMethodChannel::answer(const std::string& method, ChannelAnswer answer) {
    m_script[method].push_back([answer](const ChannelValue&) { return answer; });
}

void FakeMethodChannel::answerValue(const std::string& method, ChannelValue value) {
    answer(method, ChannelAnswer::success(std::move(value)));
}

void FakeMethodChannel::answerError(const std::string& method, std::string code,
                                    std::string message, ChannelValue details) {
    answer(method, ChannelAnswer::failure(std::move(code), std::move(message), std::move(details)));
}

void FakeMethodChannel::answerNotImplemented(const std::string& method) {
    answer(method, ChannelAnswer::notImplemented());
}

void FakeMethodChannel::answerWith(const std::string& method, Responder responder) {
    auto& script = m_script[method];
    script.clear();
    script.push_back(std::move(responder));
}

ChannelAnswer FakeMethodChannel::nextAnswer(const std::string& method,
                                            const ChannelValue& arguments) {
    auto it = m_script.find(method);
    if (it == m_script.end() || it->second.empty()) return ChannelAnswer::notImplemented();
    auto& script = it->second;
    // Copied before the pop, which would destroy the responder in the queue.
    Responder responder = script.front();
    if (script.size() > 1) script.pop_front();
    return responder(arguments);
}

void FakeMethodChannel::invokeMethod(const std::string& method, ChannelValue arguments,
                                     AnswerHandler onAnswer) {
    m_calls.push_back(Call{method, arguments});
    // Computed at call time even while answers are held, so later script changes do not alter a
    // waiting answer.
    ChannelAnswer answer = nextAnswer(method, arguments);
    if (m_hold) {
        m_held.push_back(Held{std::move(answer), std::move(onAnswer)});
        return;
    }
    onAnswer(std::move(answer));
}

bool FakeMethodChannel::releaseNext() {
    if (m_held.empty()) return false;
    Held held = std::move(m_held.front());
    // Removed before its handler runs, so a handler may make or release further calls.
    m_held.pop_front();
    held.onAnswer(std::move(held.answer));
    return true;
}

void FakeMethodChannel::releaseAll() {
    // Also delivers answers that handlers cause to be held during the loop.
    while (releaseNext()) {
    }
}

std::vector<FakeMethodChannel::Call> FakeMethodChannel::callsOf(const std::string& method) const {
    std::vector<Call> out;
    for (const auto& call : m_calls)
        if (call.method == method) out.push_back(call);
    return out;
}

int FakeMethodChannel::callCount(const std::string& method) const {
    return static_cast<int>(callsOf(method).size());
}

}  // namespace zavro::testing
