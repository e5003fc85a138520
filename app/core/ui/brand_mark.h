#pragma once

// The animated brand mark: the bird emblem at a size, bobbing and flapping with its state.

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "app/core/async_kit.h"
#include "app/core/ui/bird_emblem_painter.h"
#include "app/core/ui/repeating_animation.h"

class QPainter;

namespace zavro::ui {

class BrandMark : public QWidget {
    Q_OBJECT
public:
    BrandMark(BirdVisualState state, int size, QWidget* parent = nullptr,
              Clock& clock = systemClock(), TimerFactory& timers = systemTimers());

    void setVisualState(BirdVisualState state);
    BirdVisualState visualState() const { return m_state; }
    int markSize() const { return m_size; }
    // The animation's value, the painter's phase.
    double phase() const { return m_animation.value(); }
    Millis period() const { return m_animation.period(); }

    // Seconds of one cycle: connecting 0.8, connected 2, else 4.
    static double periodSeconds(BirdVisualState state);
    // Offset of the mark (px, down positive) and its scale at phase t.
    static QPointF offsetAt(BirdVisualState state, double t);
    static double scaleAt(BirdVisualState state, double t);
    // Room kept above and below the mark for the largest bob and scale.
    static int margin(int size);

    // The size × size square the mark is painted in at phase t, in widget coordinates.
    QRectF markRect(double t) const;
    // One frame centred on the painter's origin, bob and scale included: for screens that move
    // the mark themselves.
    static void paintFrame(QPainter& painter, BirdVisualState state, double size, double t);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BirdVisualState m_state;
    int m_size;
    RepeatingAnimation m_animation;
};

}  // namespace zavro::ui
