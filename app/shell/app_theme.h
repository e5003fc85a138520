#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace zavro {

// The seed of the application's colour scheme.
inline constexpr QRgb kThemeSeed = 0xDC2626;

// A dark palette derived from `seed`: surfaces of the seed's hue at low lightness, a light
// primary of the same hue for accents.
QPalette darkPaletteFromSeed(QColor seed = QColor(kThemeSeed));

}  // namespace zavro
