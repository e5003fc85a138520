/*
 * Paints a field of white dots that pulse in size and opacity. Position, size, period and delay
 * are computed from a star's index, so painting and timing agree without storing them. The first
 * show creates a state per star, whose one-shot timer starts its animation after the delay; the
 * animation's frames request repaints, and paintEvent() reads the current values.
 */
#include "app/core/ui/starfield_background.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace zavro::ui {

namespace {

// A sine wave mapped to 0..1: v of 0 gives 0.5, 0.25 gives 1, 0.75 gives 0.
double twinkle(double v) { return (std::sin(2 * std::numbers::pi * v) + 1) / 2; }

}  // namespace

// Spreads stars by remainders instead of random numbers. Index 0 has a = 0.137, which gives left
// 0.14, top 0.81, size 4.6, a period of 4370 ms and a delay of 1096 ms. Left stays within 0.05 to
// 0.95 and top within 0.1 to 0.9 of the widget.
StarParticle StarParticle::at(int index) {
    const double a = (index + 1) * 0.137;
    return {
        std::fmod(7.23 * a, 0.9) + 0.05,
        std::fmod(5.17 * a, 0.8) + 0.1,
        std::fmod(19 * a, 3.0) + 2,
        Millis(3000 + std::llround(10000 * a) % 3000),
        Millis(std::llround(8000 * a) % 4000),
    };
}

double StarParticle::scaleAt(double v) { return 0.8 + 0.4 * twinkle(v); }
double StarParticle::opacityAt(double v) { return 0.05 + 0.15 * twinkle(v); }

struct StarfieldBackground::StarState {
    StarState(Millis duration, std::function<void()> onFrame, Clock& clock, TimerFactory& timers)
        : animation(duration, RepeatingAnimation::Mode::reverse, std::move(onFrame), clock, timers),
          startTimer(timers.createTimer()) {}
    RepeatingAnimation animation;
    std::unique_ptr<Timer> startTimer;
};

StarfieldBackground::StarfieldBackground(int count, QWidget* parent, Clock& clock,
                                         TimerFactory& timers)
    : QWidget(parent), m_count(std::max(0, count)), m_clock(clock), m_timers(timers) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

StarfieldBackground::~StarfieldBackground() = default;

void StarfieldBackground::setCount(int count) {
    count = std::max(0, count);
    if (count == m_count) return;
    m_count = count;
    // Shrinking drops the states of the last stars with their timers; the remaining ones go on
    // undisturbed.
    if (m_states.size() > static_cast<size_t>(count)) m_states.resize(count);
    // Before the first show nothing is started; showEvent() does it with the count set by then.
    if (m_shown) startStars();
    update();
}

double StarfieldBackground::starValue(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_states.size()) return 0.0;
    return m_states[index]->animation.value();
}

bool StarfieldBackground::starRunning(int index) const {
    return index >= 0 && static_cast<size_t>(index) < m_states.size() &&
           m_states[index]->animation.isRunning();
}

void StarfieldBackground::startStars() {
    // Begins after the existing states, so stars already running are not restarted when the count
    // grows.
    for (int j = static_cast<int>(m_states.size()); j < m_count; ++j) {
        const StarParticle star = StarParticle::at(j);
        auto state = std::make_unique<StarState>(
            star.duration, [this] { update(); }, m_clock, m_timers);
        // The raw pointer stays valid when the owner moves into the vector, because the state
        // itself does not move.
        StarState* raw = state.get();
        // The timer belongs to the star: a removed star's timer never fires.
        raw->startTimer->start(star.delay, /*periodic=*/false, [this, raw] {
            if (isVisible()) raw->animation.start();
        });
        m_states.push_back(std::move(state));
    }
}

void StarfieldBackground::showEvent(QShowEvent*) {
    if (m_shown) return;
    m_shown = true;
    startStars();
}

void StarfieldBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double w = width();
    const double h = height();
    for (int j = 0; j < m_count; ++j) {
        const StarParticle star = StarParticle::at(j);
        const double v = starValue(j);
        const double side = star.size * StarParticle::scaleAt(v);
        // The offset uses the unscaled size, so a star pulses around a fixed centre.
        const QPointF centre(star.left * w + star.size / 2, star.top * h + star.size / 2);
        // A star still waiting has value 0 and is drawn steadily at scale 1.0 and opacity 0.125.
        painter.setOpacity(StarParticle::opacityAt(v));
        painter.drawEllipse(centre, side / 2, side / 2);
    }
}

}  // namespace zavro::ui
