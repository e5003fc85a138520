/*
 * Shows an animated page and swaps in a home widget when it ends. PostAuthHandoffScreenState runs
 * an intro animation and a hold timer side by side, and the first of them to end emits finished().
 * Each intro value goes out as valueChanged(), which repaints HandoffMark; its paint turns the
 * value into position, size and opacity through handoffTransform(). The page connects both signals
 * before it calls startHold(), so an intro that ends at once is not missed.
 */
#include "app/screens/account/post_auth_handoff.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/brand_mark.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/repeating_animation.h"
#include "app/core/ui/starfield_background.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace zavro {

namespace {

// Cubic bezier (0.42, 0) (0.58, 1): solve x(s) = v by bisection, answer y(s).
double easeInOut(double v) {
    v = std::clamp(v, 0.0, 1.0);
    auto bez = [](double a, double b, double s) {
        const double r = 1 - s;
        return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
    };
    // x(s) rises steadily from 0 to 1, so each step can keep the half that holds v; 60 halvings
    // leave an interval far too small to see. For v = 0.5 the search ends at s = 0.5, where y is
    // 0.375 + 0.125 = 0.5.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (bez(0.42, 0.58, mid) < v ? lo : hi) = mid;
    }
    return bez(0.0, 1.0, (lo + hi) / 2);
}

class QtHandoffAnimation : public HandoffAnimation {
public:
    explicit QtHandoffAnimation(Millis duration) : m_duration(duration) {}
    void start(std::function<void(double)> onValue, std::function<void()> onDone) override {
        // A second start replaces the animation of the first. The connections have no receiver
        // object, so they last exactly as long as the animation, which this object owns.
        m_animation = std::make_unique<QVariantAnimation>();
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(static_cast<int>(m_duration.count()));
        QObject::connect(m_animation.get(), &QVariantAnimation::valueChanged,
                         [onValue](const QVariant& v) { onValue(v.toDouble()); });
        QObject::connect(m_animation.get(), &QVariantAnimation::finished, [onDone] { onDone(); });
        m_animation->start();
    }

private:
    Millis m_duration;
    std::unique_ptr<QVariantAnimation> m_animation;
};

}  // namespace

HandoffTransform handoffTransform(double v) {
    HandoffTransform out;
    const double t = easeInOut(v);
    out.t = t;
    double opacity = 1;
    if (t < 0.1)
        opacity = t / 0.1;
    else if (t > 0.92)
        opacity = (1 - t) / 0.08;
    out.opacity = std::clamp(opacity, 0.0, 1.0);
    out.offset = QPointF(60 * t, -250 * t);
    out.scale = std::clamp((1 - std::abs(t - 0.3)) * 0.4 + 0.8, 0.7, 1.25);
    return out;
}

std::unique_ptr<HandoffAnimation> makeQtHandoffAnimation(Millis duration) {
    return std::make_unique<QtHandoffAnimation>(duration);
}

PostAuthHandoffScreenState::PostAuthHandoffScreenState(std::unique_ptr<HandoffAnimation> intro,
                                                       TimerFactory& timers, HandoffTimings timings,
                                                       QObject* parent)
    : QObject(parent), m_intro(std::move(intro)), m_timers(&timers), m_timings(timings) {}

// The animation goes with the state, so a page that left early never finishes.
PostAuthHandoffScreenState::~PostAuthHandoffScreenState() = default;

// With the default timings the intro ends first, at 1800 ms, and the hold at 2400 ms is the
// backstop; without an intro the hold alone ends the page. The timer exists before the intro
// starts, so finish() can stop it even if the intro completes inside start().
void PostAuthHandoffScreenState::startHold() {
    m_hold = m_timers->createTimer();
    m_hold->start(m_timings.hold, false, [this] { finish(); });
    if (!m_intro) return;
    m_intro->start(
        [this](double v) {
            m_value = v;
            emit valueChanged(v);
        },
        [this] { finish(); });
}

// The timer and the intro both end here; m_done lets only the first call through, so finished() is
// emitted once.
void PostAuthHandoffScreenState::finish() {
    if (m_done) return;
    m_done = true;
    if (m_hold) m_hold->stop();
    emit finished();
}

