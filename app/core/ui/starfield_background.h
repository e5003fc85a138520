#pragma once

// The twinkling star field behind the dark screens. Every star comes from its index alone, so a
// count always gives the same sky.

#include <QWidget>

#include <memory>
#include <vector>

#include "app/core/async_kit.h"
#include "app/core/ui/repeating_animation.h"

namespace zavro::ui {

// One star as fractions of the field (left, top) and in pixels (size), with its timing.
struct StarParticle {
    double left;
    double top;
    double size;
    Millis duration;
    Millis delay;

    static StarParticle at(int index);
    // Scale about its centre and opacity for the controller value v.
    static double scaleAt(double v);
    static double opacityAt(double v);
};

class StarfieldBackground : public QWidget {
    Q_OBJECT
public:
    explicit StarfieldBackground(int count = 12, QWidget* parent = nullptr,
                                 Clock& clock = systemClock(),
                                 TimerFactory& timers = systemTimers());
    ~StarfieldBackground() override;

    void setCount(int count);
    int count() const { return m_count; }
    // The controller value of star j (0 until its start timer fires).
    double starValue(int index) const;
    bool starRunning(int index) const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct StarState;
    void startStars();

    int m_count;
    Clock& m_clock;
    TimerFactory& m_timers;
    bool m_shown = false;
    std::vector<std::unique_ptr<StarState>> m_states;
};

}  // namespace zavro::ui
