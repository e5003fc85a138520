#pragma once

// A row of widgets that wraps: items stand side by side at their size hints, and an item that
// does not fit on the row goes to the next one. Follows the widget's reading direction.

#include <QLayout>
#include <QList>

namespace zavro::ui {

class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent = nullptr, int spacing = 8);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places (or only measures) the items; the height used.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
};

}  // namespace zavro::ui
