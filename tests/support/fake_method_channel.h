#pragma once

// In-process stand-in for the native channel. Answers come from a script per method:
//
//   FakeMethodChannel channel;
//   channel.answerValue("getHelperStatus", {{"installed", true}});
//   channel.answerError("checkHelperHealth", "HELPER_UNAVAILABLE", "Windows helper is not
//   running"); channel.answerWith("getAdapterStats", [](const ChannelValue& args) { ... });
//   channel.holdAnswers(true);  ...  channel.releaseNext();   // answers held back
//   channel.calls()                                            // every call, in order
//
// Scripted answers of one method are used in order; the last one keeps answering. A method
// without a script answers not-implemented. Unless held, the answer arrives before
// invokeMethod returns.

#include "app/core/method_channel.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zavro::testing {

class FakeMethodChannel : public MethodChannel {
public:
    struct Call {
        std::string method;
        ChannelValue arguments;
    };
    using Responder = std::function<ChannelAnswer(const ChannelValue& arguments)>;

    void answer(const std::string& method, ChannelAnswer answer);
    void answerValue(const std::string& method, ChannelValue value);
    void answerError(const std::string& method, std::string code, std::string message,
                     ChannelValue details = nullptr);
    void answerNotImplemented(const std::string& method);
    // Computes each answer from the call's arguments; replaces the method's script.
    void answerWith(const std::string& method, Responder responder);

    // While held, answers wait in call order until released.
    void holdAnswers(bool hold) { m_hold = hold; }
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Delivers the oldest held answer; false when none was held.
    bool releaseNext();
    void releaseAll();

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> callsOf(const std::string& method) const;
    int callCount(const std::string& method) const;
    void clearCalls() { m_calls.clear(); }

    void invokeMethod(const std::string& method, ChannelValue arguments,
                      AnswerHandler onAnswer) override;

private:
    struct Held {
        ChannelAnswer answer;
        AnswerHandler onAnswer;
    };
    ChannelAnswer nextAnswer(const std::string& method, const ChannelValue& arguments);

    std::map<std::string, std::deque<Responder>> m_script;
    std::vector<Call> m_calls;
    std::deque<Held> m_held;
    bool m_hold = false;
};

}  // namespace zavro::testing
