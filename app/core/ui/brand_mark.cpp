/*
 * Shows the animated bird emblem in a fixed-size widget. The repeating animation asks for
 * repaints, and each paint turns the current phase into a bob, a scale and a BirdEmblemPainter
 * drawing. The static functions hold the motion rules per state, and the widget's margin is sized
 * from the same limits, so the moving mark stays inside.
 */
#include "app/core/ui/brand_mark.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace zavro::ui {

namespace {

constexpr double kLargestBob = 8;
constexpr double kLargestGrowth = 0.02;

Millis periodOf(BirdVisualState state) {
    return Millis(std::lround(BrandMark::periodSeconds(state) * 1000));
}

}  // namespace

BrandMark::BrandMark(BirdVisualState state, int size, QWidget* parent, Clock& clock,
                     TimerFactory& timers)
    : QWidget(parent),
      m_state(state),
      m_size(size),
      m_animation(
          periodOf(state), RepeatingAnimation::Mode::restart,
          [this] {
              // The animation runs from construction on, so a hidden mark skips the repaint
              // request.
              if (isVisible()) update();
          },
          clock, timers) {
    const int room = margin(size);
    setFixedSize(size + 2 * room, size + 2 * room);
    setAttribute(Qt::WA_TranslucentBackground);
    // A mark is a picture: it never mirrors in right-to-left layouts.
    setLayoutDirection(Qt::LeftToRight);
    m_animation.start();
}

void BrandMark::setVisualState(BirdVisualState state) {
    if (state == m_state) return;
    m_state = state;
    m_animation.setPeriod(periodOf(state));
    update();
}

double BrandMark::periodSeconds(BirdVisualState state) {
    switch (state) {
        case BirdVisualState::connecting:
            return 0.8;
        case BirdVisualState::connected:
            return 2.0;
        default:
            return 4.0;
    }
}

QPointF BrandMark::offsetAt(BirdVisualState state, double t) {
    double k = 0;
    if (state == BirdVisualState::connecting) k = 1;
    if (state == BirdVisualState::connected) k = 8;
    if (state == BirdVisualState::mini) k = 6;
    // Offsets are in pixels whatever the mark's size, and negative y is up: a connected mark is 8
    // pixels up at t = 0.25. No k may exceed kLargestBob, or the mark outgrows its margin.
    return {0, -k * std::sin(2 * std::numbers::pi * t)};
}

double BrandMark::scaleAt(BirdVisualState state, double t) {
    if (state != BirdVisualState::connecting) return 1.0;
    return 1 + kLargestGrowth * std::sin(2 * std::numbers::pi * t);
}

int BrandMark::margin(int size) {
    // Growth is shared by two sides, hence the half: size 120 needs 8 + 1.2, rounded up to 10, so
    // the widget is 140 wide in every state.
    return static_cast<int>(std::ceil(kLargestBob + kLargestGrowth / 2 * size));
}

QRectF BrandMark::markRect(double t) const {
    const double side = m_size * scaleAt(m_state, t);
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + offsetAt(m_state, t);
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

// Expects the painter's origin at the mark's resting centre, as paintEvent arranges. markRect
// repeats this geometry in widget coordinates, so the two must change together.
void BrandMark::paintFrame(QPainter& painter, BirdVisualState state, double size, double t) {
    const double side = size * scaleAt(state, t);
    painter.save();
    painter.translate(offsetAt(state, t) - QPointF(side / 2, side / 2));
    BirdEmblemPainter(state, t).paint(painter, QSizeF(side, side));
    painter.restore();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.translate(width() / 2.0, height() / 2.0);
    paintFrame(painter, m_state, m_size, phase());
}

}  // namespace zavro::ui
