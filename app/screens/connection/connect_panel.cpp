/*
 * Draws the connection panel of the home screen and its parts: the round button, the status and
 * traffic pills, the selected server line and the painted background. refresh() reads the home
 * state and pushes it into the child widgets, so the widgets hold no connection logic of their
 * own. User actions go the other way, from the buttons' clicked signals straight to
 * HomeScreenState. The button and the panel keep their costly drawings as pixmaps under keys made
 * of everything the drawing depends on, and draw again when a key changes.
 */
#include "app/screens/connection/connect_panel.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

#include "app/core/app_localizations.h"
#include "app/core/ui/country_flag_painter.h"
#include "app/core/ui/line_limited_label.h"
#include "app/screens/connection/home_display.h"
#include "app/screens/connection/home_screen_state.h"

namespace zavro {

namespace {

// Runs from 0 to 1 without end once started; the caller starts it. The duration is cut to whole
// milliseconds, so 2.8 seconds gives 2800.
QVariantAnimation* repeatingAnimation(QObject* owner, double seconds) {
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setLoopCount(-1);
    return animation;
}

// Does nothing when the period is the same, so repeated calls do not disturb a running animation.
// A real change restarts the cycle from 0, and an animation that was stopped stays stopped.
void setPeriod(QVariantAnimation* animation, double seconds) {
    const int ms = static_cast<int>(seconds * 1000);
    if (animation->duration() == ms) return;
    const bool running = animation->state() == QAbstractAnimation::Running;
    animation->stop();
    animation->setDuration(ms);
    if (running) animation->start();
}

// A head and shoulders in white, for the profile button.
QIcon personIcon() {
    // Twice the 22 by 22 icon size that the panel sets on the profile button.
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(22, 14), 8, 8);
    QPainterPath shoulders;
    shoulders.moveTo(6, 40);
    // With both control points at y = 26 the curve peaks at y = 29.5, which leaves a gap under the
    // head, whose lowest point is y = 22.
    shoulders.cubicTo(6, 26, 38, 26, 38, 40);
    shoulders.closeSubpath();
    painter.drawPath(shoulders);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// CountryFlag

CountryFlag::CountryFlag(QString code, int width, int height, QWidget* parent)
    : QWidget(parent), m_code(std::move(code)) {
    // The size is fixed here, so the flag keeps its proportions whatever the row around it does.
    setFixedSize(width, height);
}

void CountryFlag::setCode(const QString& code) {
    if (code == m_code) return;
    m_code = code;
    update();
}

void CountryFlag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::CountryFlagPainter(m_code).paint(painter, size());
}

// PingPill

PingPill::PingPill(QWidget* parent) : QWidget(parent) {
    // A fixed policy makes the layout take sizeHint() as it is, which is why setPill() must call
    // updateGeometry() when the text changes.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PingPill::setPill(const QString& text, const QColor& colour, double fillAlpha) {
    m_text = text;
    m_colour = colour;
    m_fillAlpha = fillAlpha;
    updateGeometry();
    update();
}

// Measured in the same bold font that paintEvent() draws with; measuring in the plain font could
// cut the text. The padding is 8 pixels at each side and 3 above and below.
QSize PingPill::sizeHint() const {
    QFont f = font();
    f.setBold(true);
    const QFontMetrics metrics(f);
    return {metrics.horizontalAdvance(m_text) + 16, metrics.height() + 6};
}

void PingPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(m_colour, m_fillAlpha));
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    QFont f = font();
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(m_colour);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// ConnectButton

