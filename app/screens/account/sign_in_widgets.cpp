/*
 * Draws and animates the parts of the sign-in form. fitLabel() measures text for both a button's
 * height and its painting, so the two agree at the same width. MotionTween turns clock time into
 * values from 0 to 1 and hands them to a callback: the chip eases them into one blend factor for
 * its colours, the block switcher into opacity and offset for two widgets. The switcher has no
 * layout of its own, so it sets its blocks' geometry by hand, and it deletes a block once that
 * block has left.
 */
#include "app/screens/account/sign_in_widgets.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zavro {

// Fast at first, then settling: t = 0.5 already gives 1 - 0.125 = 0.875. The clamp keeps the
// result within 0..1 for a time outside the run.
double easeOutCubic(double t) {
    const double r = 1 - std::clamp(t, 0.0, 1.0);
    return 1 - r * r * r;
}

// Slow at first: t = 0.5 gives 0.125. The switcher feeds it 1 - t, so the leaving block loses most
// of its opacity in the first half of a switch.
double easeInCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * t;
}

namespace {

// Word-wrapped lines at `width`; a word longer than the width stays whole, so it shows as a line
// wider than the box.
QStringList wrapLines(const QString& text, const QFont& font, int width, qreal* widest) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    QStringList lines;
    *widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Setting the width is what breaks the line; its start and length are not known before
        // that.
        line.setLineWidth(width);
        // The blank at a wrap point would widen the measured line and push centred text off the
        // middle.
        const QString part = text.mid(line.textStart(), line.textLength()).trimmed();
        lines << part;
        *widest = std::max(*widest, metrics.horizontalAdvance(part));
    }
    layout.endLayout();
    return lines;
}

QColor mix(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()), channel(from.alpha(), to.alpha()));
}

// A block may report no height for a width (-1), for example when it has no layout that depends on
// it; its size hint then decides.
int blockHeight(QWidget* block, int width) {
    const int height = block->hasHeightForWidth() ? block->heightForWidth(width) : -1;
    return height >= 0 ? height : block->sizeHint().height();
}

}  // namespace

FittedLabel fitLabel(const QString& text, QFont font, int width, int maxLines, int minPixelSize) {
    FittedLabel out;
    // A font sized in points reports -1 as its pixel size, so the size in use is looked up
    // instead.
    const int fullSize = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // A label is shrunk to fit on one line as a whole first (a tab's word does not break in
    // two); only one that would get too small wraps.
    const int oneLineFloor = std::max(minPixelSize, fullSize * 3 / 4);
    // At 14 px with a minimum of 6 the floor is 10, so 14 down to 10 are tried on one line. A
    // label with its own line break skips this pass.
    for (int size = fullSize; size >= oneLineFloor && !text.contains(QLatin1Char('\n')); --size) {
        font.setPixelSize(size);
        qreal widest = 0;
        QStringList lines = wrapLines(text, font, std::max(width, 1), &widest);
        if (lines.size() == 1 && widest <= width) {
            out.font = font;
            out.lines = lines;
            return out;
        }
    }
    // The second pass starts again from the full size: two lines at 14 px are preferred to one
    // line below 10 px.
    int size = fullSize;
    for (;; --size) {
        font.setPixelSize(std::max(size, 1));
        qreal widest = 0;
        out.font = font;
        out.lines = wrapLines(text, font, std::max(width, 1), &widest);
        if (out.lines.size() <= maxLines && widest <= width) return out;
        // Tested after the attempt, so the minimum itself is tried, and a font that starts below
        // the minimum still gets one layout.
        if (size <= minPixelSize) break;
    }
    out.fits = false;
    if (out.lines.size() > maxLines) {
        // The surplus lines are folded into the last allowed one for the ellipsis to cut: with two
        // lines allowed, A, B, C, D become A and "B C D". This needs maxLines to be at least 1.
        const QString rest = out.lines.mid(maxLines - 1).join(QLatin1Char(' '));
        out.lines = out.lines.mid(0, maxLines - 1);
        out.lines << rest;
    }
    const QFontMetricsF metrics(font);
    // Each line is cut, not just the last, because a single long word can be wider than the box on
    // any of them. Lines that fit pass through unchanged.
    for (QString& line : out.lines) line = metrics.elidedText(line, Qt::ElideRight, width);
    return out;
}