namespace {

// The connected mark over the stars, carried up and out by the hand-off's value.
class HandoffMark : public QWidget {
public:
    HandoffMark(PostAuthHandoffScreenState* state, QWidget* parent)
        : QWidget(parent),
          m_state(state),
          m_phase(Millis(2000), ui::RepeatingAnimation::Mode::restart, [this] { update(); }) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_phase.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const HandoffTransform look = handoffTransform(m_state->value());
        // Moving the origin before scaling keeps the offset in plain pixels; the other way round
        // the flight path would stretch and shrink with the emblem.
        painter.translate(QPointF(width() / 2.0, height() / 2.0) + look.offset);
        painter.scale(look.scale, look.scale);
        painter.setOpacity(look.opacity);
        ui::BrandMark::paintFrame(painter, ui::BirdVisualState::connected, 128, m_phase.value());
    }

private:
    PostAuthHandoffScreenState* m_state;
    ui::RepeatingAnimation m_phase;
};

}  // namespace

PostAuthHandoffScreen::PostAuthHandoffScreen(std::function<QWidget*()> makeHome,
                                             TimerFactory& timers,
                                             std::unique_ptr<HandoffAnimation> intro,
                                             HandoffTimings timings, QWidget* parent)
    : QWidget(parent),
      m_makeHome(std::move(makeHome)),
      m_text(ui::plainLabel({}, this)),
      m_stars(new ui::StarfieldBackground(12, this)) {
    setObjectName(QStringLiteral("post_auth_handoff"));
    if (!intro) intro = makeQtHandoffAnimation(timings.intro);
    m_state = new PostAuthHandoffScreenState(std::move(intro), timers, timings, this);
    m_mark = new HandoffMark(m_state, this);
    // Siblings stack in order of creation, which would put the stars over the text. The stars go
    // to the bottom and the mark directly under the text.
    m_stars->lower();
    m_mark->stackUnder(m_text);
    m_text->setObjectName(QStringLiteral("post_auth_splash_text"));
    QFont font = m_text->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    m_text->setFont(font);
    m_text->setAlignment(Qt::AlignCenter);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(palette);
    connect(m_state, &PostAuthHandoffScreenState::valueChanged, m_mark,
            [this] { m_mark->update(); });
    connect(m_state, &PostAuthHandoffScreenState::finished, this, [this] { showHome(); });
    m_state->startHold();
}

// A second call changes nothing, and without a makeHome the page stays as it is. makeHome must
// return a widget, since the result is used at once.
void PostAuthHandoffScreen::showHome() {
    if (m_home || !m_makeHome) return;
    m_home = m_makeHome();
    m_home->setParent(this);
    m_home->setGeometry(rect());
    m_home->show();
    m_text->hide();
    m_stars->hide();
    m_mark->hide();
    // A widget that fills its texts only on LanguageChange, as this page does, could otherwise
    // stay blank, so the new child gets the event by hand.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(m_home, &change);
}

void PostAuthHandoffScreen::place() {
    if (m_home) m_home->setGeometry(rect());
    m_stars->setGeometry(rect());
    m_mark->setGeometry(rect());
    const int height = m_text->sizeHint().height();
    // 65 % of the way from the centre to the bottom edge.
    const int centreY = static_cast<int>(this->height() * (0.5 + 0.5 * 0.65));
    // Puts the middle of the label on centreY: a page 800 high gives about 660, so a label 20 high
    // starts at about 650.
    m_text->setGeometry(16, centreY - height / 2, width() - 32, height);
}

void PostAuthHandoffScreen::resizeEvent(QResizeEvent*) { place(); }

// The splash text is set here, not in the constructor, so the label is empty until the first
// LanguageChange event. A new text can need another height, hence the place() after it.
void PostAuthHandoffScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        try {
            m_text->setText(AppLocalizations::of(this).postAuthPreparing());
        } catch (const std::logic_error&) {
            m_text->setText(AppLocalizations::current().postAuthPreparing());
        }
        place();
    }
    QWidget::changeEvent(event);
}

void PostAuthHandoffScreen::paintEvent(QPaintEvent*) {
    if (m_home) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(220, 38, 38));
    gradient.setColorAt(0.5, QColor(185, 28, 28));
    gradient.setColorAt(1, QColor(153, 27, 27));
    painter.fillRect(rect(), gradient);
}

}  // namespace zavro