ConnectButton::ConnectButton(QWidget* parent)
    : QAbstractButton(parent),
      m_pulse(repeatingAnimation(this, 2.8)),
      m_scaleAnimation(new QVariantAnimation(this)),
      m_markAnimation(new QVariantAnimation(this)),
      m_markPhase(Millis(4000), ui::RepeatingAnimation::Mode::restart, [this] { update(); }) {
    setObjectName(QStringLiteral("home_connect_button"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    // The mark's phase runs from construction on, while the pulse is started and stopped by
    // setFlags().
    m_markPhase.start();
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The end points of this animation are set in setFlags(), since they depend on the scale at
    // that moment.
    m_scaleAnimation->setDuration(180);
    connect(m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
    m_markAnimation->setDuration(220);
    m_markAnimation->setStartValue(0.0);
    m_markAnimation->setEndValue(1.0);
    connect(m_markAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_markFade = v.toDouble();
        // The mark grows as it fades in: at fade 0 the scale is 0.94, at 0.5 it is 0.97 and at 1
        // it is 1.0.
        m_markScale = 0.94 + 0.06 * m_markFade;
        update();
    });
}

bool ConnectButton::pulsing() const {
    return isPulsing(m_connected, m_connecting, m_disconnecting);
}

double ConnectButton::pulseValue() const { return m_pulse->currentValue().toDouble(); }

// Brings the animations in line with the flags. It may be called with unchanged flags as often as
// the panel refreshes: each animation is touched when its own condition changes, so nothing jumps
// back to its start.
void ConnectButton::setFlags(bool connected, bool connecting, bool disconnecting, bool enabled) {
    m_connected = connected;
    m_connecting = connecting;
    m_disconnecting = disconnecting;
    // The period is set before the pulse is started, so a new pulse runs at the right speed from
    // its first cycle.
    setPeriod(m_pulse, pulsePeriodSeconds(connecting, disconnecting));
    const bool running = m_pulse->state() == QAbstractAnimation::Running;
    if (pulsing() && !running) m_pulse->start();
    if (!pulsing() && running) m_pulse->stop();

    const BirdVisualState bird =
        connectButtonLook(connectVisual(connected, connecting, disconnecting)).birdState;
    // Only another bird state restarts the fade; otherwise each refresh would make the mark blink.
    if (bird != m_birdState) {
        m_birdState = bird;
        m_markPhase.setPeriod(Millis(std::lround(BrandMark::periodSeconds(bird) * 1000)));
        m_markAnimation->stop();
        m_markAnimation->start();
    }
    if (isEnabled() != enabled) {
        setEnabled(enabled);
        m_scaleAnimation->stop();
        // Starts from the scale shown now rather than from 1.0 or 0.97, so a change in the middle
        // of an earlier animation continues smoothly.
        m_scaleAnimation->setStartValue(m_scale);
        m_scaleAnimation->setEndValue(enabled ? 1.0 : 0.97);
        m_scaleAnimation->start();
    }
    update();
}

// Handles the press without the base class and emits the signals itself. A press with another
// button or outside the hit area is ignored and leaves m_pressed unset, so the release that
// follows cannot click.
void ConnectButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hitButton(event->position().toPoint())) {
        event->ignore();
        return;
    }
    m_pressed = true;
    emit pressed();
    event->accept();
}

