#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <QString>

class QFrame;
class QWidget;

namespace zavro::ui {

struct FramedBox {
    QFrame* frame;
    QBoxLayout* layout;
};

// A frame named `objectName` drawn by `rules`, which apply to the frame alone (a selector by its
// name, so its children keep their own looks), holding a box layout with the given margins.
FramedBox framedBox(const QString& objectName, const QString& rules,
                    QBoxLayout::Direction direction, QMargins margins, QWidget* parent = nullptr);

}  // namespace zavro::ui
