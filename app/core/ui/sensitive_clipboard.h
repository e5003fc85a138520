#pragma once

// Copying a secret (the recovery phrase): the data asks Windows to keep it out of clipboard
// history, cloud sync and clipboard monitors, and it is taken off the clipboard a minute later
// unless something else was copied since.

#include "app/core/async_kit.h"

#include <QMimeData>
#include <QPointer>
#include <QString>

#include <memory>

class QClipboard;

namespace zavro::ui {

// Windows clipboard formats, as MIME types the platform's clipboard turns into formats of
// that name.
inline constexpr const char* kExcludeFromMonitorsMime =
    "application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\"";
inline constexpr const char* kClipboardHistoryMime =
    "application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\"";
inline constexpr const char* kCloudClipboardMime =
    "application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\"";

// The text with the three formats: history and cloud upload say 0 (a DWORD), the monitor
// exclusion counts by its presence.
QMimeData* sensitiveMimeData(const QString& text);

class SensitiveClipboard {
public:
    static constexpr Millis kClearAfter{60'000};

    // `clipboard` none: the application's clipboard at each copy.
    explicit SensitiveClipboard(TimerFactory& timers, Millis clearAfter = kClearAfter,
                                QClipboard* clipboard = nullptr);
    ~SensitiveClipboard();

    // The process-wide one, on the system timers.
    static SensitiveClipboard& instance();

    void copy(const QString& text);
    // The clearing is still due.
    bool clearPending() const;

private:
    QClipboard* clipboard() const;
    void clearIfStillOurs();

    TimerFactory& m_timers;
    Millis m_clearAfter;
    QPointer<QClipboard> m_clipboard;
    bool m_fixedClipboard;
    // The clipboard owns it and deletes it when another copy replaces it.
    QPointer<QMimeData> m_data;
    std::unique_ptr<Timer> m_timer;
};

}  // namespace zavro::ui