MotionTween::~MotionTween() = default;

void MotionTween::start(Millis duration, std::function<void(double)> onValue,
                        std::function<void()> onDone) {
    // A restart abandons the run in progress: its onDone is not called, so the caller has to
    // settle whatever that run left open.
    stop();
    m_onValue = std::move(onValue);
    m_onDone = std::move(onDone);
    m_duration = duration;
    m_clock = m_motion.clock ? m_motion.clock : &systemClock();
    m_startMs = m_clock->monotonicMs();
    m_running = true;
    // Finishing needs m_running set and the callbacks stored, so this shortcut comes after both.
    // The callback gets 1 without ever seeing 0.
    if (duration.count() <= 0) {
        finish();
        return;
    }
    // The first look is set before anything paints.
    if (m_onValue) m_onValue(0);
    TimerFactory* timers = m_motion.timers ? m_motion.timers : &systemTimers();
    // The timer is kept between runs and made again only when the motion now names another
    // factory.
    if (!m_timer || m_timerSource != timers) {
        m_timer = timers->createTimer();
        m_timerSource = timers;
    }
    m_timer->start(Millis(16), /*periodic=*/true, [this] { tick(); });
}

void MotionTween::stop() {
    m_running = false;
    if (m_timer) m_timer->stop();
}

void MotionTween::finish() {
    // An idle tween ignores the call, so onDone runs at most once per run.
    if (!m_running) return;
    stop();
    // The callbacks may end the owner of this tween.
    auto onValue = std::move(m_onValue);
    auto onDone = std::move(m_onDone);
    if (onValue) onValue(1);
    if (onDone) onDone();
}

void MotionTween::tick() {
    // Progress is read from the clock, not counted in ticks, so a late timer skips values instead
    // of stretching the run. With 220 ms in total and a tick at 208, the next one is set for 12 ms
    // later.
    const qint64 elapsed = m_clock->monotonicMs() - m_startMs;
    const qint64 total = m_duration.count();
    if (elapsed >= total) {
        finish();
        return;
    }
    // The last frame lands on the end rather than up to a frame after it.
    if (total - elapsed < 16) m_timer->start(Millis(total - elapsed), false, [this] { tick(); });
    // Called through a copy because the callback may destroy this tween; it is not moved out, as
    // the next frame needs it again.
    auto onValue = m_onValue;
    if (onValue) onValue(static_cast<double>(elapsed) / static_cast<double>(total));
}

