/*
 * Lays out twelve numbered word fields in three or two columns and ties the widget's height to its
 * width. A resize drives the layout: resizeEvent picks the columns, place moves the cells, and
 * cellHeight gives the height that the cells and heightForWidth share, so the total fits the rows.
 * Typing leaves through wordEdited, while setWords brings words in without emitting it, so an
 * owner can write back what it was told without a loop.
 */
#include "app/screens/account/seed_phrase_grid.h"

#include "app/core/ui/line_limited_label.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

#include <cmath>

namespace zavro {

namespace {

constexpr int kGap = 8;

// A cell is 2.65 times as wide as high with three columns, 3.2 times with two.
int cellHeight(int width, int columns) {
    // At 420 wide, three columns leave (420 - 16) / 3 = 134.7 per cell, and 134.7 / 2.65 rounds to
    // 51. The floor of 34 takes over in two columns from a width of 222 down, where 107 / 3.2
    // would round to 33.
    const double cell = (width - kGap * (columns - 1)) / static_cast<double>(columns);
    return std::max(34, static_cast<int>(std::lround(cell / (columns == 3 ? 2.65 : 3.2))));
}

}  // namespace

SeedPhraseGrid::SeedPhraseGrid(const std::array<QString, 12>& words, bool readOnly,
                               const QString& hint, QWidget* parent)
    : QWidget(parent), m_grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("seed_phrase_grid"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(kGap);
    for (int i = 0; i < 12; ++i) {
        auto* cell = new QFrame(this);
        cell->setObjectName(QStringLiteral("seed_word_cell"));
        cell->setStyleSheet(QStringLiteral(
            "#seed_word_cell { border: 1px solid rgba(255,255,255,60); border-radius: 10px;"
            " background: rgba(0,0,0,40); }"
            "QLineEdit { border: none; background: transparent; padding: 0; }"
            "QLabel { color: rgba(241,245,249,150); background: transparent; }"));
        // Numbers and words are Latin: the cell reads "1. word" in every language, while the
        // cells themselves follow the page's direction.
        cell->setLayoutDirection(Qt::LeftToRight);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(4);
        auto* number = new QLabel(ui::leftToRightRun(QStringLiteral("%1.").arg(i + 1)), cell);
        auto* edit = new QLineEdit(cell);
        edit->setObjectName(QStringLiteral("seed_word_%1").arg(i + 1));
        edit->setPlaceholderText(hint);
        edit->setText(words[static_cast<std::size_t>(i)]);
        edit->setReadOnly(readOnly);
        edit->setLayoutDirection(Qt::LeftToRight);
        row->addWidget(number);
        row->addWidget(edit, 1);
        // textEdited fires for typing but not for setText, so setWords stays silent. The index
        // sent is zero-based: "seed_word_1" reports 0.
        connect(edit, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { emit wordEdited(i, text); });
        // "next" on every field, "done" on the last.
        if (i < 11) {
            connect(edit, &QLineEdit::returnPressed, this, [this, i] {
                if (QLineEdit* next = field(i + 1)) next->setFocus(Qt::TabFocusReason);
            });
        }
        m_cells.append(cell);
        m_fields.append(edit);
    }
    // m_columns is still 0 here, so this call is not skipped and the cells get their first places.
    place(3);
    // Its height follows its width (cells keep their ratio); a layout would ask the inner grid.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(heightForWidth(420));
}

void SeedPhraseGrid::setWords(const std::array<QString, 12>& words) {
    for (int i = 0; i < m_fields.size(); ++i) {
        const QString& word = words[static_cast<std::size_t>(i)];
        // Setting equal text again would move the cursor to the end of the field being typed in.
        if (m_fields[i]->text() != word) m_fields[i]->setText(word);
    }
}

int SeedPhraseGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    const int rows = (12 + columns - 1) / columns;
    return rows * cellHeight(width, columns) + (rows - 1) * kGap;
}

QSize SeedPhraseGrid::sizeHint() const { return {420, heightForWidth(420)}; }

void SeedPhraseGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(columnsFor(event->size().width()));
    const int height = cellHeight(event->size().width(), m_columns);
    for (QWidget* cell : m_cells) cell->setFixedHeight(height);
    const int total = heightForWidth(event->size().width());
    // Setting the height causes a second resize at the same width; its total then equals the
    // height, so the recursion stops there.
    if (total != this->height()) setFixedHeight(total);
}

void SeedPhraseGrid::place(int columns) {
    if (columns == m_columns) return;
    m_columns = columns;
    for (QWidget* cell : m_cells) m_grid->removeWidget(cell);
    for (int i = 0; i < m_cells.size(); ++i)
        m_grid->addWidget(m_cells[i], i / columns, i % columns);
    // With two columns in use, a stretch left on the third would keep a share of the width for it.
    for (int c = 0; c < 3; ++c) m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    updateGeometry();
}

}  // namespace zavro
