/*
 * Paints a check box by hand (box, tick, focus ring and caption) while QCheckBox keeps the state
 * and the toggling. The size hint and the painting both build on kBox and kGap and must change
 * together. A separate function applies a matching style sheet to menus.
 */
#include "app/core/ui/kit_check_box.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace zavro::ui {

namespace {

constexpr int kBox = 20;
constexpr int kGap = 8;

}  // namespace

KitCheckBox::KitCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

QSize KitCheckBox::sizeHint() const {
    // The 2 extra pixels are one on each side of the box, where the focus ring goes.
    if (text().isEmpty()) return {kBox + 2, kBox + 2};
    // Measured with the same mnemonic flag as the drawing, so an ampersand marker adds no width.
    const QSize words = fontMetrics().size(Qt::TextShowMnemonic, text());
    return {kBox + kGap + words.width() + 2, std::max(kBox, words.height()) + 2};
}

// The whole widget toggles, caption and blank space included, whatever area the platform style
// would accept.
bool KitCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void KitCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so box, tick and caption fade together.
    if (!isEnabled()) painter.setOpacity(0.45);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int top = (height() - kBox) / 2;
    const QRectF box(rtl ? width() - kBox - 1 : 1, top, kBox, kBox);
    const bool on = isChecked();
    painter.setPen(QPen(on ? QColor(0xDC2626) : QColor(0x52525B), 1.5));
    painter.setBrush(on ? QColor(0xDC2626) : QColor(0x27272A));
    // Inset by half the 1.5 px pen, which keeps the outline within the 20 px box.
    painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + kBox * 0.26, box.top() + kBox * 0.52);
        tick.lineTo(box.left() + kBox * 0.43, box.top() + kBox * 0.69);
        tick.lineTo(box.left() + kBox * 0.75, box.top() + kBox * 0.33);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        painter.setPen(QPen(QColor(0xF87171), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 6, 6);
    }
    if (text().isEmpty()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    // The caption takes what the box and gap leave, on the side away from the box: a width of 100
    // gives it 72 px.
    const QRect words = rtl ? QRect(0, 0, width() - kBox - kGap, height())
                            : QRect(kBox + kGap, 0, width() - kBox - kGap, height());
    painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextShowMnemonic, text());
}

// The item's 28 px left padding makes room for the indicator, which ends 18 px in (10 margin plus
// 8 width).
void styleMenu(QMenu* menu) {
    menu->setStyleSheet(QStringLiteral(
        "QMenu{background:#18181B;color:#F4F4F5;border:1px solid #3F3F46;border-radius:10px;"
        "padding:6px;}"
        "QMenu::item{padding:7px 18px 7px 28px;border-radius:6px;background:transparent;}"
        "QMenu::item:selected{background:#27272A;}"
        "QMenu::item:disabled{color:#71717A;}"
        "QMenu::indicator{width:8px;height:8px;margin-left:10px;border-radius:4px;}"
        "QMenu::indicator:checked{background:#DC2626;}"
        "QMenu::separator{height:1px;background:#3F3F46;margin:4px 8px;}"));
}

}  // namespace zavro::ui
