/*
 * Draws the bird as layered ellipses, curves and triangles whose positions come from a 100 × 100
 * grid stretched to the canvas. paint builds a Frame from the size and state, then calls the part
 * painters from back to front, so a later part covers an earlier one. The state picks the pose,
 * the wing and the extra effects, while the phase drives the motion through sine waves that repeat
 * after each whole unit. Nothing is kept between frames, so the same state, phase and size give
 * the same picture.
 */
#include "app/core/ui/bird_emblem_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace zavro::ui {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

QColor withAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

// One frame's geometry: grid points, fractions of the width and height, and "A | B" choices.
struct Frame {
    double w;
    double h;
    bool connecting;

    // Each axis scales on its own: on a 200 × 100 canvas g(50, 52) becomes (100, 52).
    QPointF g(double x, double y) const { return {x / 100.0 * w, y / 100.0 * h}; }
    double pick(double whenConnecting, double otherwise) const {
        return connecting ? whenConnecting : otherwise;
    }
};

// Takes the full width and height; drawEllipse wants radii, hence the halving.
void fillEllipse(QPainter& p, const QColor& colour, const QPointF& centre, double width,
                 double height) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, width / 2, height / 2);
}

void fillPath(QPainter& p, const QColor& colour, const QPainterPath& path) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

void fillTriangle(QPainter& p, const QColor& colour, QPointF a, QPointF b, QPointF c) {
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    fillPath(p, colour, path);
}

