/*
 * Paints a four-path SVG mark from a cache of rasterised images. The painter works out how many
 * device pixels the mark covers, markImage renders that size through the image reader on first
 * use, and the widget only forwards its state and size to the painter. Muting swaps all the fills
 * for one grey and also lowers the opacity.
 */
#include "app/core/ui/google_logo.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace zavro::ui {

namespace {

// The published mark on its 18 × 18 square, segments in drawing order.
constexpr const char* kSegments[] = {
    "M17.64 9.2045c0-.6381-.0573-1.2518-.1636-1.8409H9v3.4814h4.8436c-.2086 1.125-.8427 "
    "2.0782-1.7959 2.7164v2.2581h2.9087c1.7018-1.5668 2.6836-3.874 2.6836-6.615z",
    "M9 18c2.43 0 4.4673-.806 5.9564-2.1805l-2.9087-2.2581c-.8059.54-1.8368.859-3.0477.859"
    "-2.344 0-4.3282-1.5831-5.036-3.7104H.9574v2.3318C2.4382 15.9832 5.4818 18 9 18z",
    "M3.964 10.71c-.18-.54-.2822-1.1168-.2822-1.71s.1023-1.17.2823-1.71V4.9582H.9573A8.9965 "
    "8.9965 0 0 0 0 9c0 1.4523.3477 2.8268.9573 4.0418L3.964 10.71z",
    "M9 3.5795c1.3214 0 2.5077.4541 3.4405 1.346l2.5813-2.5814C13.4632.8918 11.4259 0 9 0 "
    "5.4818 0 2.4382 2.0168.9573 4.9582L3.964 7.29C4.6718 5.1627 6.6559 3.5795 9 3.5795z",
};
// Paired by index with kSegments, so both arrays must keep the same order and length.
constexpr const char* kColours[] = {"#4285F4", "#34A853", "#FBBC05", "#EA4335"};

QByteArray markSvg(bool muted) {
    QByteArray svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18">)";
    for (int i = 0; i < 4; ++i) {
        svg += QByteArray(R"(<path fill=")") + (muted ? "#98A2B3" : kColours[i]) + R"(" d=")" +
               kSegments[i] + R"("/>)";
    }
    return svg + "</svg>";
}

// Drawn through the image plugin for SVG, loaded at the first mark drawn: linking the SVG
// library would load it with every start, for a mark that few starts show.
const QImage& markImage(bool muted, int pixels) {
    // The key holds size and state together: 18 px is 36 in colour and 37 muted. Entries are never
    // dropped, so each size drawn stays in memory.
    static QHash<int, QImage> made;
    QImage& image = made[pixels * 2 + (muted ? 1 : 0)];
    // A failed read leaves a null image in the cache, so the next paint tries again.
    if (image.isNull()) {
        QByteArray svg = markSvg(muted);
        QBuffer source(&svg);
        QImageReader reader(&source, "svg");
        reader.setScaledSize(QSize(pixels, pixels));
        image = reader.read();
    }
    return image;
}

}  // namespace

void GoogleLogoPainter::paint(QPainter& painter, const QSizeF& size) const {
    const double s = std::min(size.width(), size.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate((size.width() - s) / 2, (size.height() - s) / 2);
    // Multiplied into the current opacity so a caller's own fade survives: 0.5 becomes 0.275.
    if (m_muted) painter.setOpacity(painter.opacity() * 0.55);
    // Rasterised at the device's scale, so it stays as sharp as a vector drawing.
    const QTransform device = painter.deviceTransform();
    // The length of a transformed horizontal unit, which rotation does not change. At a scale of
    // 1.5 an 18-unit mark needs 27 pixels.
    const double scale = std::hypot(device.m11(), device.m12());
    // Rounded up, and at least 1, so an empty canvas still asks for a valid image size.
    const int pixels = std::max(1, static_cast<int>(std::ceil(s * scale)));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, s, s), markImage(m_muted, pixels));
    painter.restore();
}

GoogleLogo::GoogleLogo(int size, bool muted, QWidget* parent) : QWidget(parent), m_muted(muted) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Google"));
    setFocusPolicy(Qt::NoFocus);
}

void GoogleLogo::setMuted(bool muted) {
    if (muted == m_muted) return;
    m_muted = muted;
    update();
}

void GoogleLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    GoogleLogoPainter(m_muted).paint(painter, size());
}

}  // namespace zavro::ui
