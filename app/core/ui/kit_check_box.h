#pragma once

#include <QCheckBox>

class QMenu;

namespace zavro::ui {

// A check box in the kit's colours: a dark rounded box, red with a white tick when checked,
// faded when disabled. The platform's box is a white square on the dark pages and a style sheet
// that fills it loses the tick.
class KitCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit KitCheckBox(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// Dresses a drop-down menu in the kit's colours (the platform's is a white popup).
void styleMenu(QMenu* menu);

}  // namespace zavro::ui