// A release counts only after an accepted press. If the pointer has left the hit area by then,
// released() is still emitted but clicked() is not, which lets the user back out by dragging away.
void ConnectButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    emit released();
    if (!hitButton(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    // Emitted last, when the pressed flag is already cleared, so a slot that changes the button's
    // state finds the press finished.
    emit clicked(false);
}

namespace {

// In logical pixels before scaling: the circle reaches 80 from the centre and the glow 46 further,
// to 126.
constexpr double kButtonRadius = 80;
constexpr double kGlowSpread = 46;

// The transform that puts the button's centre at the origin at the button's scale.
QTransform centredAt(const QWidget& widget, double scale) {
    // The scale acts on the drawing before the shift does, so the shapes grow and shrink around
    // the button's centre.
    QTransform transform;
    transform.translate(widget.width() / 2.0, widget.height() / 2.0);
    transform.scale(scale, scale);
    return transform;
}

}  // namespace

// Expects a painter whose origin is the button's centre. Up to 80 / 126, about 0.635 of the
// radius, the gradient keeps the first stop's alpha of 0.45; from there it fades to nothing at the
// outer edge. The even inner part lies under the circle.
void ConnectButton::paintGlowLayer(QPainter& painter, const QColor& fill) const {
    const double outer = kButtonRadius + kGlowSpread;
    QRadialGradient glow(QPointF(0, 0), outer);
    glow.setColorAt(kButtonRadius / outer, withAlpha(fill, 0.45));
    glow.setColorAt(1.0, withAlpha(fill, 0.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(0, 0), outer, outer);
}

void ConnectButton::paintCircleLayer(QPainter& painter, const QColor& fill,
                                     const QColor& ring) const {
    // The pen is centred on the radius of 78 and 4 wide, so the ring covers 76 to 80 and ends
    // exactly at kButtonRadius.
    painter.setPen(QPen(ring, 4));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(0, 0), kButtonRadius - 2, kButtonRadius - 2);
}

namespace {

// A layer the size of `widget`, drawn over transparency by `paint` at the centred transform.
template <typename Paint>
QPixmap drawnLayer(const QWidget& widget, double scale, Paint paint) {
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 a widget
    // 100 wide gets a pixmap 200 wide, and the same coordinates still apply. Without the ratio the
    // layer would look blurred on dense screens.
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter layer(&pixmap);
    layer.setRenderHint(QPainter::Antialiasing);
    layer.setWorldTransform(centredAt(widget, scale));
    paint(layer);
    return pixmap;
}

}  // namespace

const QPixmap& ConnectButton::glowLayer(const QColor& fill) {
    // The key names everything the drawing depends on; a value left out would leave an outdated
    // layer on screen. The glow has no ring, so an invalid colour takes that place.
    const LayerKey key{fill, QColor(), m_scale, size(), devicePixelRatioF()};
    return m_glow(key, [&] {
        return drawnLayer(*this, m_scale, [&](QPainter& layer) { paintGlowLayer(layer, fill); });
    });
}

const QPixmap& ConnectButton::circleLayer(const QColor& fill, const QColor& ring) {
    const LayerKey key{fill, ring, m_scale, size(), devicePixelRatioF()};
    return m_circle(key, [&] {
        return drawnLayer(*this, m_scale,
                          [&](QPainter& layer) { paintCircleLayer(layer, fill, ring); });
    });
}

// Paints from back to front: pulse rings, glow, circle, bird mark and, while disconnecting, the
// stop mark. The rings use widget coordinates and do not follow m_scale; the other shapes do.
void ConnectButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const auto look = connectButtonLook(connectVisual(m_connected, m_connecting, m_disconnecting));

    for (const PulseRing& ring :
         pulseRings(pulseValue(), m_connected, m_connecting, m_disconnecting)) {
        painter.setPen(QPen(withAlpha(Qt::white, ring.opacity), ring.width));
        painter.setBrush(Qt::NoBrush);
        const double r = 75 * ring.scale;
        painter.drawEllipse(centre, r, r);
    }

    // While the scale animates the layers would be drawn anew every frame: drawn in place.
    // The circle's layer holds two shapes, which blend over one another the same way only
    // when both are opaque.
    const bool settled = m_scaleAnimation->state() != QAbstractAnimation::Running;
    const QTransform centred = centredAt(*this, m_scale);
    if (pulsing()) {
        if (settled) {
            painter.drawPixmap(0, 0, glowLayer(look.fill));
        } else {
            painter.setWorldTransform(centred);
            paintGlowLayer(painter, look.fill);
            painter.setWorldTransform(QTransform());
        }
    }
    if (settled && look.fill.alpha() == 255 && look.ring.alpha() == 255) {
        painter.drawPixmap(0, 0, circleLayer(look.fill, look.ring));
        // Leaves the pen, brush and transform as paintCircleLayer() would, so the mark painted
        // next starts from the same painter state on both paths.
        painter.setPen(QPen(look.ring, 4));
        painter.setBrush(look.fill);
        painter.setWorldTransform(centred);
    } else {
        painter.setWorldTransform(centred);
        paintCircleLayer(painter, look.fill, look.ring);
    }
    const double radius = kButtonRadius;

    painter.setOpacity(m_markFade);
    // The side goes from 75.2 at the start of the fade to 80 at its end.
    const double side = 80 * m_markScale;
    BrandMark::paintFrame(painter, look.birdState, side, m_markPhase.value());
    // Full opacity again, so the stop mark does not fade with the bird.
    painter.setOpacity(1.0);
    if (m_disconnecting) {
        // The small stop mark near the bottom of the circle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // Still in centred coordinates: the square runs from -7 to 7 across and from 44 to 58
        // below the centre, inside the ring.
        painter.drawRoundedRect(QRectF(-7, radius - 36, 14, 14), 3, 3);
    }
}

