/*
 * Paints a three-point stroke rotated about the widget's centre; setTurn stores the fraction and
 * schedules the repaint that shows it.
 */
#include "app/core/ui/chevron.h"

#include <QPainter>
#include <QPainterPath>

namespace zavro::ui {

Chevron::Chevron(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) {
    setFixedSize(20, 20);
}

void Chevron::setTurn(double turn) {
    m_turn = turn;
    update();
}

void Chevron::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // Clockwise, since y grows downward: 0.25 gives 90 degrees and points the tip left.
    painter.rotate(360.0 * m_turn);
    painter.setPen(QPen(m_colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(-5, -2);
    path.lineTo(0, 3);
    path.lineTo(5, -2);
    painter.drawPath(path);
}

}  // namespace zavro::ui
