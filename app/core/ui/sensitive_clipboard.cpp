/*
 * Puts a secret on the clipboard with marker formats beside the text, and starts a one-shot timer
 * that clears it if the same data object is still there. A guarded pointer to that object links
 * the copy to the later check, so a replaced copy is recognised by the pointer turning null or
 * differing.
 */
#include "app/core/ui/sensitive_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zavro::ui {

QMimeData* sensitiveMimeData(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    const QByteArray zero(4, '\0');
    data->setData(QString::fromLatin1(kExcludeFromMonitorsMime), zero);
    data->setData(QString::fromLatin1(kClipboardHistoryMime), zero);
    data->setData(QString::fromLatin1(kCloudClipboardMime), zero);
    return data;
}

SensitiveClipboard::SensitiveClipboard(TimerFactory& timers, Millis clearAfter,
                                       QClipboard* clipboard)
    : m_timers(timers),
      m_clearAfter(clearAfter),
      m_clipboard(clipboard),
      m_fixedClipboard(clipboard != nullptr) {}

SensitiveClipboard::~SensitiveClipboard() = default;

SensitiveClipboard& SensitiveClipboard::instance() {
    static SensitiveClipboard clipboard(systemTimers());
    return clipboard;
}

QClipboard* SensitiveClipboard::clipboard() const {
    // A clipboard given at construction is kept even after its destruction: the pointer is then
    // null and copy() does nothing, with no fallback to the application's.
    if (m_fixedClipboard) return m_clipboard;
    return QGuiApplication::clipboard();
}

void SensitiveClipboard::copy(const QString& text) {
    QClipboard* board = clipboard();
    if (!board) return;
    QMimeData* data = sensitiveMimeData(text);
    m_data = data;
    board->setMimeData(data);
    // The new timer replaces the one of an earlier copy: with the default minute, a second copy
    // after 50 s is due for clearing at 110 s.
    m_timer = m_timers.createTimer();
    m_timer->start(m_clearAfter, false, [this] { clearIfStillOurs(); });
}

bool SensitiveClipboard::clearPending() const { return m_timer && m_timer->isActive(); }

void SensitiveClipboard::clearIfStillOurs() {
    QClipboard* board = clipboard();
    // Another copy since replaced (and deleted) our data, or the clipboard now reports someone
    // else's: theirs stays.
    if (board && m_data && board->mimeData() == m_data.data()) board->clear();
    m_data = nullptr;
}

}  // namespace zavro::ui
