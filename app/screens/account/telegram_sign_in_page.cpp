/*
 * Draws the Telegram sign-in page and turns its clicks into coroutines of `m_state`, which holds
 * what changes. Control runs in a loop: a click starts a task, the task alters the state and emits
 * `changed`, `render` leads to `build`, and `build` makes the widgets afresh from the state's
 * current values. No widget is updated in place, so a new visual detail has to be derived from the
 * state in one of the build methods. The state works through the page's own `m_host` and `l10n`,
 * so it is made after `deps` is filled and deleted before the page's members go.
 */
#include "app/screens/account/telegram_sign_in_page.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/action_icons.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavro {

namespace {

// Goes to `runDetached` with each task the page starts. A failed request normally ends earlier:
// the state's coroutines catch it and set a notice text.
const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
const QString kMuted = QStringLiteral("#A1A1AA");
const QColor kTelegramBlue(0x2A, 0xAB, 0xEE);
// Upper bound in pixels for the content's width; `build` splits what a wider page has left into
// equal margins.
constexpr int kMaxWidth = 560;

// A painted icon in a tinted rounded square.
class IconTile : public QWidget {
public:
    IconTile(ui::ActionIcon icon, QColor colour, int size, QWidget* parent = nullptr)
        : QWidget(parent), m_icon(icon), m_colour(colour) {
        setFixedSize(size, size);
    }

protected:
    // The shape scales with the widget's width. For the 48-pixel tile of the main card the corner
    // radius is 48 * 0.28 = 13.4 and the inset 48 * 0.22 = 10.6, which leaves about 27 pixels for
    // the icon.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A copy, because the icon below still needs `m_colour` at full strength; alpha 48 of 255
        // makes the square about 19% opaque.
        QColor tint = m_colour;
        tint.setAlpha(48);
        painter.setBrush(tint);
        painter.drawRoundedRect(rect(), width() * 0.28, width() * 0.28);
        const double inset = width() * 0.22;
        ui::paintActionIcon(painter, m_icon, m_colour,
                            QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

private:
    ui::ActionIcon m_icon;
    QColor m_colour;
};

// The back action: a chevron that points to the leading side.
class BackButton : public QPushButton {
public:
    BackButton() {
        setObjectName(QStringLiteral("telegram_back_button"));
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(
            QStringLiteral("QPushButton{background:transparent;border:1px solid #3F3F46;"
                           "border-radius:12px;}"));
    }

protected:
    // The base class paints the style sheet's border first, and the chevron goes on top of it.
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xF4F4F5), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Mirrors the x offsets. In the 40-pixel button the centre is (20, 20): left to right, the
        // tip is at x = 17 and the ends at x = 24; right to left, the tip is at x = 23 and the
        // ends at x = 16.
        const double dir = layoutDirection() == Qt::RightToLeft ? -1 : 1;
        const QPointF c = QRectF(rect()).center();
        painter.drawPolyline(QPolygonF(
            {c + QPointF(dir * 4, -7), c + QPointF(dir * -3, 0), c + QPointF(dir * 4, 7)}));
    }
};

