#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zavro::ui {

// A one-shot result that coroutines can await. The first complete() wins; later ones are
// ignored. Awaiting an already completed value does not suspend. Copies share one state.
template <typename T>
class Completer {
public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->value.has_value(); }

    // Returns false when the value was already set.
    bool complete(T value) {
        if (m_state->value) return false;
        m_state->value = std::move(value);
        auto waiters = std::exchange(m_state->waiters, {});
        for (auto handle : waiters) handle.resume();
        return true;
    }

    const std::optional<T>& value() const { return m_state->value; }

    struct Awaiter {
        std::shared_ptr<typename Completer::State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const { return *state->value; }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace zavro::ui
