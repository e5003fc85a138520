/*
 * Lays plain text out in a limited number of lines. visibleLines does the wrapping and eliding,
 * and the height, the elision test and the painting all go through it, so what is measured matches
 * what is drawn at the same width and font. Nothing is cached: the setters only request new
 * geometry or a repaint. The helpers at the end make plain-text QLabels and find the edge where a
 * page's lines start.
 */
#include "app/core/ui/line_limited_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace zavro::ui {

namespace {

// Outside text reads in its own direction ("@handle" stays so on an Arabic page); only where a
// line starts follows the page.
Qt::LayoutDirection ownDirection(const QString& text) {
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

}  // namespace

// A limit below 1 is raised to 1, here and in setMaxLines, so visibleLines can always place a
// first line of non-empty text.
LineLimitedLabel::LineLimitedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void LineLimitedLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

void LineLimitedLabel::setMaxLines(int maxLines) {
    m_maxLines = std::max(1, maxLines);
    updateGeometry();
    update();
}

void LineLimitedLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    // Alignment moves lines without changing their number, so the geometry stays valid.
    update();
}

QStringList LineLimitedLabel::visibleLines(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) return lines;
    // Line breaks in the text count as ordinary wrapping points and whitespace.
    QString flat = m_text;
    flat.replace(QChar('\n'), QChar(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(ownDirection(m_text));
    layout.setTextOption(option);
    layout.beginLayout();
    int consumed = 0;
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width decides how much text the line takes, so its start and length can be read only
        // after this.
        line.setLineWidth(width);
        consumed = line.textStart() + line.textLength();
        lines << flat.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Text is left over only when the loop stopped at the line limit. With two lines, "one two
    // three four" may wrap as "one two " and "three "; the tail is then "three four", cut to the
    // width.
    if (consumed < flat.size() && !lines.isEmpty()) {
        // The rest of the text joins the last line and is cut with an ellipsis.
        const QString tail = lines.last() + flat.mid(consumed);
        lines.last() = QFontMetrics(font()).elidedText(tail.trimmed(), Qt::ElideRight, width);
    }
    for (QString& line : lines) {
        // Drops the space a line was wrapped at, which would push right-aligned or centred text
        // off its edge.
        if (line.endsWith(QChar(' '))) line.chop(1);
    }
    return lines;
}

bool LineLimitedLabel::isElided(int width) const {
    const QStringList lines = visibleLines(width);
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026));
}

int LineLimitedLabel::heightForWidth(int width) const {
    // Empty text still counts as one line, so the label does not collapse when its text is
    // cleared.
    const int lines = std::max<int>(1, static_cast<int>(visibleLines(width).size()));
    return lines * QFontMetrics(font()).lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // Asks for the unwrapped width up to 400 px; longer text gets the height it needs when wrapped
    // at 400.
    const int width = std::min(metrics.horizontalAdvance(m_text), 400);
    return {std::max(width, 1), heightForWidth(std::max(width, 1))};
}

QSize LineLimitedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // This orders the words within a line. The side comes from the widget's direction below, and
    // visualAlignment marks it absolute, so the painter does not flip it again.
    painter.setLayoutDirection(ownDirection(m_text));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : visibleLines(width())) {
        const QRect box(0, y, width(), metrics.lineSpacing());
        // Leading and trailing follow the widget's direction, so right-to-left text starts at
        // the right edge.
        painter.drawText(box,
                         static_cast<int>(QStyle::visualAlignment(
                             layoutDirection(), m_alignment & Qt::AlignHorizontal_Mask)) |
                             Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += metrics.lineSpacing();
    }
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

namespace {

QLabel* showPlain(QLabel* label, const QString& text) {
    // QLabel by default guesses whether text is markup; this makes tags show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

class TextWidthLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        ensurePolished();  // the style sheet's font
        // The rectangle is about a million pixels each way, so only the text's own line breaks
        // split it.
        const QRect lines =
            fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::TextExpandTabs, text());
        const QMargins margins = contentsMargins();
        // The maximum width is applied before the height is computed: a 500 px text in a label
        // limited to 320 reports 320 and its wrapped height.
        const int width = std::min(lines.width() + margins.left() + margins.right() + 2 * margin(),
                                   maximumWidth());
        return {width, heightForWidth(width)};
    }
};

}  // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
    return showPlain(new QLabel(parent), text);
}

QLabel* textWidthLabel(const QString& text, QWidget* parent) {
    return showPlain(new TextWidthLabel(parent), text);
}

Qt::Alignment leadingEdgeOf(const QWidget* page) {
    // The absolute flag stops the label from mirroring the side once more for right-to-left text.
    return (page->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
           Qt::AlignAbsolute;
}

}  // namespace zavro::ui