// GlyphPill

GlyphPill::GlyphPill(QWidget* parent) : QWidget(parent), m_icon(new QLabel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(6);
    // The icon is created without a parent; adding it to the layout hands it to this widget, which
    // then owns it.
    row->addWidget(m_icon);
}

// The cast relies on the constructor having installed a QHBoxLayout. The stretch gives the text
// the width that the icon leaves.
void GlyphPill::addText(QWidget* text) { static_cast<QHBoxLayout*>(layout())->addWidget(text, 1); }

void GlyphPill::setPillColours(const QColor& fill, const QColor& outline) {
    m_fill = fill;
    m_outline = outline;
    update();
}

void GlyphPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid outline colour means no outline at all.
    painter.setPen(m_outline.isValid() ? QPen(m_outline, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    // Half a pixel in, so that the outline falls inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Low pills get fully round ends and tall ones stop at 18: a widget 30 high has a box of 29
    // and a radius of 14.5, one 60 high gets 18.
    const double radius = std::min(box.height() / 2, 18.0);
    painter.drawRoundedRect(box, radius, radius);
}

// ConnectionStatusLabel

ConnectionStatusLabel::ConnectionStatusLabel(QWidget* parent)
    : GlyphPill(parent), m_text(new QLabel) {
    setObjectName(QStringLiteral("home_status_label"));
    m_text->setTextFormat(Qt::PlainText);
    addText(m_text);
    // Gives the label a text and colours before the first refresh.
    setState(false, false, false);
}

QString ConnectionStatusLabel::text() const { return m_text->text(); }

void ConnectionStatusLabel::setState(bool connected, bool connecting, bool disconnecting) {
    const ConnectVisual visual = connectVisual(connected, connecting, disconnecting);
    const auto look = statusLabelLook(visual);
    // The open circle stands for whatever the two tests below do not match.
    const char* glyph = "○";
    if (visual == ConnectVisual::connected) glyph = "●";
    if (visual == ConnectVisual::connecting || visual == ConnectVisual::disconnecting) glyph = "◌";
    m_icon->setText(QString::fromUtf8(glyph));
    // Looking the texts up through the widget can throw, and the constructor already comes here
    // while the label may have no parent. The current localizations then supply the text.
    try {
        m_text->setText(statusLabelText(visual, AppLocalizations::of(this)));
    } catch (const std::logic_error&) {
        m_text->setText(statusLabelText(visual, AppLocalizations::current()));
    }
    // The form with alpha keeps a translucent foreground translucent. The sheet is set on the
    // pill, so it colours the glyph and the text alike.
    const QString fg = look.foreground.name(QColor::HexArgb);
    setStyleSheet(QStringLiteral("QLabel{color:%1;font-weight:600;}").arg(fg));
    setPillColours(look.background);
}

// TrafficBadge

TrafficBadge::TrafficBadge(QWidget* parent)
    : GlyphPill(parent), m_text(new ui::LineLimitedLabel({}, 2)) {
    setObjectName(QStringLiteral("home_traffic_badge"));
    setMaximumWidth(240);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(palette);
    m_icon->setText(QStringLiteral("◆"));
    addText(m_text);
}

QString TrafficBadge::text() const { return m_text->text(); }

// Level, colour and text are derived in that order, and the same colour serves the icon and, at an
// alpha of 0.55, the outline.
void TrafficBadge::setQuota(qint64 balanceBytes, bool quotaLimitExceeded,
                            bool selectedQuotaExceeded) {
    const TrafficBadgeLevel level =
        trafficBadgeLevel(balanceBytes, quotaLimitExceeded, selectedQuotaExceeded);
    const QColor colour = trafficBadgeColour(level);
    m_icon->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
    m_text->setText(trafficBadgeText(level, balanceBytes, AppLocalizations::of(this)));
    // Measured after the text is set. A text 150 wide asks for 154, while one 300 wide asks for
    // the cap of 190, which keeps the badge under its maximum width of 240.
    m_text->setMinimumWidth(
        std::min(QFontMetrics(m_text->font()).horizontalAdvance(m_text->text()) + 4, 190));
    setPillColours(withAlpha(Qt::white, 0.16), withAlpha(colour, 0.55));
}

// ConnectPanel

ConnectPanel::ConnectPanel(HomeScreenState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_mark(new BrandMark(BirdVisualState::mini, 32)),
      m_title(new QLabel),
      m_settings(new QToolButton),
      m_profile(new QToolButton),
      m_status(new ConnectionStatusLabel),
      m_button(new ConnectButton),
      m_traffic(new TrafficBadge),
      m_headline(new QLabel),
      m_time(new QLabel),
      m_serverRow(new QWidget),
      m_flag(new CountryFlag({}, 28, 20)),
      m_serverName(new ui::LineLimitedLabel({}, 1)),
      m_ping(new PingPill),
      m_disconnect(new QPushButton) {
    // The widgets above are created without parents; the layouts below hand them to the panel or
    // to the server row. The object names also serve as selectors in the style sheet, so a name
    // changed here must be changed there too.
    setObjectName(QStringLiteral("home_connect_panel"));
    m_title->setObjectName(QStringLiteral("home_title"));
    m_title->setTextFormat(Qt::PlainText);
    m_settings->setObjectName(QStringLiteral("home_settings_button"));
    m_profile->setObjectName(QStringLiteral("home_profile_button"));
    m_settings->setText(QStringLiteral("⚙"));
    m_profile->setIcon(personIcon());
    m_profile->setIconSize(QSize(22, 22));
    for (QToolButton* button : {m_settings, m_profile}) {
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QToolButton{color:white;font-size:18px;border:none;"
                           "padding:4px;}"));
    }
    m_headline->setObjectName(QStringLiteral("home_headline"));
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setAlignment(Qt::AlignCenter);
    m_headline->setWordWrap(true);
    m_time->setObjectName(QStringLiteral("home_connected_time"));
    m_time->setAlignment(Qt::AlignCenter);
    m_serverRow->setObjectName(QStringLiteral("home_selected_server"));
    m_serverName->setObjectName(QStringLiteral("home_selected_server_name"));
    m_ping->setObjectName(QStringLiteral("home_ping_pill"));
    m_disconnect->setObjectName(QStringLiteral("home_disconnect_button"));
    m_disconnect->setCursor(Qt::PointingHandCursor);
    m_disconnect->setFlat(true);

    setStyleSheet(QStringLiteral(
        "#home_title{color:white;font-weight:700;font-size:17px;}"
        "#home_headline{color:white;font-size:20px;font-weight:600;}"
        "#home_connected_time{color:white;font-family:monospace;font-size:30px;font-weight:600;}"
        "#home_selected_server_name{color:white;font-weight:600;}"
        "#home_disconnect_button{color:white;font-weight:600;border:none;padding:6px 14px;}"
        "#home_disconnect_button:disabled{color:rgba(255,255,255,120);}"));

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(m_mark);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_settings);
    titleRow->addWidget(m_profile);

    // Equal stretches at both ends keep the flag, name and ping centred together, also when the
    // ping is hidden.
    auto* serverLine = new QHBoxLayout(m_serverRow);
    serverLine->setContentsMargins(0, 0, 0, 0);
    serverLine->setSpacing(8);
    serverLine->addStretch(1);
    serverLine->addWidget(m_flag);
    serverLine->addWidget(m_serverName);
    serverLine->addWidget(m_ping);
    serverLine->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(10);
    column->addLayout(titleRow);
    column->addSpacing(8);
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addWidget(m_traffic, 0, Qt::AlignHCenter);
    column->addWidget(m_headline);
    column->addWidget(m_time);
    column->addWidget(m_serverRow);
    column->addWidget(m_disconnect, 0, Qt::AlignHCenter);
    // Takes the spare height, so the rows stay together at the top of a tall panel.
    column->addStretch(1);

    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // Read before the toggle, which may already change the flag. The background is prepared
        // after the toggle, and only when the click was meant to connect.
        const bool connects = !m_state.state().connected;
        m_state.toggleConnection();
        if (connects) prepareConnectingBackground();
    });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_state.disconnect(); });
    connect(m_settings, &QToolButton::clicked, this, [this] { m_state.openSettings(); });
    connect(m_profile, &QToolButton::clicked, this, [this] { m_state.openProfile(); });
}

