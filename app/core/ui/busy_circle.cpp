/*
 * Paints a three-quarter arc turned by an endless animation, which the show and hide events start
 * and stop. Each tick only requests a repaint; paintEvent then reads the current angle from the
 * animation.
 */
#include "app/core/ui/busy_circle.h"

#include <QPainter>
#include <QVariantAnimation>

namespace zavro::ui {

BusyCircle::BusyCircle(int diameter, QColor colour, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_colour(colour), m_turn(new QVariantAnimation(this)) {
    // The 4 spare pixels hold the half of the pen that falls outside the arc, 1.5 px a side at
    // most.
    setMinimumSize(diameter + 4, diameter + 4);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BusyCircle::showEvent(QShowEvent*) { m_turn->start(); }
void BusyCircle::hideEvent(QHideEvent*) { m_turn->stop(); }

void BusyCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_turn->currentValue().toDouble());
    const double r = m_diameter / 2.0;
    painter.setPen(QPen(m_colour, m_diameter >= 20 ? 3 : 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree.
    painter.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, 270 * 16);
}

}  // namespace zavro::ui
