/*
 * Paints a small set of icons from strokes and simple shapes on a 32 × 32 design grid that is
 * mapped onto the caller's box. actionIcon runs the same drawing code over a whole pixmap, so a
 * QIcon and a direct paint share one set of shapes. The painter's state is saved first and
 * restored last, so changes to pen, brush and transform stay inside one icon.
 */
#include "app/core/ui/action_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zavro::ui {

namespace {

// An arrow along a vertical line from `from` to `to`, its head at `to`.
void arrow(QPainter& p, QPointF from, QPointF to, double head) {
    p.drawLine(from, to);
    // The barbs reach back towards the tail: for a line going down from (16, 4) to (16, 20) with
    // head 6, dir is -1 and they end at (10, 14) and (22, 14).
    const double dir = to.y() > from.y() ? -1 : 1;
    p.drawPolyline(QPolygonF({QPointF(to.x() - head, to.y() + dir * head), to,
                              QPointF(to.x() + head, to.y() + dir * head)}));
}

}  // namespace

void paintActionIcon(QPainter& p, ActionIcon icon, const QColor& colour, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The pen scales with the shapes: the 2.4 stroke becomes 1.2 pixels wide in a 16-pixel box.
    p.scale(box.width() / 32.0, box.height() / 32.0);
    QPen pen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
        case ActionIcon::copy:
            p.drawRoundedRect(QRectF(11, 10, 15, 18), 3, 3);
            p.drawPolyline(QPolygonF({QPointF(7, 22), QPointF(7, 6), QPointF(20, 6)}));
            break;
        case ActionIcon::refresh: {
            // Angles are sixteenths of a degree, counter-clockwise from three o'clock: the arc
            // runs from 60° to 340°, and the arrow head sits at the upper end of the gap.
            p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
            p.drawPolyline(QPolygonF({QPointF(20, 4), QPointF(22, 8.5), QPointF(17.5, 10)}));
            break;
        }
        case ActionIcon::download:
            arrow(p, QPointF(16, 4), QPointF(16, 20), 6);
            p.drawPolyline(
                QPolygonF({QPointF(5, 21), QPointF(5, 27), QPointF(27, 27), QPointF(27, 21)}));
            break;
        case ActionIcon::upload:
            arrow(p, QPointF(16, 21), QPointF(16, 5), 6);
            p.drawPolyline(
                QPolygonF({QPointF(5, 21), QPointF(5, 27), QPointF(27, 27), QPointF(27, 21)}));
            break;
        case ActionIcon::paste:
            p.drawRoundedRect(QRectF(7, 7, 18, 21), 3, 3);
            p.drawRoundedRect(QRectF(12, 4, 8, 6), 2, 2);
            p.drawLine(QPointF(11, 16), QPointF(21, 16));
            p.drawLine(QPointF(11, 21), QPointF(18, 21));
            break;
        case ActionIcon::telegram: {
            // The paper plane.
            QPainterPath plane;
            plane.moveTo(4, 15);
            plane.lineTo(28, 5);
            plane.lineTo(24, 27);
            plane.lineTo(15, 20);
            plane.closeSubpath();
            p.setBrush(colour);
            p.drawPath(plane);
            p.setPen(QPen(QColor(0, 0, 0, 60), 1.6));
            p.drawLine(QPointF(15, 20), QPointF(28, 5));
            break;
        }
        case ActionIcon::info:
        case ActionIcon::error:
            p.drawEllipse(QRectF(4, 4, 24, 24));
            // The brush is set only after the ring is drawn, as it would otherwise fill the ring
            // and hide the mark inside.
            if (icon == ActionIcon::info) {
                p.drawLine(QPointF(16, 14), QPointF(16, 22));
                p.setBrush(colour);
                p.drawEllipse(QPointF(16, 9.5), 1.2, 1.2);
            } else {
                p.drawLine(QPointF(16, 9), QPointF(16, 18));
                p.setBrush(colour);
                p.drawEllipse(QPointF(16, 22.5), 1.2, 1.2);
            }
            break;
    }
    p.restore();
}

QIcon actionIcon(ActionIcon icon, const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintActionIcon(painter, icon, colour, QRectF(0, 0, size, size));
    return QIcon(pixmap);
}

}  // namespace zavro::ui
