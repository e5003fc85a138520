/*
 * Builds a styled frame with a box layout inside and returns both as plain pointers; the frame
 * owns the layout, and a given parent owns the frame.
 */
#include "app/core/ui/framed_box.h"

#include <QFrame>

namespace zavro::ui {

FramedBox framedBox(const QString& objectName, const QString& rules,
                    QBoxLayout::Direction direction, QMargins margins, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setStyleSheet(QStringLiteral("#%1{%2}").arg(objectName, rules));
    auto* layout = new QBoxLayout(direction, frame);
    layout->setContentsMargins(margins);
    return {frame, layout};
}

}  // namespace zavro::ui