// Copies the current home state into the widgets; nothing in the panel follows the state by itself
// except the background, which reads it at each paint. The wide flag is stored first because the
// background's corners and stars depend on it.
void ConnectPanel::refresh(bool wide) {
    m_wide = wide;
    const auto& l10n = AppLocalizations::of(this);
    const HomeScreenFields& f = m_state.state();
    const HomeConnectionFlags flags = m_state.flags();
    const bool connecting = flags.connectingShown();

    m_title->setText(l10n.homeProductName());
    // Beside the mark on either side: the Latin name would keep to the left on Arabic pages.
    m_title->setAlignment(ui::leadingEdgeOf(this) | Qt::AlignVCenter);
    m_settings->setToolTip(l10n.homeSettingsTooltip());
    m_profile->setToolTip(l10n.homeProfileTooltip());
    m_status->setState(f.connected, connecting, f.disconnecting);
    // The button is disabled while the state is busy, which also starts its shrinking to 0.97.
    m_button->setFlags(f.connected, connecting, f.disconnecting, !f.busy);
    const TrafficQuotaState traffic = m_state.traffic();
    m_traffic->setVisible(traffic.hasTrafficData());
    if (traffic.hasTrafficData())
        m_traffic->setQuota(static_cast<qint64>(traffic.balanceBytes), traffic.quotaLimitExceeded,
                            f.selectedServer && f.selectedServer->quotaLimitExceeded);
    m_headline->setText(m_state.headlineText());
    // The time is hidden during both transitions, so it shows only for a settled connection.
    m_time->setVisible(f.connected && !connecting && !f.disconnecting);
    m_time->setText(m_state.connectedTimeText());

    m_serverRow->setVisible(f.selectedServer.has_value());
    if (f.selectedServer) {
        m_flag->setCode(f.selectedServer->code);
        const QString name = m_state.serverDisplayName(*f.selectedServer);
        m_serverName->setText(name);
        // The row is centred between stretches: the name asks for its width up to a cap.
        m_serverName->setMinimumWidth(
            std::min(QFontMetrics(m_serverName->font()).horizontalAdvance(name) + 4, 260));
        // The ping needs a live connection, a finished measurement and a value; the value is
        // checked here before the pill uses it.
        const bool showPing = f.connected && f.selectedServer->latencyMeasured &&
                              f.selectedServer->latencyMs.has_value();
        m_ping->setVisible(showPing);
        if (showPing)
            m_ping->setPill(latencyText(f.selectedServer->latencyMs, l10n),
                            m_state.serverUnreachable() ? QColor(0xEF4444) : QColor(Qt::white),
                            0.16);
    }
    // Unlike the time, this button stays visible while disconnecting, so the rows below the server
    // do not move at once; the busy flag then governs whether it can be pressed.
    m_disconnect->setVisible(f.connected && !connecting);
    m_disconnect->setEnabled(!f.busy);
    m_disconnect->setText(l10n.homeDisconnectButton());
    // The child widgets repaint themselves, but the panel's gradient follows the flags too and
    // needs its own repaint.
    update();
}

