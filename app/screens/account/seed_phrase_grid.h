#pragma once

// The twelve recovery-phrase words as numbered fields: three columns where at least 360 pixels
// are free, else two. Each field is "seed_word_" and its number, and reports what the user typed.

#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <array>

class QGridLayout;

namespace zavro {

class SeedPhraseGrid : public QWidget {
    Q_OBJECT
public:
    SeedPhraseGrid(const std::array<QString, 12>& words, bool readOnly, const QString& hint,
                   QWidget* parent = nullptr);

    // Takes the words the state holds; fields already showing them are left alone.
    void setWords(const std::array<QString, 12>& words);
    QLineEdit* field(int index) const { return m_fields.value(index); }
    int columns() const { return m_columns; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void wordEdited(int index, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static int columnsFor(int width) { return width >= 360 ? 3 : 2; }
    void place(int columns);

    QGridLayout* m_grid;
    QList<QWidget*> m_cells;
    QList<QLineEdit*> m_fields;
    int m_columns = 0;
};

}  // namespace zavro