QPen roundPen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void paintTail(QPainter& p, const Frame& f, const BirdPalette& c, double s) {
    // Positive s lifts the feathers, since y grows downwards. The lift is in painter units, not
    // grid units, and moves only the control and end points, so the roots stay on the body.
    const double raise = s * f.pick(8, 2);
    auto feather = [&](const QColor& colour, double width, QPointF from, QPointF control,
                       QPointF to) {
        QPainterPath path(from);
        path.quadTo(control - QPointF(0, raise), to - QPointF(0, raise));
        p.setPen(roundPen(colour, width));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    const QPointF firstEnd = f.connecting ? f.g(10, 42) : f.g(8, 82);
    feather(c.ink, 0.035 * f.w, f.g(25, f.pick(58, 62)), f.connecting ? f.g(16, 52) : f.g(14, 68),
            firstEnd);
    feather(c.ink2, 0.03 * f.w, f.g(28, f.pick(56, 64)), f.connecting ? f.g(20, 50) : f.g(18, 72),
            f.connecting ? f.g(15, 44) : f.g(13, 84));
    p.setPen(Qt::NoPen);
    p.setBrush(c.body);
    p.drawEllipse(firstEnd, 0.02 * f.w, 0.02 * f.w);
}

void paintRaisedWing(QPainter& p, const Frame& f, const BirdPalette& c, double angle) {
    p.save();
    // Moving the origin to the shoulder before rotating makes the wing swing about that point. The
    // points below are therefore offsets from the shoulder, as fractions of the width and height,
    // not grid points.
    p.translate(f.g(42, 44));
    p.rotate(angle);
    auto at = [&](double x, double y) { return QPointF(x * f.w, y * f.h); };
    QPainterPath outline(at(0.08, -0.02));
    outline.quadTo(at(0.14, -0.20), at(0.04, -0.34));
    outline.quadTo(at(0, -0.38), at(-0.06, -0.30));
    outline.quadTo(at(-0.10, -0.20), at(-0.12, -0.08));
    outline.quadTo(at(-0.06, 0.02), at(0.08, -0.02));
    fillPath(p, c.ink, outline);
    QPainterPath feather(at(-0.02, -0.10));
    feather.quadTo(at(-0.06, -0.18), at(-0.10, -0.22));
    feather.quadTo(at(-0.09, -0.12), at(-0.02, -0.04));
    feather.closeSubpath();
    fillPath(p, c.accent, feather);
    p.restore();
}

void paintFoldedWing(QPainter& p, const Frame& f, const BirdPalette& c) {
    QPainterPath outline(f.g(30, 44));
    outline.quadTo(f.g(26, 50), f.g(25, 58));
    outline.quadTo(f.g(28, 62), f.g(34, 64));
    outline.quadTo(f.g(44, 62), f.g(50, 56));
    // The last curve ends on the starting point, so the outline needs no closeSubpath.
    outline.quadTo(f.g(44, 48), f.g(30, 44));
    fillPath(p, c.ink, outline);
    QPainterPath feather(f.g(28, 52));
    feather.quadTo(f.g(27, 55), f.g(28, 58));
    feather.quadTo(f.g(32, 60), f.g(36, 59));
    feather.quadTo(f.g(37, 55), f.g(33, 52));
    feather.closeSubpath();
    fillPath(p, c.accent, feather);
}

void paintHead(QPainter& p, const Frame& f, const BirdPalette& c, double s) {
    // Shifts only the two head ellipses, downwards for positive s, by up to 1.5 grid units while
    // connecting and 0.5 otherwise; crest, cheek, eye and beak hold their place.
    const double b = s * f.pick(1.5, 0.5);
    fillEllipse(p, c.body, f.g(64, f.pick(28, 32) + b), 0.24 * f.w, 0.22 * f.h);
    fillEllipse(p, c.accent, f.g(66, f.pick(24, 28) + b), 0.16 * f.w, 0.12 * f.h);
    fillTriangle(p, c.ink, f.g(58, f.pick(20, 24)), f.g(54, f.pick(6, 10)),
                 f.g(60, f.pick(16, 20)));
    fillTriangle(p, c.back, f.g(62, f.pick(18, 22)), f.g(59, f.pick(4, 8)),
                 f.g(64, f.pick(14, 18)));
    QPainterPath cheek(f.g(54, f.pick(32, 36)));
    cheek.quadTo(f.g(58, f.pick(36, 40)), f.g(62, f.pick(35, 39)));
    cheek.quadTo(f.g(58, f.pick(38, 42)), f.g(54, f.pick(35, 39)));
    cheek.closeSubpath();
    fillPath(p, c.ink, cheek);
    const QPointF eye = f.g(68, f.pick(26, 30));
    const double eyeRadius = f.pick(0.05, 0.045) * f.w;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(eye, eyeRadius, eyeRadius);
    p.setBrush(c.ink);
    p.drawEllipse(eye, 0.03 * f.w, 0.03 * f.w);
    p.setBrush(Qt::white);
    const QPointF highlight = f.connecting ? f.g(69.5, 24.5) : f.g(69.2, 28.8);
    p.drawEllipse(highlight, 0.012 * f.w, 0.012 * f.w);
    fillTriangle(p, c.ink, f.g(75, f.pick(26, 30)), f.g(88, f.pick(28, 33)), f.g(75, 36));
}

void paintLegsAndPerch(QPainter& p, const Frame& f, const BirdPalette& c) {
    p.setPen(roundPen(c.legs, 0.025 * f.w));
    p.drawLine(f.g(42, 68), f.connecting ? f.g(42, 76) : f.g(40, 82));
    p.drawLine(f.g(54, 68), f.connecting ? f.g(54, 76) : f.g(56, 82));
    QPen perch(c.perch, 0.035 * f.w);
    p.setPen(perch);
    // The feet end one grid unit above this line, at 76 against 77 or 82 against 83, so legs and
    // perch must be changed together.
    const double y = f.pick(77, 83);
    p.drawLine(f.g(20, y), f.g(80, y));
}

}  // namespace

QString birdVisualStateText(BirdVisualState state) {
    switch (state) {
        case BirdVisualState::mini:
            return QStringLiteral("BirdVisualState.mini");
        case BirdVisualState::idle:
            return QStringLiteral("BirdVisualState.idle");
        case BirdVisualState::connecting:
            return QStringLiteral("BirdVisualState.connecting");
        case BirdVisualState::connected:
            return QStringLiteral("BirdVisualState.connected");
    }
    return {};
}

const BirdPalette& BirdEmblemPainter::palette() {
    static const BirdPalette colours;
    return colours;
}

double BirdEmblemPainter::wingAngle(BirdVisualState state, double phase) {
    // At phase 0.25 s is 1, giving -12° while connecting and -16° when connected; at 0.75 it is
    // -1, giving -32° and -28°. The angle stays negative, so the wing is turned counter-clockwise
    // throughout.
    const double s = std::sin(kTwoPi * phase);
    if (state == BirdVisualState::connecting) return s * 10 - 22;
    if (state == BirdVisualState::connected) return s * 6 - 22;
    return 0;
}

