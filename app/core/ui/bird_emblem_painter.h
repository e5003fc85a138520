#pragma once

// The product's emblem, a perched bird drawn from geometry, in one of four visual states at an
// animation phase.

#include <QColor>
#include <QSizeF>
#include <QString>

class QPainter;

namespace zavro::ui {

enum class BirdVisualState { mini, idle, connecting, connected };

// "BirdVisualState.idle" and so on.
QString birdVisualStateText(BirdVisualState state);

struct BirdPalette {
    QColor ink{0x1B, 0x1B, 0x22};
    QColor ink2{0x33, 0x33, 0x3D};
    QColor body{0xE2, 0x3B, 0x3B};
    QColor deepBody{0xB9, 0x26, 0x2C};
    QColor back{0x8A, 0x18, 0x20};
    QColor accent{0xFF, 0x7A, 0x70};
    QColor legs{0x7A, 0x4E, 0x2D};
    QColor perch{0xA9, 0x77, 0x4B};
};

class BirdEmblemPainter {
public:
    BirdEmblemPainter(BirdVisualState state, double phase) : m_state(state), m_phase(phase) {}

    BirdVisualState state() const { return m_state; }
    double phase() const { return m_phase; }

    // Draws into the canvas rectangle (0, 0, size); the 100 × 100 grid stretches with it.
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const BirdEmblemPainter& old) const {
        return old.m_state != m_state || old.m_phase != m_phase;
    }

    static const BirdPalette& palette();
    // The raised wing's turn in degrees (clockwise positive); 0 for the folded wing.
    static double wingAngle(BirdVisualState state, double phase);
    // Alpha (0–255) and radius (fraction of the width) of orbiting dot j, 0 to 5.
    static int dotAlpha(int j, double phase);
    static double dotRadius(int j, double phase);
    // Alpha (0–255) of speed line j, 0 to 2.
    static int speedLineAlpha(int j, double phase);

private:
    BirdVisualState m_state;
    double m_phase;
};

}  // namespace zavro::ui