// A full-width button that shows a small ring in place of its icon and label while busy.
QPushButton* wideButton(const QString& text, const QString& objectName, const QString& style,
                        ui::ActionIcon icon, const QColor& iconColour, bool busy) {
    // A busy button gets no text, since the ring is a child widget laid over it and a label would
    // show beneath. Being busy changes only the look: the button takes clicks until the caller
    // disables it.
    auto* button = new QPushButton(busy ? QString() : text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Keeps the button from shrinking when it is busy and has neither text nor icon to give it
    // height.
    button->setMinimumHeight(50);
    button->setStyleSheet(style);
    if (busy) {
        auto* row = new QHBoxLayout(button);
        row->addWidget(new ui::BusyCircle(18, iconColour), 0, Qt::AlignCenter);
    } else {
        button->setIcon(ui::actionIcon(icon, iconColour));
        button->setIconSize(QSize(20, 20));
    }
    return button;
}

QLabel* wrappedLabel(const QString& text, int pixelSize, bool bold = false,
                     const QString& colour = QStringLiteral("#E4E4E7")) {
    QLabel* label = account_ui::label(text, pixelSize, bold, colour);
    label->setWordWrap(true);
    return label;
}

// A numbered step: the number in a small circle, the text beside it.
QWidget* numberedStep(int number, const QString& text, const QString& objectName) {
    // The widget has no parent yet; the layout the caller adds it to takes it over. Steps of one
    // card share an object name, so a lookup by name finds several.
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    QLabel* badge = account_ui::label(QString::number(number), 12, true, QStringLiteral("#BAE6FD"));
    // The radius of 12 set below is half of this side, which is what makes the badge round; the
    // two have to change together.
    badge->setFixedSize(24, 24);
    badge->setAlignment(Qt::AlignCenter);
    // `setStyleSheet` replaces the whole sheet, so the label's present one is put in front to keep
    // its font and colour.
    badge->setStyleSheet(badge->styleSheet() +
                         QStringLiteral("background:rgba(42,171,238,50);border-radius:12px;"));
    // Aligned to the top, the number stays beside the first line when the text wraps.
    line->addWidget(badge, 0, Qt::AlignTop);
    line->addWidget(wrappedLabel(text, 13, false, QStringLiteral("#D4D4D8")), 1);
    return row;
}

// The information or error notice.
QWidget* noticeBox(const QString& text, bool error, const QString& objectName) {
    auto* box = new QFrame;
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    // The `#name` selector limits the background and border to the box; without it the icon and
    // the text label inside would inherit the rule and draw frames of their own. `objectName` must
    // therefore be usable as a style sheet id.
    box->setStyleSheet(
        QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:12px;}")
            .arg(objectName,
                 error ? QStringLiteral("rgba(127,29,29,90)")
                       : QStringLiteral("rgba(42,171,238,28)"),
                 error ? QStringLiteral("#7F1D1D") : QStringLiteral("rgba(42,171,238,90)")));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    const QColor colour = error ? QColor(0xFCA5A5) : QColor(0x7DD3FC);
    auto* icon = new QLabel;
    icon->setPixmap(ui::actionIcon(error ? ui::ActionIcon::error : ui::ActionIcon::info, colour)
                        .pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* label = wrappedLabel(text, 13, false, colour.name());
    // The text can be found apart from its box, for example as `telegram_error_notice_text`.
    label->setObjectName(objectName + QStringLiteral("_text"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    return box;
}

// The busy flags are tested before the phase, in line with `statusLineText`, so colour and wording
// agree. While a confirmed challenge is being completed the line is blue; it is green when the
// phase is confirmed and no completion is running, as after a completion that failed.
QString phaseColour(const TelegramSignInScreenState& state) {
    const auto& challenge = state.challenge();
    if (state.creating() || state.completing() || !challenge) return QStringLiteral("#7DD3FC");
    // There is no default case, so a compiler that checks enum switches can point here when a
    // phase is added.
    switch (challenge->phase) {
        case TelegramAuthChallengePhase::confirmed:
            return QStringLiteral("#86EFAC");
        case TelegramAuthChallengePhase::consumed:
        case TelegramAuthChallengePhase::expired:
        case TelegramAuthChallengePhase::canceled:
            return QStringLiteral("#FCA5A5");
        case TelegramAuthChallengePhase::pending:
        case TelegramAuthChallengePhase::unknown:
            break;
    }
    return QStringLiteral("#7DD3FC");
}

}  // namespace

// The order matters. `build` reads `m_state`, so the first `render` has to follow its creation,
// and `changed` is connected before `createChallenge`, which can emit it before its first wait.
// The virtual `build` also resolves to this class only from here on, not in the base constructor.
TelegramSignInPage::TelegramSignInPage(TelegramSignInDependencies deps, QWidget* parent)
    : RebuildingPage(parent) {
    setObjectName(QStringLiteral("telegram_sign_in_page"));
    setStyleSheet(QStringLiteral("#telegram_sign_in_page{background:#09090B;}"));
    // `m_host` is a member and so already constructed; it replaces whatever host the caller put in
    // `deps`.
    deps.host = &m_host;
    // Every build asks again: a language change applies at once.
    deps.localizations = [this]() -> const AppLocalizations& { return l10n(); };
    m_state = new TelegramSignInScreenState(std::move(deps), this);
    connect(m_state, &TelegramSignInScreenState::changed, this, &TelegramSignInPage::render);
    render();
    runDetached(m_state->createChallenge(), kErrorPrefix);
}

// As a QObject child the state would otherwise be deleted by the base destructors, after `m_host`
// is gone, although it keeps a pointer to it and a lambda that captures the page.
TelegramSignInPage::~TelegramSignInPage() {
    // The state cancels a pending challenge while the session is still there.
    delete m_state;
}

// Fills the column from scratch, so values read here are a snapshot that lasts until the next
// `changed`.
void TelegramSignInPage::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto* page = new QWidget;
    page->setMaximumWidth(kMaxWidth);
    auto* content = new QVBoxLayout(page);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(14);

    auto* titleBar = new QHBoxLayout;
    titleBar->setSpacing(12);
    auto* back = new BackButton;
    // An invalid QVariant means no result, unlike the true or false that the state's `closeWith`
    // passes.
    connect(back, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    titleBar->addWidget(back);
    QLabel* title = account_ui::label(
        m_state->registration() ? l.telegramTitleRegister() : l.telegramTitleSignIn(), 20, true);
    title->setObjectName(QStringLiteral("telegram_page_title"));
    titleBar->addWidget(title, 1);
    content->addLayout(titleBar);

    content->addWidget(buildMainCard());
    // Both notices can show at once: when no link to the bot opens, the "will open" text stays and
    // the error joins it.
    if (const auto& info = m_state->statusText())
        content->addWidget(noticeBox(*info, false, QStringLiteral("telegram_info_notice")));
    if (const auto& error = m_state->errorText())
        content->addWidget(noticeBox(*error, true, QStringLiteral("telegram_error_notice")));
    content->addWidget(buildHowItWorks());

    // The stretches 1 : 100 : 1 give the page nearly the whole width until it reaches its maximum.
    // In a column of 400 it gets about 392; in one of 760 it stops at 560 and each side takes 100.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(page, 100);
    centred->addStretch(1);
    column->addLayout(centred);
}

// The button handlers go through `m_state` and capture only the page, so none of them holds on to
// widgets or values of this build.
QWidget* TelegramSignInPage::buildMainCard() {
    const AppLocalizations& l = l10n();
    const TelegramSignInScreenState& s = *m_state;
    QFrame* card = account_ui::card(QStringLiteral("telegram_main_card"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(18, 18, 18, 18);
    inner->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new IconTile(ui::ActionIcon::telegram, kTelegramBlue, 48), 0, Qt::AlignTop);
    QLabel* headline = wrappedLabel(
        s.registration() ? l.telegramHeadlineRegister() : l.telegramHeadlineSignIn(), 18, true);
    headline->setObjectName(QStringLiteral("telegram_headline"));
    header->addWidget(headline, 1);
    inner->addLayout(header);
    inner->addWidget(wrappedLabel(l.telegramInstruction(), 13, false, kMuted));

    const QString colour = phaseColour(s);
    // It asks for its text's width: wrapped at QLabel's own narrow hint, two lines would not fit
    // the frame it got at the column's whole width.
    QLabel* status = ui::textWidthLabel(s.statusLineText());
    status->setIndent(0);  // a framed QLabel indents its text by half an "x" of its own
    status->setObjectName(QStringLiteral("telegram_status_line"));
    // The one argument fills both `%1` marks, so text and border share the phase's colour.
    status->setStyleSheet(QStringLiteral("color:%1;font-size:14px;font-weight:700;"
                                         "background:transparent;border:1px solid %1;"
                                         "border-radius:10px;padding:6px 10px;")
                              .arg(colour));
    // In a row with a stretch, not aligned in the column: an aligned item gets its width from
    // sizeHint but its height from the column's whole width, so a page too narrow for one line
    // would cut the second.
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status);
    statusRow->addStretch(1);
    inner->addLayout(statusRow);

    // The handle is set as a left-to-right run because "@" has no direction of its own and could
    // land at the wrong end in a right-to-left language.
    inner->addWidget(account_ui::infoRow(l.telegramRowBot(),
                                         ui::leftToRightRun(QLatin1Char('@') + s.botHandle()),
                                         QStringLiteral("telegram_row_bot")));
    // The time left is worked out during the build, so the countdown moves on only when the page
    // is built again, which an answered poll of the current challenge brings about.
    inner->addWidget(account_ui::infoRow(l.telegramRowExpires(), s.expiryText(),
                                         QStringLiteral("telegram_row_expires")));
    const auto& challenge = s.challenge();
    const QString confirmedBy =
        challenge ? challenge->telegramUsername.value_or(QString()).trimmed() : QString();
    // No challenge, no name and a name of blanks all end up as an empty string, and the row is
    // left out.
    if (!confirmedBy.isEmpty()) {
        inner->addWidget(account_ui::infoRow(l.telegramRowConfirmed(),
                                             ui::leftToRightRun(QLatin1Char('@') + confirmedBy),
                                             QStringLiteral("telegram_row_confirmed")));
    }

    QPushButton* open = wideButton(
        s.registration() ? l.telegramOpenRegister() : l.telegramOpenSignIn(),
        QStringLiteral("telegram_sign_in_button"),
        QStringLiteral("QPushButton{background:#2AABEE;color:white;border:none;border-radius:14px;"
                       "font-weight:700;font-size:15px;padding:10px 16px;}"
                       "QPushButton:disabled{background:#3F3F46;color:#A1A1AA;}"),
        ui::ActionIcon::telegram, Qt::white, s.openingBot());
    // While the bot is being opened the button shows its ring but stays enabled; `openTelegramBot`
    // returns at once on a second click.
    open->setEnabled(!s.creating() && !s.completing());
    connect(open, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openTelegramBot(), kErrorPrefix); });
    inner->addWidget(open);

    inner->addWidget(buildProxyCard());

    auto* actions = new QWidget;
    auto* wrap = new ui::WrapLayout(actions, 8);
    QPushButton* check = account_ui::outlinedButton(l.telegramCheckStatus(),
                                                    QStringLiteral("telegram_check_status_button"));
    check->setIcon(ui::actionIcon(ui::ActionIcon::refresh, QColor(0xF4F4F5)));
    // A poll already under way does not disable the button, because `pollChallenge` ignores a call
    // made during one.
    check->setEnabled(!s.creating() && !s.completing());
    connect(check, &QPushButton::clicked, this,
            [this] { runDetached(m_state->pollChallenge(), kErrorPrefix); });
    wrap->addWidget(check);
    QPushButton* again = account_ui::outlinedButton(l.telegramNewRequest(),
                                                    QStringLiteral("telegram_new_request_button"));
    again->setEnabled(!s.creating());
    // The new challenge has another id, by which a poll still waiting for the former one knows to
    // drop its answer.
    connect(again, &QPushButton::clicked, this,
            [this] { runDetached(m_state->createChallenge(), kErrorPrefix); });
    wrap->addWidget(again);
    inner->addWidget(actions);
    return card;
}