ConnectPanel::BackgroundKey ConnectPanel::backgroundKey(
    const std::array<QColor, 3>& colours) const {
    // Holds whatever paintBackground() reads: the size, the wide flag and the colours, with the
    // pixel ratio for the pixmap's resolution. Anything new that the background depends on must be
    // added here.
    return {size(), devicePixelRatioF(), m_wide, colours};
}

QPixmap ConnectPanel::drawnBackground(const std::array<QColor, 3>& colours) const {
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter layer(&pixmap);
    paintBackground(layer, colours);
    layer.end();
    return pixmap;
}

// Draws the background for the busy state ahead of the paint that will want it, so the click does
// not have to wait for a full drawing in the middle of the animation. The flags are a copy, so the
// real state is not touched. If the panel is resized in between, the key differs and paintEvent()
// draws as usual.
void ConnectPanel::prepareConnectingBackground() {
    HomeConnectionFlags flags = m_state.flags();
    flags.busy = true;
    const std::array<QColor, 3> colours = homeStateGradient(flags);
    m_background.prepare(backgroundKey(colours), [&] { return drawnBackground(colours); });
}

void ConnectPanel::paintEvent(QPaintEvent*) {
    // The colours are worked out at every paint, so a plain update() is enough after a change of
    // state; the drawing itself is repeated only for another key.
    const std::array<QColor, 3> colours = homeStateGradient(m_state.flags());
    const QPixmap& background =
        m_background(backgroundKey(colours), [&] { return drawnBackground(colours); });
    QPainter painter(this);
    painter.drawPixmap(0, 0, background);
}

