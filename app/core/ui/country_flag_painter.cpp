/*
 * Paints a flag by clipping to a rounded outline, picking one drawing helper by the normalised
 * code and then stroking a faint border on top. The helpers fill a box from (0, 0) to (w, h) and
 * may run over its edges, because the clip trims them. A code without a drawing, even an empty
 * one, falls through to the letter badge.
 */
#include "app/core/ui/country_flag_painter.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zavro::ui {

namespace {

void horizontalStripes(QPainter& p, double w, double h, std::initializer_list<QRgb> colours) {
    const int n = static_cast<int>(colours.size());
    const double thickness = h / n;
    int i = 0;
    for (QRgb colour : colours) {
        const double top = i * thickness;
        // The last stripe ends at h itself, so rounding in the multiplication cannot leave a
        // sliver uncovered at the bottom.
        const double bottom = i == n - 1 ? h : (i + 1) * thickness;
        p.fillRect(QRectF(0, top, w, bottom - top), QColor(colour));
        ++i;
    }
}

void verticalStripes(QPainter& p, double w, double h, std::initializer_list<QRgb> colours) {
    const int n = static_cast<int>(colours.size());
    const double thickness = w / 3;
    int i = 0;
    for (QRgb colour : colours) {
        const double left = i * thickness;
        const double right = i == n - 1 ? w : (i + 1) * thickness;
        p.fillRect(QRectF(left, 0, right - left, h), QColor(colour));
        ++i;
    }
}

// Built from back to front: blue field, white then red diagonals, then the white and red upright
// cross over them. Each red band is narrower than the white under it, which leaves the white
// edging: at h = 20 the upright bars are 6.4 and 3.6 wide.
void unionFlag(QPainter& p, double w, double h) {
    p.fillRect(QRectF(0, 0, w, h), QColor(0x012169));
    const QColor red(0xC8102E);
    for (const auto& [colour, width] :
         {std::pair{QColor(Qt::white), 0.24 * h}, std::pair{red, 0.10 * h}}) {
        QPen pen(colour, width);
        // Square caps carry the diagonals past the corners, which flat ends would leave partly
        // blue; the clip cuts off the excess.
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLine(QPointF(0, 0), QPointF(w, h));
        p.drawLine(QPointF(w, 0), QPointF(0, h));
    }
    p.setPen(Qt::NoPen);
    for (const auto& [colour, bar] :
         {std::pair{QColor(Qt::white), 0.32 * h}, std::pair{red, 0.18 * h}}) {
        p.fillRect(QRectF(0, (h - bar) / 2, w, bar), colour);
        p.fillRect(QRectF((w - bar) / 2, 0, bar, h), colour);
    }
}

// Ten corners 36 degrees apart alternate between the outer and inner radius. The first is at -90
// degrees, straight up because y grows downward.
QPolygonF star(QPointF centre, double outer, double inner) {
    QPolygonF points;
    for (int k = 0; k < 10; ++k) {
        const double angle = (k * 36.0 - 90.0) * std::numbers::pi / 180.0;
        const double r = k % 2 == 0 ? outer : inner;
        points << centre + QPointF(std::cos(angle) * r, std::sin(angle) * r);
    }
    return points;
}

void fiveStarFlag(QPainter& p, double w, double h) {
    p.fillRect(QRectF(0, 0, w, h), QColor(0xDE2910));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFDE00));
    // Sized by the shorter side so the stars keep their shape in any box: 30 × 20 gives a big star
    // of radius 3.6 and small ones of about 1.5.
    const double big = 0.18 * std::min(w, h);
    p.drawPolygon(star(QPointF(0.26 * w, 0.32 * h), big, 0.42 * big));
    const double small = 0.42 * big;
    for (const QPointF at :
         {QPointF(0.44, 0.18), QPointF(0.52, 0.32), QPointF(0.52, 0.48), QPointF(0.44, 0.62)}) {
        p.drawPolygon(star(QPointF(at.x() * w, at.y() * h), small, 0.42 * small));
    }
}

void letterBadge(QPainter& p, double w, double h, const QString& code) {
    p.fillRect(QRectF(0, 0, w, h), QColor(0xE5E7EB));
    QFont font = p.font();
    // Kept at 1 or more, since a font's pixel size must be positive; a height of 20 gives 9.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.46 * h))));
    font.setWeight(QFont::ExtraBold);
    QTextLayout layout(CountryFlagPainter::badgeLabel(code), font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The width has to be set before endLayout, as it decides what the line holds.
    if (line.isValid()) line.setLineWidth(w);
    layout.endLayout();
    if (!line.isValid()) return;
    // Capped at the box width so the left offset below never turns negative.
    const double textWidth = std::min(line.naturalTextWidth(), w);
    p.setPen(QColor(0x374151));
    layout.draw(&p, QPointF((w - textWidth) / 2, (h - line.height()) / 2));
}

}  // namespace

QString CountryFlagPainter::normalisedCode(const QString& code) { return code.trimmed().toUpper(); }

QString CountryFlagPainter::badgeLabel(const QString& code) {
    const QString normal = normalisedCode(code);
    return normal.isEmpty() ? QStringLiteral("--") : normal.left(2);
}

bool CountryFlagPainter::hasFlag(const QString& code) {
    // Must list the same codes as the branches in paint, which does not consult it.
    static const QStringList drawn = {"DE", "RU", "GB", "UK", "FR", "IR", "CN"};
    return drawn.contains(normalisedCode(code));
}

void CountryFlagPainter::paint(QPainter& p, const QSizeF& size) const {
    const double w = size.width();
    const double h = size.height();
    const QString code = normalisedCode(m_code);
    const double radius = 0.18 * h;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w, h), radius, radius);

    // This save and restore pair confines the clip to the flag, so the border below is stroked
    // without it.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(outline);
    if (code == "DE") {
        horizontalStripes(p, w, h, {0x111111, 0xDD0000, 0xFFCE00});
    } else if (code == "RU") {
        horizontalStripes(p, w, h, {0xFFFFFF, 0x0039A6, 0xD52B1E});
    } else if (code == "GB" || code == "UK") {
        unionFlag(p, w, h);
    } else if (code == "FR") {
        verticalStripes(p, w, h, {0x0055A4, 0xFFFFFF, 0xEF4135});
    } else if (code == "IR") {
        horizontalStripes(p, w, h, {0x239F40, 0xFFFFFF, 0xDA0000});
    } else if (code == "CN") {
        fiveStarFlag(p, w, h);
    } else {
        letterBadge(p, w, h, code);
    }
    p.restore();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 51), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1 px stroke wholly inside the box.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
    p.restore();
}

}  // namespace zavro::ui
