#pragma once

// The sign-in form's moving parts: labels that shrink to fit, the choice chip with its colour
// change, and the credential block's cross-fade. Every motion runs on an injectable clock and
// timers; a zero duration shows the end at once.

#include "app/core/async_kit.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>

namespace zavro {

double easeOutCubic(double t);
double easeInCubic(double t);

// A label laid out in at most `maxLines` lines at the largest pixel size, from the font's own
// down to `minPixelSize`, at which every line fits `width`. When even the smallest size does
// not fit, the last line ends in "…" and `fits` is false.
struct FittedLabel {
    QFont font;
    QStringList lines;
    bool fits = true;
};
FittedLabel fitLabel(const QString& text, QFont font, int width, int maxLines,
                     int minPixelSize = 6);

// The form's motion; zero durations show each change at once.
struct SignInMotion {
    Millis cardEntry{420};
    Millis blockSwitch{220};
    Millis chipColour{180};
    const Clock* clock = nullptr;    // default: the state's clock
    TimerFactory* timers = nullptr;  // default: the screen's timers
};

// One 0 → 1 run over `duration`, a value per frame, on the motion's clock and timers as they
// are when it starts; zero or less runs the end at once.
class MotionTween {
public:
    explicit MotionTween(const SignInMotion& motion) : m_motion(motion) {}
    ~MotionTween();

    // Restarts; `onDone` runs after the value 1.
    void start(Millis duration, std::function<void(double)> onValue,
               std::function<void()> onDone = {});
    void stop();
    // Jumps a running tween to its end.
    void finish();
    bool isRunning() const { return m_running; }

private:
    void tick();

    const SignInMotion& m_motion;
    const Clock* m_clock = nullptr;
    TimerFactory* m_timerSource = nullptr;
    std::unique_ptr<Timer> m_timer;
    std::function<void(double)> m_onValue;
    std::function<void()> m_onDone;
    qint64 m_startMs = 0;
    Millis m_duration{0};
    bool m_running = false;
};

// A push button whose label wraps to at most two lines and shrinks to fit its width.
class FitTextButton : public QPushButton {
    Q_OBJECT
public:
    explicit FitTextButton(QWidget* parent = nullptr);

    void setLabelPadding(QMargins padding);
    void setTextColour(QColor colour);
    // The label as drawn at the current size, and the box it is drawn in.
    FittedLabel fittedLabel() const;
    QRect labelRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Everything but the label; default: the style's button.
    virtual void paintBackground(QPainter& painter);

private:
    QMargins m_padding{12, 6, 12, 6};
    QColor m_textColour{241, 245, 249};
};

// A rounded chip whose fill and border ease between the plain and the selected look.
class SignInChoiceChip : public FitTextButton {
    Q_OBJECT
public:
    SignInChoiceChip(bool compact, const SignInMotion& motion, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    // Eases over the motion's chip duration while the chip is shown.
    void setSelected(bool selected);
    void finishMotion() { m_tween.finish(); }
    // 0 plain to 1 selected, as drawn now.
    double selection() const { return m_selection; }

protected:
    void paintBackground(QPainter& painter) override;

private:
    const SignInMotion& m_motion;
    MotionTween m_tween;
    bool m_selected = false;
    double m_selection = 0;
};

// The credential fields: one live block, and while a change runs the block before it, fading out
// under the new one, which fades in sliding from 3.5 % of its width on the trailing side.
class CredentialBlockSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit CredentialBlockSwitcher(const SignInMotion& motion, QWidget* parent = nullptr);

    // Takes `block` as the live one; the one before leaves over `duration`. A block still
    // leaving from an earlier change goes at once.
    void switchTo(QWidget* block, Millis duration);
    QWidget* current() const { return m_current; }
    // The live block and the one leaving, if any.
    QList<QWidget*> blocks() const;
    bool isSwitching() const { return m_tween.isRunning(); }
    void finishSwitch() { m_tween.finish(); }
    // The horizontal offset of a block as placed now.
    int offsetOf(const QWidget* block) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(double t);
    void finish();
    void place();
    void drop(QWidget* block);

    MotionTween m_tween;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    double m_in = 1;   // incoming progress, eased
    double m_out = 0;  // leaving opacity, eased
};

}  // namespace zavro
