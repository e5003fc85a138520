/*
 * Derives a dark palette from the hue of one seed colour; the seed's own saturation and lightness
 * are dropped, and each role has fixed values for them. The default seed, with red 220 and green
 * and blue both 38, has hue 0.
 */
#include "app/shell/app_theme.h"

namespace zavro {

QPalette darkPaletteFromSeed(QColor seed) {
    // A grey seed has no hue, and Qt reports -1 for it.
    const int hue = seed.hslHue();
    const QColor surface = QColor::fromHsl(hue, 40, 22);
    const QColor surfaceHigh = QColor::fromHsl(hue, 40, 36);
    const QColor onSurface = QColor::fromHsl(hue, 60, 226);
    const QColor primary = QColor::fromHsl(hue, 255, 200);
    const QColor onPrimary = QColor::fromHsl(hue, 255, 52);
    QPalette palette;
    palette.setColor(QPalette::Window, surface);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, surfaceHigh);
    palette.setColor(QPalette::AlternateBase, surfaceHigh);
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::Button, primary);
    palette.setColor(QPalette::ButtonText, onPrimary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::Mid, QColor::fromHsl(hue, 30, 110));
    palette.setColor(QPalette::ToolTipBase, surfaceHigh);
    palette.setColor(QPalette::ToolTipText, onSurface);
    palette.setColor(QPalette::PlaceholderText, QColor::fromHsl(hue, 30, 160));
    palette.setColor(QPalette::Link, primary);
    // The calls above set a role for all colour groups, so these disabled variants must come after
    // them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromHsl(hue, 20, 130));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromHsl(hue, 20, 130));
    return palette;
}

}  // namespace zavro
