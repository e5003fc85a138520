#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace zavro::ui {

// Plain text wrapped to at most `maxLines` lines; the last shown line ends in "…" when the text
// does not fit. Never interprets markup: outside text (names, server messages) stays inert.
class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    explicit LineLimitedLabel(const QString& text = {}, int maxLines = 1,
                              QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int maxLines);
    int maxLines() const { return m_maxLines; }
    void setAlignment(Qt::Alignment alignment);

    // The lines as drawn at `width`, the last one elided when needed.
    QStringList visibleLines(int width) const;
    bool isElided(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
    Qt::Alignment m_alignment = Qt::AlignLeading | Qt::AlignTop;
};

// Latin text (a path, a handle) as one left-to-right run, so it keeps its reading order inside
// right-to-left text.
inline QString leftToRightRun(const QString& text) {
    return QChar(0x202A) + text + QChar(0x202C);
}

// A QLabel that shows `text` literally (never as rich text), word-wrapped.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// plainLabel that asks for the width of its text, so it wraps only where its place is narrower
// (a button's caption, a chat bubble). QLabel's own hint wraps a short text at a quarter of
// 80 characters' width however wide its place is.
QLabel* textWidthLabel(const QString& text, QWidget* parent = nullptr);

// The edge where the lines of `page` start, as an absolute alignment. A QLabel aligns by its own
// text's direction, so figures or a Latin name on a right-to-left page would otherwise start at
// the left.
Qt::Alignment leadingEdgeOf(const QWidget* page);

}  // namespace zavro::ui