FitTextButton::FitTextButton(QWidget* parent) : QPushButton(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a layout ask for the height at a given width, which grows when the label wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FitTextButton::setLabelPadding(QMargins padding) {
    m_padding = padding;
    updateGeometry();
    update();
}

void FitTextButton::setTextColour(QColor colour) {
    m_textColour = colour;
    update();
}

QRect FitTextButton::labelRect() const { return rect().marginsRemoved(m_padding); }

FittedLabel FitTextButton::fittedLabel() const {
    return fitLabel(text(), font(), labelRect().width(), 2);
}

int FitTextButton::heightForWidth(int width) const {
    // The same two-line fit as when painting, so the height suits the font that will be drawn. Two
    // lines of 17.5 px with 6 px of padding above and below make 35 + 12 = 47, unless the minimum
    // height is larger.
    const FittedLabel label =
        fitLabel(text(), font(), width - m_padding.left() - m_padding.right(), 2);
    const int lines = std::max<int>(1, label.lines.size());
    const int height = static_cast<int>(std::ceil(QFontMetricsF(label.font).lineSpacing() * lines));
    return std::max(minimumHeight(), height + m_padding.top() + m_padding.bottom());
}

QSize FitTextButton::sizeHint() const {
    // Wide enough for the whole text on one line at full size; rounding up and the 2 spare pixels
    // keep a fraction of a pixel from forcing a smaller font.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) +
                      m_padding.left() + m_padding.right() + 2;
    return {width, heightForWidth(width)};
}

QSize FitTextButton::minimumSizeHint() const {
    // The label shrinks, so the button can be narrow.
    const int width = m_padding.left() + m_padding.right() + 24;
    return {width, std::max(minimumHeight(),
                            QFontMetrics(font()).height() + m_padding.top() + m_padding.bottom())};
}

void FitTextButton::paintBackground(QPainter& painter) {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws only the button's body. With the text left in, the label would appear twice,
    // once at its unfitted size.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}

void FitTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBackground(painter);
    const FittedLabel label = fittedLabel();
    QColor colour = m_textColour;
    if (!isEnabled()) colour.setAlpha(90);
    painter.setPen(colour);
    painter.setFont(label.font);
    const QRectF box = labelRect();
    const qreal lineHeight = QFontMetricsF(label.font).lineSpacing();
    // Centres the lines as one group; if they are taller than the box, y starts above it and the
    // excess is shared by top and bottom.
    qreal y = box.top() + (box.height() - lineHeight * label.lines.size()) / 2;
    for (const QString& line : label.lines) {
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}

SignInChoiceChip::SignInChoiceChip(bool compact, const SignInMotion& motion, QWidget* parent)
    : FitTextButton(parent), m_motion(motion), m_tween(motion) {
    // The motion is held by reference here and in the tween, so it must outlive the chip.
    setLabelPadding(compact ? QMargins(9, 8, 9, 8) : QMargins(14, 10, 14, 10));
    setMinimumHeight(compact ? 38 : 42);
    QFont bold = font();
    // A pixel size gives fitLabel() its starting point: 13 px may shrink to 9 on one line, 14 px
    // to 10, before wrapping.
    bold.setPixelSize(compact ? 13 : 14);
    bold.setBold(true);
    setFont(bold);
    setCursor(Qt::PointingHandCursor);
}

void SignInChoiceChip::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    const double target = selected ? 1.0 : 0.0;
    if (!isVisible()) {
        // Nothing to watch: the chip simply shows its look when it appears.
        m_tween.stop();
        m_selection = target;
        update();
        return;
    }
    // Starts from the look on screen, so a change of mind midway does not jump. Going back from
    // 0.875, half the time leaves 0.875 - 0.875 * 0.875, about 0.11.
    const double from = m_selection;
    m_tween.start(m_motion.chipColour, [this, from, target](double t) {
        m_selection = from + (target - from) * easeOutCubic(t);
        update();
    });
}

void SignInChoiceChip::paintBackground(QPainter& painter) {
    // The plain look is a faint white and the selected one red; paintEvent() draws the label on
    // top afterwards.
    const QColor fill = mix(QColor(255, 255, 255, 18), QColor(239, 68, 68, 70), m_selection);
    const QColor border = mix(QColor(255, 255, 255, 40), QColor(239, 68, 68), m_selection);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

CredentialBlockSwitcher::CredentialBlockSwitcher(const SignInMotion& motion, QWidget* parent)
    : QWidget(parent), m_tween(motion) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CredentialBlockSwitcher::switchTo(QWidget* block, Millis duration) {
    // Restarting the tween discards the callback that would have removed this block, so it is
    // removed here. The new block must not be the current one, which is deleted after leaving.
    if (m_leaving) drop(m_leaving);
    m_leaving = m_current;
    m_current = block;
    block->setParent(this);
    block->show();
    block->raise();
    if (m_leaving) {
        // The leaving fields take no clicks and no keys while they fade.
        m_leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        QWidget* focused = QApplication::focusWidget();
        // A focus policy only stops new focus; a field that already has it would keep taking keys
        // until cleared.
        if (focused && m_leaving->isAncestorOf(focused)) focused->clearFocus();
        for (QWidget* child : m_leaving->findChildren<QWidget*>())
            child->setFocusPolicy(Qt::NoFocus);
    }
    if (!m_leaving || duration.count() <= 0) {
        // A run from an earlier switch would otherwise keep moving the blocks after this one has
        // ended.
        m_tween.stop();
        finish();
        return;
    }
    for (QWidget* moving : {m_current.data(), m_leaving.data()})
        if (!qobject_cast<QGraphicsOpacityEffect*>(moving->graphicsEffect()))
            moving->setGraphicsEffect(new QGraphicsOpacityEffect(moving));
    // The first value, 0, is applied inside start(), so the new block is transparent and offset
    // before its first paint.
    m_tween.start(
        duration, [this](double t) { apply(t); }, [this] { finish(); });
    updateGeometry();
}

QList<QWidget*> CredentialBlockSwitcher::blocks() const {
    QList<QWidget*> out;
    if (m_current) out << m_current;
    if (m_leaving) out << m_leaving;
    return out;
}

void CredentialBlockSwitcher::apply(double t) {
    // At t = 0.5 the new block is at 0.875 and the old one at 0.125.
    m_in = easeOutCubic(t);
    m_out = easeInCubic(1 - t);
    if (m_current)
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_current->graphicsEffect()))
            effect->setOpacity(m_in);
    if (m_leaving)
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_leaving->graphicsEffect()))
            effect->setOpacity(m_out);
    place();
}

