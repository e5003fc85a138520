#pragma once

// A repeating 0 → 1 value on the injectable clock and timers: the shared controller of the
// animated painters (brand mark, stars, sweeping bands).

#include <QtGlobal>

#include <functional>
#include <memory>

#include "app/core/async_kit.h"

namespace zavro::ui {

class RepeatingAnimation {
public:
    enum class Mode { restart, reverse };
    // `onFrame` runs on every frame tick while running.
    RepeatingAnimation(Millis period, Mode mode, std::function<void()> onFrame,
                       Clock& clock = systemClock(), TimerFactory& timers = systemTimers());
    ~RepeatingAnimation();

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // A new period restarts the repetition from 0; the same period changes nothing.
    void setPeriod(Millis period);
    Millis period() const { return m_period; }
    // Restart mode: rises from 0 to 1 and jumps back; reverse mode: 0 to 1 to 0, each way one
    // period. 0 while stopped.
    double value() const;

    static constexpr Millis kFrameInterval{16};

private:
    Millis m_period;
    Mode m_mode;
    std::function<void()> m_onFrame;
    Clock& m_clock;
    TimerFactory& m_timers;
    std::unique_ptr<Timer> m_timer;
    qint64 m_startMs = 0;
    bool m_running = false;
};

}  // namespace zavro::ui
