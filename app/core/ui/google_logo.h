#pragma once

// The four-colour Google "G" on its 18 × 18 square; grey when the button it sits on is disabled.

#include <QSizeF>
#include <QWidget>

class QPainter;

namespace zavro::ui {

class GoogleLogoPainter {
public:
    explicit GoogleLogoPainter(bool muted) : m_muted(muted) {}
    bool muted() const { return m_muted; }
    // Centred in the canvas (0, 0, size) on its shorter side.
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const GoogleLogoPainter& old) const { return old.m_muted != m_muted; }

private:
    bool m_muted;
};

class GoogleLogo : public QWidget {
    Q_OBJECT
public:
    explicit GoogleLogo(int size = 18, bool muted = false, QWidget* parent = nullptr);
    void setMuted(bool muted);
    bool muted() const { return m_muted; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_muted;
};

}  // namespace zavro::ui
