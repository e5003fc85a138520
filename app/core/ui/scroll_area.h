#pragma once

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace zavro::ui {

// The platform's scroll bars take the palette's light button colour, a bright stripe on the dark
// pages; these draw a thin, quiet bar that shows the page behind it.
void styleScrollBars(QAbstractScrollArea* area);

// A frameless vertical scroll area over `content` that leaves the background to the page it
// sits on, with the quiet scroll bars.
QScrollArea* transparentScrollArea(QWidget* content);

}  // namespace zavro::ui
