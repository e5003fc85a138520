#pragma once

// Small line icons of the account buttons and notices, painted, so no glyph depends on a font.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace zavro::ui {

enum class ActionIcon { copy, refresh, download, upload, paste, telegram, info, error };

QIcon actionIcon(ActionIcon icon, const QColor& colour, int size = 32);
// The same drawing on a painter, inside `box`.
void paintActionIcon(QPainter& painter, ActionIcon icon, const QColor& colour, const QRectF& box);

}  // namespace zavro::ui
