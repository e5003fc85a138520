/*
 * Draws a translucent white gradient band that crosses its card once per period and then starts
 * again from the far side. The animation's tick requests a repaint, and the paint handler reads
 * the current value to place the band, so no position is stored. The two public widgets share all
 * of this and differ in the period, peak opacity and clip shape they pass to the base.
 */
#include "app/core/ui/sweep_band.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zavro::ui {

SweepBand::SweepBand(Millis period, double peak, bool pill, QWidget* parent, Clock& clock,
                     TimerFactory& timers)
    : QWidget(parent),
      m_peak(peak),
      m_pill(pill),
      m_animation(
          period, RepeatingAnimation::Mode::restart,
          [this] {
              // The animation runs from construction on, so a hidden band keeps its phase and
              // skips just the repaint.
              if (isVisible()) update();
          },
          clock, timers) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation.start();
}

void SweepBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    if (m_pill) {
        // A corner radius of 999 on a card is a pill: half the shorter side.
        const double radius = std::min(width(), height()) / 2.0;
        area.addRoundedRect(QRectF(rect()), radius, radius);
    } else {
        area.addRect(QRectF(rect()));
    }
    painter.setClipPath(area);
    const double bandWidth = 0.35 * width();
    // The travel is measured in window widths, not card widths: in a 1000 px window, value 0
    // shifts by -1000, 0.5 by 0 and 1 by 1000.
    const double left = bandOffset(value(), window()->width());
    QLinearGradient gradient(QPointF(left, 0), QPointF(left + bandWidth, 0));
    QColor clear(Qt::white);
    clear.setAlphaF(0);
    QColor peak(Qt::white);
    peak.setAlphaF(m_peak);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.5, peak);
    gradient.setColorAt(1, clear);
    painter.fillRect(QRectF(left, 0, bandWidth, height()), gradient);
}

ShimmerSweep::ShimmerSweep(QWidget* parent, Clock& clock, TimerFactory& timers)
    : SweepBand(Millis(2000), 0.25, /*pill=*/true, parent, clock, timers) {}

GlowPulse::GlowPulse(Millis period, double peakOpacity, QWidget* parent, Clock& clock,
                     TimerFactory& timers)
    : SweepBand(period, peakOpacity, /*pill=*/false, parent, clock, timers) {}

}  // namespace zavro::ui