// Help that stands apart from the sign-in: its button depends only on `openingProxy`, so it works
// while a challenge is being made or completed, and `openFreeProxy` does not touch the challenge.
QWidget* TelegramSignInPage::buildProxyCard() {
    const AppLocalizations& l = l10n();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("telegram_free_proxy_card"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#telegram_free_proxy_card{background:#111114;"
                       "border:1px solid #27272A;border-radius:14px;}"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 14, 14, 14);
    inner->setSpacing(8);
    inner->addWidget(wrappedLabel(l.telegramProxyTitle(), 14, true));
    inner->addWidget(wrappedLabel(l.telegramProxyText(), 13, false, kMuted));
    const QString steps[] = {l.telegramProxyStep1(), l.telegramProxyStep2(),
                             l.telegramProxyStep3()};
    // The bound has to match the array above; `i + 1` turns the indices 0 to 2 into the numbers 1
    // to 3.
    for (int i = 0; i < 3; ++i)
        inner->addWidget(numberedStep(i + 1, steps[i], QStringLiteral("telegram_proxy_step")));
    QPushButton* proxy = wideButton(
        l.telegramProxyButton(), QStringLiteral("telegram_free_proxy_button"),
        QStringLiteral("QPushButton{background:transparent;color:#BAE6FD;border:1px solid #2AABEE;"
                       "border-radius:12px;font-weight:600;padding:8px 16px;}"
                       "QPushButton:disabled{color:#71717A;border-color:#3F3F46;}"),
        ui::ActionIcon::download, QColor(0xBAE6FD), m_state->openingProxy());
    // Overrides the 50 that `wideButton` set, which makes this button lower than the main one.
    proxy->setMinimumHeight(44);
    proxy->setEnabled(!m_state->openingProxy());
    connect(proxy, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openFreeProxy(), kErrorPrefix); });
    inner->addWidget(proxy);
    return card;
}

// Reads nothing from the state: the card differs between builds only by language.
QWidget* TelegramSignInPage::buildHowItWorks() {
    const AppLocalizations& l = l10n();
    QFrame* card = account_ui::card(QStringLiteral("telegram_auth_widget"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(18, 16, 18, 16);
    inner->setSpacing(8);
    QLabel* title = account_ui::label(l.telegramHowItWorks(), 15, true);
    title->setObjectName(QStringLiteral("telegram_auth_widget_title"));
    inner->addWidget(title);
    const QString steps[] = {l.telegramHowStep1(), l.telegramHowStep2(), l.telegramHowStep3(),
                             l.telegramHowStep4()};
    // As in the proxy card, the bound is the array's length, so a further step needs both changed.
    for (int i = 0; i < 4; ++i)
        inner->addWidget(numberedStep(i + 1, steps[i], QStringLiteral("telegram_how_step")));
    return card;
}

}  // namespace zavro
