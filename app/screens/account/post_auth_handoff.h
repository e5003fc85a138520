#pragma once

// The short page between a new session and the home shell: the emblem flies up and away while
// the connection is prepared, then the home shell takes its place.

#include "app/core/async_kit.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace zavro {

struct HandoffTimings {
    Millis intro{1'800};
    Millis hold{2'400};
};

// The emblem's look at intro value v (0..1).
struct HandoffTransform {
    double t = 0;        // eased value
    double opacity = 0;  // 0..1
    QPointF offset;      // logical pixels, y grows downwards
    double scale = 1;
};
HandoffTransform handoffTransform(double v);

// Drives the intro from 0 to 1 and says when it completed; tests drive it by hand.
class HandoffAnimation {
public:
    virtual ~HandoffAnimation() = default;
    virtual void start(std::function<void(double)> onValue, std::function<void()> onDone) = 0;
};
std::unique_ptr<HandoffAnimation> makeQtHandoffAnimation(Millis duration);

class PostAuthHandoffScreenState : public QObject {
    Q_OBJECT
public:
    PostAuthHandoffScreenState(std::unique_ptr<HandoffAnimation> intro, TimerFactory& timers,
                               HandoffTimings timings = {}, QObject* parent = nullptr);
    ~PostAuthHandoffScreenState() override;

    void startHold();
    void finish();
    bool done() const { return m_done; }
    double value() const { return m_value; }

signals:
    void valueChanged(double value);
    void finished();

private:
    std::unique_ptr<HandoffAnimation> m_intro;
    std::unique_ptr<Timer> m_hold;
    TimerFactory* m_timers;
    HandoffTimings m_timings;
    double m_value = 0;
    bool m_done = false;
};

// The hand-off page; `makeHome` builds the home shell when it ends.
class PostAuthHandoffScreen : public QWidget {
    Q_OBJECT
public:
    PostAuthHandoffScreen(std::function<QWidget*()> makeHome, TimerFactory& timers,
                          std::unique_ptr<HandoffAnimation> intro = nullptr,
                          HandoffTimings timings = {}, QWidget* parent = nullptr);
    PostAuthHandoffScreenState& state() { return *m_state; }
    // Null until the hand-off ended.
    QWidget* home() const { return m_home; }
    QLabel* splashText() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showHome();
    void place();

    std::function<QWidget*()> m_makeHome;
    PostAuthHandoffScreenState* m_state;
    QLabel* m_text;
    QWidget* m_stars;
    QWidget* m_mark;
    QWidget* m_home = nullptr;
};

}  // namespace zavro
