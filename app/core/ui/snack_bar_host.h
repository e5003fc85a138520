#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>

#include <memory>
#include <optional>

#include "app/core/async_kit.h"

namespace zavro::ui {

// How long the application's snack bars stay up.
struct SnackDurations {
    static constexpr std::chrono::milliseconds failure{4000};     // user-facing failures
    static constexpr std::chrono::milliseconds payment{2000};     // payment outcomes
    static constexpr std::chrono::milliseconds homeResult{3000};  // reward and Telegram results
};

enum class SnackKind { info, error };

struct SnackMessage {
    QString text;
    std::chrono::milliseconds duration;
    SnackKind kind = SnackKind::info;
};

// Shows one snack bar at a time at the bottom of its parent; later ones wait in a queue.
// Texts are always shown as plain text.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    explicit SnackBarHost(QWidget* parent, TimerFactory& timers = systemTimers());

    // Queues the message after the one showing (shows it at once when none is).
    void show(const QString& text, std::chrono::milliseconds duration = SnackDurations::failure,
              SnackKind kind = SnackKind::info);
    // Hides the one showing at once; the next queued one follows.
    void hideCurrent();
    // Hides the current one and drops the queue.
    void clear();

    bool isShowing() const { return m_current.has_value(); }
    QString currentText() const { return m_current ? m_current->text : QString(); }
    int queuedCount() const { return static_cast<int>(m_queue.size()); }

    // The host of the window that holds `widget`; null when it has none.
    static SnackBarHost* of(QWidget* widget);

signals:
    void currentChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void place();

    TimerFactory& m_timers;
    std::unique_ptr<Timer> m_timer;
    std::optional<SnackMessage> m_current;
    std::deque<SnackMessage> m_queue;
    QLabel* m_label;
};

}  // namespace zavro::ui
