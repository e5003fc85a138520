#pragma once

// A highlight band that sweeps across a card, one window width either side of its rest place.
// `ShimmerSweep` is the fixed pill-shaped one, `GlowPulse` the tunable rectangular one.

#include <QWidget>

#include "app/core/async_kit.h"
#include "app/core/ui/repeating_animation.h"

namespace zavro::ui {

class SweepBand : public QWidget {
    Q_OBJECT
public:
    double value() const { return m_animation.value(); }
    Millis period() const { return m_animation.period(); }
    double peakOpacity() const { return m_peak; }
    // Horizontal shift of the band for the controller value v.
    static double bandOffset(double v, double windowWidth) { return (2 * v - 1) * windowWidth; }

protected:
    SweepBand(Millis period, double peak, bool pill, QWidget* parent, Clock& clock,
              TimerFactory& timers);
    void paintEvent(QPaintEvent* event) override;

private:
    double m_peak;
    bool m_pill;
    RepeatingAnimation m_animation;
};

class ShimmerSweep : public SweepBand {
    Q_OBJECT
public:
    explicit ShimmerSweep(QWidget* parent = nullptr, Clock& clock = systemClock(),
                          TimerFactory& timers = systemTimers());
};

class GlowPulse : public SweepBand {
    Q_OBJECT
public:
    GlowPulse(Millis period, double peakOpacity, QWidget* parent = nullptr,
              Clock& clock = systemClock(), TimerFactory& timers = systemTimers());
};

}  // namespace zavro::ui
