/*
 * Runs a queue of messages through one reused label. m_current is the state that decides
 * everything: show() starts a message when it is empty, and otherwise the timer or hideCurrent()
 * empties it and moves on to the next. The bar positions itself in its parent, and an event filter
 * repeats that when the parent is resized.
 */
#include "app/core/ui/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>

namespace zavro::ui {

SnackBarHost::SnackBarHost(QWidget* parent, TimerFactory& timers)
    : QWidget(parent), m_timers(timers), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("snack_bar"));
    m_label->setObjectName(QStringLiteral("snack_bar_text"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_label);
    setAttribute(Qt::WA_StyledBackground, true);
    QWidget::hide();
    if (parent) parent->installEventFilter(this);
}

void SnackBarHost::show(const QString& text, std::chrono::milliseconds duration, SnackKind kind) {
    m_queue.push_back({text, duration, kind});
    if (!m_current) showNext();
}

void SnackBarHost::hideCurrent() {
    if (!m_current) return;
    m_timer.reset();
    m_current.reset();
    QWidget::hide();
    showNext();
}

void SnackBarHost::clear() {
    // The queue is emptied first, otherwise hideCurrent() would bring up the next message.
    m_queue.clear();
    hideCurrent();
}

void SnackBarHost::showNext() {
    if (m_queue.empty()) {
        // An empty text tells listeners that the last message is gone.
        emit currentChanged(QString());
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    m_label->setText(m_current->text);
    setStyleSheet(m_current->kind == SnackKind::error
                      ? QStringLiteral("#snack_bar { background: #7F1D1D; border-radius: 8px; }"
                                       " QLabel { color: white; }")
                      : QStringLiteral("#snack_bar { background: #323232; border-radius: 8px; }"
                                       " QLabel { color: white; }"));
    // Placing comes after the text is set, since the height depends on how the text wraps.
    place();
    QWidget::show();
    raise();
    emit currentChanged(m_current->text);
    m_timer = m_timers.createTimer();
    m_timer->start(m_current->duration, false, [this] { hideCurrent(); });
}

void SnackBarHost::place() {
    QWidget* host = parentWidget();
    if (!host) return;
    // In a 400 by 800 parent the bar is 368 wide and its label 336 after the side margins. A text
    // 20 high makes the bar 44 high, with its top at 740, 16 above the bottom edge.
    const int width = host->width() - 32;
    const int height = m_label->heightForWidth(width - 32) + 24;
    setGeometry(16, host->height() - height - 16, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
    if (!widget) return nullptr;
    // Searches the whole window from its top, so the host need not be an ancestor of the widget.
    return widget->window()->findChild<SnackBarHost*>();
}

}  // namespace zavro::ui