void ConnectPanel::paintBackground(QPainter& painter, const std::array<QColor, 3>& colours) const {
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, colours[0]);
    gradient.setColorAt(0.5, colours[1]);
    gradient.setColorAt(1.0, colours[2]);
    QPainterPath shape;
    // Rounded by 24 in the wide layout, square corners otherwise.
    shape.addRoundedRect(rect(), m_wide ? 24 : 0, m_wide ? 24 : 0);
    painter.fillPath(shape, gradient);
    // The highlight and the stars are drawn over the whole rectangle, so without the clip they
    // would spill into the rounded corners.
    painter.setClipPath(shape);

    // A soft light up and to the left of the middle. In a panel 400 by 600 its centre is (140,
    // 180) and its radius 360.
    const QPointF highlightCentre(width() * 0.35, height() * 0.3);
    QRadialGradient highlight(highlightCentre, std::max(width(), height()) * 0.6);
    highlight.setColorAt(0.0, withAlpha(Qt::white, 0.15));
    highlight.setColorAt(1.0, withAlpha(Qt::white, 0.0));
    painter.fillRect(rect(), highlight);

    // A still star field: each star's place and size follow from its index.
    const int stars = m_wide ? 16 : 12;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < stars; ++i) {
        // Steps of the golden ratio, wrapped at 1, spread the stars without visible rows. Star 0
        // lies at 0.137 of the width and star 1 at about 0.755; star 2 reaches 1.373 and wraps to
        // 0.373.
        const double x = std::fmod(0.137 + i * 0.618034, 1.0) * width();
        const double y = std::fmod(0.071 + i * 0.381966 * 1.7, 1.0) * height();
        // The radius cycles through 1.0, 1.6 and 2.2 and the alpha below through 0.25, 0.40, 0.55
        // and 0.70. Cycles of three and four repeat together only after twelve stars.
        const double r = 1.0 + (i % 3) * 0.6;
        painter.setBrush(withAlpha(Qt::white, 0.25 + 0.15 * (i % 4)));
        painter.drawEllipse(QPointF(x, y), r, r);
    }
}

}  // namespace zavro
