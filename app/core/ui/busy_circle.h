#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace zavro::ui {

// A small busy indicator: an arc that turns while shown.
class BusyCircle : public QWidget {
    Q_OBJECT
public:
    explicit BusyCircle(int diameter, QColor colour = QColor(0xDC2626), QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    QColor m_colour;
    QVariantAnimation* m_turn;
};

}  // namespace zavro::ui
