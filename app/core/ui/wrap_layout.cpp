/*
 * Arranges items in rows and starts a new row when the next item would pass the edge. One
 * placement pass both measures and moves, so the height reported for a width matches the rows that
 * are later set. The layout owns its items until they are taken out.
 */
#include "app/core/ui/wrap_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace zavro::ui {

WrapLayout::WrapLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { m_items.append(item); }
int WrapLayout::count() const { return static_cast<int>(m_items.size()); }
// QList::value gives null for an index out of range, which is how Qt's loops over a layout find
// the end.
QLayoutItem* WrapLayout::itemAt(int index) const { return m_items.value(index); }
QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

// The zero height is harmless, as placement reads just the position and width of the area.
int WrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The largest single item is enough, because the layout can narrow to one item per row.
QSize WrapLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Describes one unwrapped row: items 50 and 30 wide with spacing 8 give 88 plus margins.
QSize WrapLayout::sizeHint() const {
    int width = 0, height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        if (width) width += spacing();
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int WrapLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Qt::LayoutDirection direction =
        parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    int x = area.x(), y = area.y(), rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // QRect::right() is one less than left plus width, hence the + 1. The first test keeps a
        // row's first item where it is, so no empty row appears.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + spacing();
            rowHeight = 0;
        }
        if (apply) {
            const QRect logical(QPoint(x, y), size);
            // Rows are computed left to right and mirrored here for right-to-left text.
            item->setGeometry(QStyle::visualRect(direction, area, logical));
        }
        x += size.width() + spacing();
        rowHeight = std::max(rowHeight, size.height());
    }
    const QMargins m = contentsMargins();
    // y already includes the top margin, so just the bottom one is added.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace zavro::ui