namespace {
// Both waves lie between 0 and 1 and repeat when the phase grows by 1, so the animation loops
// without a jump. The j term shifts each dot or line a little against the one before it.
double dotWave(int j, double phase) { return (std::sin(0.4 * j + kTwoPi * phase) + 1) / 2; }
double lineWave(int j, double phase) { return (std::sin(0.5 * j + kTwoPi * phase) + 1) / 2; }
}  // namespace

int BirdEmblemPainter::dotAlpha(int j, double phase) {
    // At phase 0 the wave of dot 0 is 0.5, so 127.5 rounds to alpha 128, and dotRadius gives 0.014
    // of the width.
    return static_cast<int>(std::lround(dotWave(j, phase) * 255));
}

double BirdEmblemPainter::dotRadius(int j, double phase) {
    return 0.008 + 0.012 * dotWave(j, phase);
}

int BirdEmblemPainter::speedLineAlpha(int j, double phase) {
    // Opacity runs from 0.2 to 0.5, about 51 to 128 as alpha, so a line dims but does not vanish.
    return static_cast<int>(std::lround((0.2 + 0.3 * lineWave(j, phase)) * 255));
}

void BirdEmblemPainter::paint(QPainter& p, const QSizeF& size) const {
    const Frame f{size.width(), size.height(), m_state == BirdVisualState::connecting};
    const BirdPalette& c = palette();
    const bool compact = m_state == BirdVisualState::mini;
    const double s = std::sin(kTwoPi * m_phase);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    if (m_state == BirdVisualState::connected) {
        const QPointF centre = f.g(50, 52);
        // The gradient uses the smaller side, so it has faded to nothing at or before the edge of
        // the disc, whose radius follows the width, and no hard rim shows.
        QRadialGradient glow(centre, 0.35 * std::min(f.w, f.h));
        glow.setColorAt(0, withAlpha(c.accent, 38));
        glow.setColorAt(1, withAlpha(c.accent, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 0.35 * f.w, 0.35 * f.w);
    }
    if (!compact) fillEllipse(p, QColor(0, 0, 0, 26), f.g(48, 86), 0.36 * f.w, 0.06 * f.h);

    paintTail(p, f, c, s);
    fillEllipse(p, c.deepBody, f.g(48, f.pick(50, 52)), 0.44 * f.w, 0.36 * f.h);
    fillEllipse(p, c.body, f.g(52, f.pick(56, 58)), 0.28 * f.w, 0.20 * f.h);
    fillEllipse(p, c.back, f.g(42, f.pick(44, 46)), 0.32 * f.w, 0.20 * f.h);
    if (m_state == BirdVisualState::connecting || m_state == BirdVisualState::connected) {
        paintRaisedWing(p, f, c, wingAngle(m_state, m_phase));
    } else {
        paintFoldedWing(p, f, c);
    }
    paintHead(p, f, c, s);
    if (!compact) paintLegsAndPerch(p, f, c);

    if (m_state == BirdVisualState::connecting) {
        p.setPen(Qt::NoPen);
        const QPointF centre(0.5 * f.w, 0.5 * f.h);
        for (int j = 0; j < 6; ++j) {
            const double angle = j * std::numbers::pi / 3;
            // The dots stay at fixed 60° steps and only their size and alpha follow the phase.
            // Using the width for both axes keeps the ring round on a canvas that is not square.
            const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * (0.42 * f.w);
            const double r = dotRadius(j, m_phase) * f.w;
            p.setBrush(withAlpha(c.accent, dotAlpha(j, m_phase)));
            p.drawEllipse(at, r, r);
        }
    }
    if (m_state == BirdVisualState::connected) {
        for (int j = 0; j < 3; ++j) {
            p.setPen(roundPen(withAlpha(c.accent, speedLineAlpha(j, m_phase)), 0.015 * f.w));
            // Each line sits 3 units further left and 6 lower than the one before: j = 1 runs from
            // (7, 56) to (1, 56).
            p.drawLine(f.g(10 - 3 * j, 50 + 6 * j), f.g(4 - 3 * j, 50 + 6 * j));
        }
    }
    p.restore();
}

}  // namespace zavro::ui
