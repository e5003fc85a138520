#pragma once

#include <QColor>
#include <QWidget>

namespace zavro::ui {

// A downward chevron that turns by a fraction of a full circle (0.5 points it up).
class Chevron : public QWidget {
    Q_OBJECT
public:
    explicit Chevron(QColor colour = QColor(0xA1A1AA), QWidget* parent = nullptr);
    void setTurn(double turn);
    double turn() const { return m_turn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    double m_turn = 0;
};

}  // namespace zavro::ui
