/*
 * Derives an animation value from the clock time elapsed since the last start; the periodic
 * timer's ticks serve to call onFrame, so a late tick delays a repaint without slowing the motion.
 * start() and setPeriod() both move the start time that value() measures from.
 */
#include "app/core/ui/repeating_animation.h"

#include <cmath>

namespace zavro::ui {

RepeatingAnimation::RepeatingAnimation(Millis period, Mode mode, std::function<void()> onFrame,
                                       Clock& clock, TimerFactory& timers)
    : m_period(period),
      m_mode(mode),
      m_onFrame(std::move(onFrame)),
      m_clock(clock),
      m_timers(timers) {}

RepeatingAnimation::~RepeatingAnimation() = default;

void RepeatingAnimation::start() {
    m_startMs = m_clock.monotonicMs();
    m_running = true;
    if (!m_timer) m_timer = m_timers.createTimer();
    m_timer->start(kFrameInterval, /*periodic=*/true, [this] {
        if (m_onFrame) m_onFrame();
    });
}

void RepeatingAnimation::stop() {
    m_running = false;
    if (m_timer) m_timer->stop();
}

void RepeatingAnimation::setPeriod(Millis period) {
    if (period == m_period) return;
    m_period = period;
    m_startMs = m_clock.monotonicMs();
}

double RepeatingAnimation::value() const {
    if (!m_running || m_period.count() <= 0) return 0.0;
    // With a period of 1000 ms, 1250 ms elapsed make 1.25 cycles: restart mode gives 0.25, reverse
    // mode folds 1.25 back to 0.75.
    const double cycles = static_cast<double>(m_clock.monotonicMs() - m_startMs) /
                          static_cast<double>(m_period.count());
    if (m_mode == Mode::restart) return cycles - std::floor(cycles);
    const double twoWay = std::fmod(cycles, 2.0);
    return twoWay <= 1.0 ? twoWay : 2.0 - twoWay;
}

}  // namespace zavro::ui
