/*
 * Restyles scroll bars through style sheets and builds a scroll area that lets its surroundings
 * show through. The returned area has no parent, so the caller must place it in a widget or delete
 * it.
 */
#include "app/core/ui/scroll_area.h"

#include <QScrollArea>
#include <QScrollBar>

namespace zavro::ui {

namespace {

// The handle's side margins leave 10 - 2 - 2 = 6 px, so the 3 px radius rounds its ends fully.
const char* const kScrollBarStyle =
    "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 0; }"
    "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px; }"
    "QScrollBar::handle { background: rgba(255, 255, 255, 56); border-radius: 3px; }"
    "QScrollBar::handle:hover, QScrollBar::handle:pressed {"
    " background: rgba(255, 255, 255, 110); }"
    "QScrollBar::handle:vertical { min-height: 36px; margin: 0 2px; }"
    "QScrollBar::handle:horizontal { min-width: 36px; margin: 2px 0; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";

}  // namespace

void styleScrollBars(QAbstractScrollArea* area) {
    const QString style = QString::fromLatin1(kScrollBarStyle);
    area->verticalScrollBar()->setStyleSheet(style);
    area->horizontalScrollBar()->setStyleSheet(style);
}

QScrollArea* transparentScrollArea(QWidget* content) {
    auto* scroll = new QScrollArea;
    // The content follows the viewport's width, which matters because the horizontal bar is off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the content itself, a child of the viewport inside the area.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea{background:transparent;}"
                       "QScrollArea>QWidget>QWidget{background:transparent;}"));
    styleScrollBars(scroll);
    // The scroll area takes ownership of the content.
    scroll->setWidget(content);
    return scroll;
}

}  // namespace zavro::ui