void CredentialBlockSwitcher::finish() {
    // The end values are set before place(), which reads them for the offset and so puts the live
    // block at 0.
    m_in = 1;
    m_out = 0;
    if (m_leaving) drop(m_leaving);
    // A resting block paints directly, not through an effect's buffer.
    if (m_current) m_current->setGraphicsEffect(nullptr);
    place();
    updateGeometry();
}

void CredentialBlockSwitcher::drop(QWidget* block) {
    block->hide();
    // Deletion waits for the event loop, because a switch can begin in a handler of a widget
    // inside this block.
    block->deleteLater();
    if (block == m_leaving) m_leaving = nullptr;
    updateGeometry();
}

int CredentialBlockSwitcher::offsetOf(const QWidget* block) const {
    if (!block) return 0;
    const double shown = block == m_current ? m_in : m_out;
    // At 400 px wide the slide starts at 14 px and is 2 px when the block is 0.875 in. The leaving
    // block uses its opacity, so it drifts the same distance outwards.
    const int slide = static_cast<int>(std::lround(0.035 * width() * (1 - shown)));
    // It comes from the trailing side: the right, or the left when the text runs right to left.
    return isRightToLeft() ? -slide : slide;
}

void CredentialBlockSwitcher::place() {
    const int w = width();
    for (QWidget* block : blocks())
        block->setGeometry(offsetOf(block), 0, w, blockHeight(block, w));
}

QSize CredentialBlockSwitcher::sizeHint() const {
    QSize size;
    for (QWidget* block : blocks()) size = size.expandedTo(block->sizeHint());
    return size;
}

QSize CredentialBlockSwitcher::minimumSizeHint() const {
    QSize size;
    for (QWidget* block : blocks()) size = size.expandedTo(block->minimumSizeHint());
    return size;
}

int CredentialBlockSwitcher::heightForWidth(int width) const {
    int height = 0;
    // During a switch the taller of the two blocks sets the height, so neither is cut off; the
    // height settles once the old one is dropped.
    for (QWidget* block : blocks()) height = std::max(height, blockHeight(block, width));
    return height;
}

bool CredentialBlockSwitcher::event(QEvent* event) {
    // A block grew or shrank (a field shown or hidden): the card makes room for it.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

// Without a layout, nothing else would fit the blocks to a new width.
void CredentialBlockSwitcher::resizeEvent(QResizeEvent*) { place(); }

}  // namespace zavro
