/*
 * Shows one of three stacked pages, chosen by showStatus from the session's status: a progress
 * bar, the sign-in form or the hand-off after sign-in. The state object holds what is typed and
 * chosen; fields and buttons write to it, its changed signal calls render, and render copies it
 * back into the widgets. Only the credential block is replaced while the form lives: render
 * compares the block's object name with the current flow and method and calls rebuildBlock when
 * they differ. The form is built on first need, so render does nothing before that, and buildForm
 * must be followed by a render to fill in the texts.
 */
#include "app/screens/account/sign_in_screen.h"

#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/action_icons.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/core/ui/brand_mark.h"
#include "app/core/ui/framed_box.h"
#include "app/core/ui/kit_check_box.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/core/ui/starfield_background.h"
#include "app/core/ui/wrap_layout.h"
#include "app/screens/account/device_limit_dialog.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zavro {

namespace {

// Set on the page, so it reaches the form's widgets by object name or by the "tonal" property. The
// disabled rule stands after the tonal one on purpose of order: both selectors weigh the same, so
// the later one decides the text colour of a disabled tonal button.
const QString kCardStyle = QStringLiteral(
    "#sign_in_card { background: rgba(30, 34, 48, 230); border-radius: 22px; }"
    "QPushButton#telegram_sign_in_button { background: #2AABEE; color: white; border-radius: 14px;"
    " padding: 10px; }"
    "QPushButton#apple_sign_in_button { background: #111; color: white; border-radius: 14px;"
    " padding: 10px; }"
    "QPushButton#google_sign_in_button { background: white; color: #1f1f1f; border-radius: 14px;"
    " padding: 10px; }"
    "QPushButton#auth_submit_button { background: #dc2626; color: white; border-radius: 14px;"
    " font-weight: bold; font-size: 15px; }"
    "QLabel, QCheckBox { color: #f1f5f9; }"
    "QPushButton[tonal=\"true\"] { background: rgba(239,68,68,45); color: #fee2e2;"
    " border-radius: 10px; padding: 9px; font-weight: bold; }"
    "QToolButton#auth_language_selector { color: #f1f5f9; background: rgba(255,255,255,22);"
    " border-radius: 14px; padding: 5px 10px; }"
    // The caption carries its own arrow.
    "QToolButton#auth_language_selector::menu-indicator { image: none; width: 0; }"
    "QPushButton:disabled { color: rgba(255,255,255,90); }"
    "QLineEdit { border: 1px solid rgba(255,255,255,60); border-radius: 10px; padding: 8px;"
    " background: rgba(0,0,0,40); color: #f8fafc; }");

// The decorative backdrop behind the form: a diagonal gradient, two glows and the stars.
class SignInBackdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(17, 19, 30));
        gradient.setColorAt(1, QColor(45, 16, 24));
        painter.fillRect(rect(), gradient);
        // Each glow fades to the same colour at alpha 0. Beyond its radius a radial gradient goes
        // on with its last stop, so filling the whole rectangle leaves the rest of the backdrop as
        // it was. At a width of 1000 this one is centred at x = 200 with a radius of 450.
        QRadialGradient glow(width() * 0.2, height() * 0.15, width() * 0.45);
        glow.setColorAt(0, QColor(220, 38, 38, 70));
        glow.setColorAt(1, QColor(220, 38, 38, 0));
        painter.fillRect(rect(), glow);
        QRadialGradient glow2(width() * 0.85, height() * 0.85, width() * 0.4);
        glow2.setColorAt(0, QColor(59, 130, 246, 50));
        glow2.setColorAt(1, QColor(59, 130, 246, 0));
        painter.fillRect(rect(), glow2);
    }
    // The stars are not in the page's layout, which holds the form column, so they must be sized
    // by hand.
    void resizeEvent(QResizeEvent*) override { m_stars->setGeometry(rect()); }

private:
    // Created together with the backdrop, before buildForm adds the column, so it is the lowest
    // child and the form is stacked above it.
    ui::StarfieldBackground* m_stars = new ui::StarfieldBackground(12, this);
};

// A small globe for the language selector.
QIcon languageIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same colour as the selector's text: #f1f5f9 is (241, 245, 249).
    painter.setPen(QPen(QColor(241, 245, 249), 2));
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    // Both ellipses are centred on x = 16 (3 + 13 and 10 + 6); the narrow one reads as a meridian
    // and the line at y = 16 as the equator.
    painter.drawEllipse(QRectF(10, 3, 12, 26));
    painter.drawLine(QPointF(3, 16), QPointF(29, 16));
    return QIcon(pixmap);
}

// An envelope for the registration code button.
QIcon mailIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Matches the text of the tonal button that carries the icon: #fee2e2 is (254, 226, 226).
    painter.setPen(QPen(QColor(254, 226, 226), 2));
    painter.drawRoundedRect(QRectF(3, 7, 26, 18), 3, 3);
    painter.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(16, 18), QPointF(28, 9)}));
    return QIcon(pixmap);
}

// The hero's emblem tile.
class MarkTile : public QWidget {
public:
    explicit MarkTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(92, 92);
        auto* mark = new ui::BrandMark(ui::BirdVisualState::idle, 68, this);
        // The tile has a fixed size, so centring once is enough. The mark's own size is used: one
        // 68 wide would sit at (92 - 68) / 2 = 12.
        mark->move((width() - mark->width()) / 2, (height() - mark->height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 20));
        painter.drawRoundedRect(rect(), 24, 24);
    }
};

// Makes an empty wrapping label; the caller or render sets the text. A pixelSize of 0 keeps the
// label's default size, since QFont does not accept 0 as a pixel size.
QLabel* wrapped(QWidget* parent, int pixelSize = 0, bool bold = false) {
    auto* label = ui::plainLabel({}, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    if (pixelSize) font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A rounded box with an "i" mark and a small wrapped text; the box is the label's parent.
QLabel* infoNote(QWidget* parent, const QString& objectName = {}) {
    auto* box = new QFrame(parent);
    box->setObjectName(objectName);
    // QLabel derives from QFrame, so the first rule matches the labels inside as well. Without the
    // second they would paint the translucent fill again on top of the box.
    box->setStyleSheet(
        QStringLiteral("QFrame { background: rgba(255,255,255,16); border-radius: 10px; }"
                       "QLabel { background: transparent; }"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    auto* mark = ui::plainLabel(QStringLiteral("ⓘ"), box);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* label = wrapped(box, 12);
    row->addWidget(label, 1);
    // Callers get the label to set its text, and must use its parentWidget() to place or hide the
    // whole box.
    return label;
}

// The start's first frame shows this bar alone: a size of its own keeps that frame from waiting
// for the font database (a progress bar sizes itself by its font, for a text it never shows).
class BusyBar : public QProgressBar {
public:
    explicit BusyBar(QWidget* parent) : QProgressBar(parent) {
        // An equal minimum and maximum of 0 puts a progress bar into its busy mode, which shows
        // motion without a percentage.
        setRange(0, 0);
        setTextVisible(false);
        setFixedSize(kSize);
    }
    QSize sizeHint() const override { return kSize; }
    QSize minimumSizeHint() const override { return kSize; }

private:
    static constexpr QSize kSize{160, 22};
};

}  // namespace

SignInScreen::SignInScreen(SignInScreenDependencies deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("sign_in_screen"));
    if (!m_deps.timers) m_deps.timers = &systemTimers();
    // The fallbacks run in order: the motion takes the state's clock, then the system clock, and
    // its timers come from the screen's, which the line above has already filled. The tween below
    // is created from the result, so this must come first.
    if (!m_deps.motion.clock) m_deps.motion.clock = m_deps.state.clock;
    if (!m_deps.motion.clock) m_deps.motion.clock = &systemClock();
    if (!m_deps.motion.timers) m_deps.motion.timers = m_deps.timers;
    m_cardEntry = std::make_unique<MotionTween>(m_deps.motion);
    // A copy is completed and moved into the state, so m_deps.state stays as the caller gave it.
    // The fallback lambda looks the texts up at each call and so follows a change of language.
    auto stateDeps = m_deps.state;
    if (!stateDeps.localizations)
        stateDeps.localizations = [this]() -> const AppLocalizations& { return l10n(); };
    m_state = new SignInScreenState(std::move(stateDeps), m_host, this);
    connect(m_state, &SignInScreenState::changed, this, &SignInScreen::render);
    // Fields built from typed text take the cleared text at once.
    connect(m_state, &SignInScreenState::fieldsCleared, this, [this] { rebuildFields(); });

    m_progress = new QWidget;
    m_progress->setObjectName(QStringLiteral("sign_in_progress"));
    auto* progressColumn = new QVBoxLayout(m_progress);
    auto* spinner = new BusyBar(m_progress);
    progressColumn->addStretch(1);
    progressColumn->addWidget(spinner, 0, Qt::AlignCenter);
    progressColumn->addStretch(1);
    // The first widget added to a stacked layout becomes its current one, so the progress page
    // shows until showStatus picks another.
    m_stack->addWidget(m_progress);
    // The form is built when it is first shown: a start shows the progress page while the
    // session loads, and a restored session never needs the form.

    connect(m_state->session(), &SignInSessionPort::statusChanged, this,
            [this](AuthGateStatus status) { showStatus(status); });
    if (m_deps.appSettings)
        connect(m_deps.appSettings, &AppSettings::localeChanged, this, [this] { render(); });
    // The page is set from the present status before start() runs. The status signal is already
    // connected, so a change that start() brings about reaches showStatus too.
    showStatus(m_state->status());
    m_state->start();
}

// The state goes first: it holds the host.
SignInScreen::~SignInScreen() { delete m_state; }

// Looks up the texts that apply to this widget and falls back to the current ones when that lookup
// throws std::logic_error. Other exceptions pass through.
const AppLocalizations& SignInScreen::l10n() const {
    try {
        return AppLocalizations::of(this);
    } catch (const std::logic_error&) {
        return AppLocalizations::current();
    }
}

QString SignInScreen::currentPageName() const {
    // m_handoff and m_form are null until their pages are built. The stack holds the progress page
    // from the constructor on, so a null m_form does not match the current widget.
    if (m_handoff && m_stack->currentWidget() == m_handoff) return QStringLiteral("handoff");
    if (m_stack->currentWidget() == m_form) return QStringLiteral("form");
    return QStringLiteral("progress");
}

// Maps the session's status to a page: the two signed-in states lead to the hand-off,
// unauthenticated leads to the form, and the rest to the progress page. The form is kept once
// built and reused, while a hand-off is dropped on leaving the signed-in states and made anew at
// the next sign-in.
void SignInScreen::showStatus(AuthGateStatus status) {
    const bool signedIn =
        status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
    if (signedIn) {
        // Between the two signed-in states the hand-off (and the home shell) stays.
        if (m_handoff && m_stack->currentWidget() == m_handoff) return;
        // Stays null without a makeIntro factory; ownership passes to the hand-off screen either
        // way.
        std::unique_ptr<HandoffAnimation> intro;
        if (m_deps.makeIntro) intro = m_deps.makeIntro();
        m_handoff = new PostAuthHandoffScreen(m_deps.makeHome, *m_deps.timers, std::move(intro),
                                              m_deps.handoffTimings);
        m_stack->addWidget(m_handoff);
        m_stack->setCurrentWidget(m_handoff);
        // The hand-off was created just now and has seen no language announcement, so it gets one
        // of its own. This comes after addWidget, which has put it under this screen, and
        // sendEvent delivers it before showStatus returns.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_handoff, &change);
        return;
    }
    if (m_handoff) {
        m_stack->removeWidget(m_handoff);
        // deleteLater keeps the page alive until control is back in the event loop, in case the
        // status change came from one of its own handlers. Clearing the pointer makes the next
        // sign-in build a new page.
        m_handoff->deleteLater();
        m_handoff = nullptr;
    }
    if (status == AuthGateStatus::unauthenticated) {
        // Must be read before setCurrentWidget below, after which the form is the current page in
        // every case. A repeated unauthenticated status with the form already showing therefore
        // does not replay the entry.
        const bool appearing = !m_form || m_stack->currentWidget() != m_form;
        if (!m_form) {
            buildForm();
            m_stack->addWidget(m_form);
        }
        m_stack->setCurrentWidget(m_form);
        render();
        // Also when the form comes back after a failed attempt.
        if (appearing) playCardEntry();
    } else {
        m_stack->setCurrentWidget(m_progress);
    }
}

// Builds the form once, called by showStatus while m_form is null. Most texts are left empty here
// and set by render, so that a change of language needs no new widgets outside the credential
// block.
void SignInScreen::buildForm() {
    m_form = new QScrollArea;
    m_form->setObjectName(QStringLiteral("sign_in_form"));
    m_form->setWidgetResizable(true);
    m_form->setFrameShape(QFrame::NoFrame);
    m_form->viewport()->setAutoFillBackground(false);
    ui::styleScrollBars(m_form);
    auto* page = new SignInBackdrop;
    page->setStyleSheet(kCardStyle);
    m_form->setWidget(page);
    auto* outer = new QHBoxLayout(page);
    auto* columnHost = new QWidget(page);
    columnHost->setMaximumWidth(440);
    // The stretches of 1, 100 and 1 give a narrow window almost wholly to the column. Once the
    // column reaches its maximum of 440, the outer two share what is left: about 300 on each side
    // of a 1040 wide page, before margins and spacing.
    outer->addStretch(1);
    outer->addWidget(columnHost, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);

    m_language = new QToolButton(columnHost);
    m_language->setObjectName(QStringLiteral("auth_language_selector"));
    m_language->setPopupMode(QToolButton::InstantPopup);
    m_language->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_language->setIcon(languageIcon());
    auto* menu = new QMenu(m_language);
    menu->setObjectName(QStringLiteral("auth_language_menu"));
    ui::styleMenu(menu);
    auto* group = new QActionGroup(menu);
    // The empty code stands for following the system: it gets the system label in
    // nameLanguageItems and the tick in render when no locale is chosen. The order here must match
    // the names there, which are assigned by position.
    for (const auto& code : {QString(), QStringLiteral("en"), QStringLiteral("ru"),
                             QStringLiteral("zh"), QStringLiteral("ar")}) {
        auto* action = menu->addAction(QString());
        action->setCheckable(true);
        action->setData(code);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, code] {
            if (m_deps.appSettings) runDetached(m_deps.appSettings->setLocale(code));
        });
    }
    // The items are named as the menu opens: "中文" needs a CJK face, which would otherwise be
    // loaded for a menu nobody opened (a page effect lays out the hidden menu too).
    connect(menu, &QMenu::aboutToShow, this, &SignInScreen::nameLanguageItems);
    m_language->setMenu(menu);
    // Without settings there is nothing to pass a choice to, so the selector is hidden.
    m_language->setVisible(m_deps.appSettings != nullptr);
    column->addWidget(m_language, 0, Qt::AlignRight);

    auto* hero = new QVBoxLayout;
    hero->setSpacing(8);
    hero->addWidget(new MarkTile(columnHost), 0, Qt::AlignHCenter);
    m_productName = wrapped(columnHost, 26, true);
    m_productName->setAlignment(Qt::AlignHCenter);
    m_tagline = wrapped(columnHost, 14);
    m_tagline->setAlignment(Qt::AlignHCenter);
    hero->addWidget(m_productName);
    hero->addWidget(m_tagline);
    auto* pills = new QHBoxLayout;
    m_featurePrivate = wrapped(columnHost, 12, true);
    m_featureSetup = wrapped(columnHost, 12, true);
    for (auto* pill : {m_featurePrivate, m_featureSetup}) {
        pill->setStyleSheet(QStringLiteral(
            "background: rgba(255,255,255,20); border-radius: 12px; padding: 4px 10px;"));
        // wrapped() turned wrapping on; a pill is meant to stay on one line.
        pill->setWordWrap(false);
    }
    pills->addStretch(1);
    pills->addWidget(m_featurePrivate);
    pills->addWidget(m_featureSetup);
    pills->addStretch(1);
    hero->addLayout(pills);
    column->addLayout(hero);

    m_card = new QWidget(columnHost);
    m_card->setObjectName(QStringLiteral("sign_in_card"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(12);
    auto* flows = new QHBoxLayout;
    // The second argument makes a chip compact: the method chips use it, the two flow chips do
    // not.
    const auto chip = [this](QWidget* parent, bool compact) {
        return new SignInChoiceChip(compact, m_deps.motion, parent);
    };
    m_flowLogin = chip(m_card, false);
    m_flowRegister = chip(m_card, false);
    m_flowLogin->setObjectName(QStringLiteral("auth_flow_login"));
    m_flowRegister->setObjectName(QStringLiteral("auth_flow_register"));
    flows->addWidget(m_flowLogin, 1);
    flows->addWidget(m_flowRegister, 1);
    card->addLayout(flows);
    connect(m_flowLogin, &QPushButton::clicked, this,
            [this] { m_state->selectFlow(AuthFlow::login); });
    connect(m_flowRegister, &QPushButton::clicked, this,
            [this] { m_state->selectFlow(AuthFlow::registration); });

    m_telegram = new QPushButton(m_card);
    m_telegram->setObjectName(QStringLiteral("telegram_sign_in_button"));
    m_apple = new QPushButton(m_card);
    m_apple->setObjectName(QStringLiteral("apple_sign_in_button"));
    m_google = new QPushButton(m_card);
    m_google->setObjectName(QStringLiteral("google_sign_in_button"));
    for (auto* button : {m_telegram, m_apple, m_google}) {
        button->setMinimumHeight(56);
        card->addWidget(button);
    }
    connect(m_telegram, &QPushButton::clicked, this,
            [this] { runDetached(m_state->signInWithTelegram()); });
    connect(m_apple, &QPushButton::clicked, this,
            [this] { runDetached(m_state->signInWithApple()); });
    connect(m_google, &QPushButton::clicked, this,
            [this] { runDetached(m_state->signInWithGoogle()); });
    m_orDivider = new QWidget(m_card);
    auto* orRow = new QHBoxLayout(m_orDivider);
    orRow->setContentsMargins(0, 0, 0, 0);
    // Called twice because a layout needs a separate widget for each side of the label.
    auto line = [this] {
        auto* rule = new QFrame(m_orDivider);
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: rgba(255,255,255,50);"));
        return rule;
    };
    m_orLabel = ui::plainLabel({}, m_orDivider);
    orRow->addWidget(line(), 1);
    orRow->addWidget(m_orLabel);
    orRow->addWidget(line(), 1);
    card->addWidget(m_orDivider);

    m_methodChips = new QWidget(m_card);
    auto* methods = new QHBoxLayout(m_methodChips);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->setSpacing(8);
    // m_methodButtons is filled by position, and render has its own array in this order along with
    // the chip texts. Changing one means changing all three, or a chip would show one method and
    // select another.
    const AuthMethod order[3] = {AuthMethod::emailOtp, AuthMethod::loginPassword,
                                 AuthMethod::seedPhrase};
    for (int i = 0; i < 3; ++i) {
        m_methodButtons[i] = chip(m_methodChips, true);
        m_methodButtons[i]->setObjectName(QStringLiteral("auth_method_") +
                                          authMethodName(order[i]));
        methods->addWidget(m_methodButtons[i], 1);
        // The method is captured by value, as the array is local to this function and gone when
        // the click comes.
        connect(m_methodButtons[i], &QPushButton::clicked, this,
                [this, m = order[i]] { m_state->selectMethod(m); });
    }
    card->addWidget(m_methodChips);
    // The note for a version without any method is built when needed (render): its mark
    // needs a CJK fallback face, which a hidden note would still load when the page renders.

    m_methodTitle = wrapped(m_card, 16, true);
    m_methodDescription = wrapped(m_card, 13);
    card->addWidget(m_methodTitle);
    card->addWidget(m_methodDescription);
    m_blocks = new CredentialBlockSwitcher(m_deps.motion, m_card);
    card->addWidget(m_blocks);

    m_submit = new FitTextButton(m_card);
    m_submit->setObjectName(QStringLiteral("auth_submit_button"));
    m_submit->setMinimumHeight(48);
    m_submit->setTextColour(Qt::white);
    card->addWidget(m_submit);
    connect(m_submit, &QPushButton::clicked, this, [this] { runDetached(m_state->submit()); });
    // The card rises into its place from below: the slot's top margin is the rise left.
    auto* slot = new QWidget(columnHost);
    m_cardSlot = new QVBoxLayout(slot);
    m_cardSlot->setContentsMargins(0, 0, 0, 0);
    m_cardSlot->addWidget(m_card);
    column->addWidget(slot);
    column->addStretch(1);
    // Gives m_block its first value, without motion as there is nothing to switch from. render
    // reads m_block's name without a null check, so this has to happen before the first render.
    rebuildBlock(false);
}

// Adds a caption and a field to the column and ties the field to a string of the state. Both
// widgets become children of whatever m_block is at the call. The pointer is kept by the
// connection, so the string must live as long as the block stays connected; the callers pass
// members of m_state.
QLineEdit* SignInScreen::addField(QVBoxLayout* column, const QString& label, QString* field,
                                  bool obscured, const QString& objectName) {
    auto* caption = ui::plainLabel(label, m_block);
    auto* edit = new QLineEdit(m_block);
    edit->setObjectName(objectName);
    edit->setText(*field);
    if (obscured) edit->setEchoMode(QLineEdit::Password);
    column->addWidget(caption);
    column->addWidget(edit);
    // textEdited reports typing only, so the setText above writes nothing back. The link runs one
    // way: a string that the state changes by itself appears only when the block is rebuilt, which
    // is why fieldsCleared leads to rebuildFields.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        *field = text;
        render();
    });
    return edit;
}

// Replaces the credential block with one for the state's current flow and method. The old block is
// cut off first, then the pointers into it are cleared, the new block is built and named, and the
// switcher gets it. The old one may still be visible while it fades, so nothing here may assume
// that it is gone.
void SignInScreen::rebuildBlock(bool animated) {
    if (m_block) {
        // The old fields fade out as they are: they no longer feed the state.
        m_block->setObjectName(QString());
        for (QObject* child : m_block->findChildren<QObject*>()) child->disconnect(this);
    }
    // These point into the old block. render takes null as "not in this block", so a pointer left
    // over would have it update widgets that are on their way out.
    m_codeButton = m_registerCodeButton = nullptr;
    m_registerCodeField = nullptr;
    m_seedSaved = nullptr;
    m_seedButtons.clear();
    m_savedBackupPath = nullptr;
    m_seedNumbered = nullptr;
    m_seedGrid = nullptr;
    const auto& t = l10n();
    // Remembered for retranslate, which rebuilds the fields only when the language differs from
    // this one.
    m_blockLanguage = t.localeName();
    m_block = new QWidget(m_card);
    // The name is also the block's key: render forms the same string from the state and rebuilds
    // when the two differ. Both places must build it in the same way.
    m_block->setObjectName(authFlowName(m_state->flow) + QLatin1Char('-') +
                           authMethodName(m_state->method));
    auto* column = new QVBoxLayout(m_block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const bool registering = m_state->flow == AuthFlow::registration;
    switch (m_state->method) {
        case AuthMethod::emailOtp: {
            addField(column, t.signInFieldEmail(), &m_state->email, false,
                     QStringLiteral("auth_email_field"));
            m_codeButton = new QPushButton(m_block);
            m_codeButton->setProperty("tonal", true);
            m_codeButton->setObjectName(QStringLiteral("auth_email_code_button"));
            column->addWidget(m_codeButton);
            connect(m_codeButton, &QPushButton::clicked, this,
                    [this] { runDetached(m_state->requestEmailCode(false)); });
            addField(column, t.signInFieldEmailCode(), &m_state->emailCode, false,
                     QStringLiteral("auth_email_code_field"));
            break;
        }
        case AuthMethod::loginPassword: {
            addField(column, registering ? t.signInFieldUsername() : t.signInFieldLogin(),
                     &m_state->login, false, QStringLiteral("auth_login_field"));
            addField(column, t.signInFieldPassword(), &m_state->password, true,
                     QStringLiteral("auth_password_field"));
            // Signing in needs only the name and the password; the rest of this case is for
            // registration.
            if (!registering) break;
            addField(column, t.signInFieldConfirmPassword(), &m_state->passwordConfirmation, true,
                     QStringLiteral("auth_password_confirmation_field"));
            addField(column, t.signInFieldOptionalEmail(), &m_state->optionalEmail, false,
                     QStringLiteral("auth_optional_email_field"));
            auto* help = wrapped(m_block, 12);
            help->setText(t.signInOptionalEmailHelp());
            column->addWidget(help);
            auto* note = infoNote(m_block);
            note->setText(t.signInOptionalEmailNote());
            // infoNote returns the inner label, so its parent, the box, is what goes into the
            // column.
            column->addWidget(note->parentWidget());
            m_registerCodeButton = new QPushButton(m_block);
            m_registerCodeButton->setProperty("tonal", true);
            m_registerCodeButton->setIcon(mailIcon());
            m_registerCodeButton->setObjectName(QStringLiteral("auth_register_email_code_button"));
            column->addWidget(m_registerCodeButton);
            connect(m_registerCodeButton, &QPushButton::clicked, this,
                    [this] { runDetached(m_state->requestEmailCode(true)); });
            m_registerCodeField = new QWidget(m_block);
            auto* codeColumn = new QVBoxLayout(m_registerCodeField);
            codeColumn->setContentsMargins(0, 0, 0, 0);
            // addField parents its widgets to m_block, so m_block points to the container for this
            // one call and is put back after it. With caption and field inside the container,
            // render can show or hide both by one setVisible.
            auto* saved = m_block;
            m_block = m_registerCodeField;
            addField(codeColumn, t.signInFieldRegisterCode(), &m_state->registerEmailCode, false,
                     QStringLiteral("auth_register_code_field"));
            m_block = saved;
            column->addWidget(m_registerCodeField);
            break;
        }
        case AuthMethod::seedPhrase:
            buildSeedBlock(column, registering);
            break;
    }
    // A duration of zero is used when the block is rebuilt in place, for new texts or cleared
    // fields.
    m_blocks->switchTo(m_block, animated ? m_deps.motion.blockSwitch : Millis(0));
}

// Builds the seed phrase block in one of two forms. Registration shows the state's words
// read-only, with a numbered copy, the buttons to copy, renew or export them and the box to
// confirm they are saved. Signing in gives editable fields, with import and paste instead.
void SignInScreen::buildSeedBlock(QVBoxLayout* column, bool registering) {
    const auto& t = l10n();
    auto [box, inner] = ui::framedBox(
        QStringLiteral("seed_phrase_box"),
        QStringLiteral("background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,28);"
                       " border-radius: 14px;"),
        QBoxLayout::TopToBottom, {12, 12, 12, 12}, m_block);
    inner->setSpacing(10);
    auto* heading = wrapped(box, 14);
    heading->setObjectName(QStringLiteral("seed_phrase_heading"));
    QFont semiBold = heading->font();
    semiBold.setWeight(QFont::DemiBold);
    heading->setFont(semiBold);
    heading->setText(registering ? t.seedSaveHeading() : t.seedEnterHeading());
    inner->addWidget(heading);
    m_seedGrid = new SeedPhraseGrid(m_state->words, registering, t.seedWordHint(), box);
    inner->addWidget(m_seedGrid);
    // When registering, the fields are read-only and the words come from the state, so there is no
    // typing to pass on.
    if (!registering) {
        connect(
            m_seedGrid, &SeedPhraseGrid::wordEdited, this,
            [this](int index, const QString& text) { m_state->onSeedWordChanged(index, text); });
    }
    if (registering) {
        // Its text comes from render, which rewrites it from the state's phrase each time, so a
        // newly drawn phrase appears here too.
        m_seedNumbered = wrapped(box, 13);
        m_seedNumbered->setObjectName(QStringLiteral("seed_phrase_numbered"));
        m_seedNumbered->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Numbered Latin words keep their reading order in every language.
        m_seedNumbered->setLayoutDirection(Qt::LeftToRight);
        m_seedNumbered->setAlignment(Qt::AlignLeft);
        QFont mono = m_seedNumbered->font();
        mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
        m_seedNumbered->setFont(mono);
        inner->addWidget(m_seedNumbered);
    }
    auto* buttons = new QWidget(box);
    auto* row = new ui::WrapLayout(buttons, 8);
    // Captures the locals by reference, which holds because it is called only inside this
    // function. The actions it connects capture just the screen. Each button is also put in
    // m_seedButtons, which lets render disable the whole row while the state is busy.
    auto button = [&](const QString& text, ui::ActionIcon icon, const QString& objectName,
                      std::function<void()> action) {
        auto* b = new QPushButton(ui::actionIcon(icon, QColor(254, 226, 226)), text, buttons);
        b->setProperty("tonal", true);
        b->setObjectName(objectName);
        row->addWidget(b);
        m_seedButtons.append(b);
        connect(b, &QPushButton::clicked, this, std::move(action));
    };
    if (registering) {
        button(t.seedCopyButton(), ui::ActionIcon::copy,
               QStringLiteral("seed_clipboard_copy_button"),
               [this] { m_state->copyRecoveryPhrase(); });
        button(t.seedNewPhraseButton(), ui::ActionIcon::refresh,
               QStringLiteral("seed_new_phrase_button"), [this] { m_state->drawNewPhrase(); });
        button(t.backupExportButton(), ui::ActionIcon::download,
               QStringLiteral("seed_backup_save_button"),
               [this] { runDetached(m_state->exportRecoveryBackup()); });
    } else {
        button(t.backupImportButton(), ui::ActionIcon::upload,
               QStringLiteral("seed_backup_import_button"),
               [this] { runDetached(m_state->importRecoveryBackup()); });
        button(t.seedPasteButton(), ui::ActionIcon::paste,
               QStringLiteral("seed_clipboard_paste_button"),
               [this] { m_state->pasteFromClipboard(); });
    }
    inner->addWidget(buttons);
    if (registering) {
        m_savedBackupPath = wrapped(box, 12);
        m_savedBackupPath->setObjectName(QStringLiteral("seed_backup_saved_path"));
        m_savedBackupPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(m_savedBackupPath);
        m_seedSaved = new ui::KitCheckBox(t.signInSeedSaved(), box);
        m_seedSaved->setObjectName(QStringLiteral("seed_saved_checkbox"));
        // Set before the connection below, so restoring the tick does not write to the state.
        m_seedSaved->setChecked(m_state->backupSaved);
        connect(m_seedSaved, &QCheckBox::toggled, this,
                [this](bool on) { m_state->backupSaved = on; });
        inner->addWidget(m_seedSaved);
    } else {
        auto* hint = wrapped(box, 12);
        hint->setObjectName(QStringLiteral("seed_paste_hint"));
        hint->setStyleSheet(QStringLiteral("color: rgba(241,245,249,160);"));
        hint->setText(t.seedPasteHint());
        inner->addWidget(hint);
    }
    column->addWidget(box);
}

// Fades the card in while it rises into place. An opacity effect still there from an unfinished
// entry is reused, because setting a new one would delete the old. At the end the effect is
// removed, so the card is painted directly again and not through an offscreen image.
void SignInScreen::playCardEntry() {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_card);
        m_card->setGraphicsEffect(effect);
    }
    constexpr int kRise = 18;
    m_cardEntry->start(
        m_deps.motion.cardEntry,
        [this, effect](double t) {
            // One eased value drives both. With the usual cubic ease-out, t = 0.5 gives 0.875:
            // opacity 0.875 and a top margin of 18 * 0.125 = 2.25, rounded to 2. At t = 1 the
            // margin is 0.
            const double shown = easeOutCubic(t);
            effect->setOpacity(shown);
            m_cardSlot->setContentsMargins(0, static_cast<int>(std::lround(kRise * (1 - shown))), 0,
                                           0);
        },
        [this] { m_card->setGraphicsEffect(nullptr); });
}

// Swaps the motion settings while the screen is in use. A missing clock or timer source keeps the
// present one. Running motions are brought to their end first, so none is left halfway under the
// old settings; the new durations count from the next card entry and block switch, which read them
// from m_deps.
void SignInScreen::setMotion(SignInMotion motion) {
    if (!motion.clock) motion.clock = m_deps.motion.clock;
    if (!motion.timers) motion.timers = m_deps.motion.timers;
    m_cardEntry->finish();
    // The switcher and the card exist only once the form is built.
    if (m_form) {
        m_blocks->finishSwitch();
        for (auto* chip : m_card->findChildren<SignInChoiceChip*>()) chip->finishMotion();
    }
    m_deps.motion = motion;
}

void SignInScreen::nameLanguageItems() {
    const QStringList names = {l10n().signInLanguageSystem(), QStringLiteral("English"),
                               QStringLiteral("Русский"), QStringLiteral("中文"),
                               QStringLiteral("العربية")};
    const auto actions = m_language->menu()->actions();
    // Names go to the actions by position: five names for the five codes added in buildForm. Apart
    // from the first, each language is written in its own script and is not translated.
    for (int i = 0; i < actions.size(); ++i) actions[i]->setText(names[i]);
}

// Brings the whole form in line with the state and the current language. It may run at any time
// and as often as needed: signals from the state, typing, a change of locale and showStatus all
// end here. The block is dealt with first, since the lines after it use the pointers that
// rebuildBlock sets.
void SignInScreen::render() {
    // A null m_submit means the form is not built yet. The changed and localeChanged signals can
    // arrive while the progress page is showing.
    if (!m_submit) return;
    const auto& t = l10n();
    auto& s = *m_state;
    const QString key = authFlowName(s.flow) + QLatin1Char('-') + authMethodName(s.method);
    // An empty name is the mark left by rebuildFields: it never equals the key, so the block is
    // rebuilt, and without motion. A name of another flow or method gives an animated switch.
    if (m_block->objectName() != key) rebuildBlock(!m_block->objectName().isEmpty());
    if (m_seedGrid) m_seedGrid->setWords(s.words);
    if (m_seedNumbered) m_seedNumbered->setText(formatRecoveryPhraseNumbered(s.readSeedPhrase()));
    // The toggled handler writes the same value back to the state and does not call render, so
    // this does not loop.
    if (m_seedSaved && m_seedSaved->isChecked() != s.backupSaved)
        m_seedSaved->setChecked(s.backupSaved);
    for (QPushButton* button : std::as_const(m_seedButtons)) button->setEnabled(!s.busy);
    if (m_savedBackupPath) {
        // The label is hidden until a backup has been saved. The path is wrapped as a
        // left-to-right run, so it keeps its order inside right-to-left text.
        m_savedBackupPath->setVisible(s.savedBackupPath.has_value());
        m_savedBackupPath->setText(
            t.backupSavedAt(ui::leftToRightRun(s.savedBackupPath.value_or(QString()))));
    }
    const bool registering = s.flow == AuthFlow::registration;

    // Language selector
    QString code = QStringLiteral("en");
    std::optional<AppLocale> chosen;
    // With no locale chosen, the button shows the language actually in use while the menu ticks
    // the system item. If the texts are then in "ru", the button reads "RU ▾" and the tick is on
    // the item with the empty code.
    if (m_deps.appSettings) chosen = m_deps.appSettings->locale();
    if (chosen)
        code = chosen->languageCode;
    else
        code = t.localeName();
    m_language->setText(code.toUpper() + QStringLiteral(" ▾"));
    m_language->setToolTip(t.signInLanguage());
    for (QAction* action : m_language->menu()->actions()) {
        const QString value = action->data().toString();
        action->setChecked(chosen ? value == chosen->languageCode : value.isEmpty());
    }
    // A closed menu gets its names when it opens. One that is open while the language changes
    // would keep the old label on its system item.
    if (m_language->menu()->isVisible()) nameLanguageItems();

    m_productName->setText(t.appTitle());
    m_tagline->setText(t.signInTagline());
    m_featurePrivate->setText(t.signInFeaturePrivate());
    m_featureSetup->setText(t.signInFeatureSetup());
    m_flowLogin->setText(t.signInFlowLogin());
    m_flowRegister->setText(t.signInFlowRegister());
    m_flowLogin->setSelected(!registering);
    m_flowRegister->setSelected(registering);

    // The line break puts the subtitle under the title within one button text.
    m_telegram->setText((registering ? t.signInTelegramRegister() : t.signInTelegramLogin()) +
                        QLatin1Char('\n') + t.signInTelegramSubtitle());
    m_apple->setText((registering ? t.signInAppleRegister() : t.signInAppleLogin()) +
                     QLatin1Char('\n') + t.signInAppleSubtitle());
    m_google->setText((registering ? t.signInGoogleRegister() : t.signInGoogleLogin()) +
                      QLatin1Char('\n') + t.signInGoogleSubtitle());
    m_telegram->setVisible(s.telegramShown());
    m_apple->setVisible(s.appleShown());
    m_google->setVisible(s.googleShown());
    for (auto* button : {m_telegram, m_apple, m_google}) button->setEnabled(!s.busy);
    // The divider separates the provider buttons from the other methods, so it goes when none of
    // those buttons is shown.
    m_orDivider->setVisible(s.telegramShown() || s.appleShown() || s.googleShown());
    m_orLabel->setText(t.signInOr());

    const auto methods = s.availableMethods();
    const AuthMethod order[3] = {AuthMethod::emailOtp, AuthMethod::loginPassword,
                                 AuthMethod::seedPhrase};
    const QString chipTexts[3] = {t.signInMethodEmail(), t.signInMethodPassword(),
                                  t.signInMethodKey()};
    for (int i = 0; i < 3; ++i) {
        m_methodButtons[i]->setText(chipTexts[i]);
        m_methodButtons[i]->setVisible(methods.contains(order[i]));
        m_methodButtons[i]->setSelected(s.method == order[i]);
    }
    m_methodChips->setVisible(!methods.isEmpty());
    // Built the first time that no method is available and kept from then on; later renders only
    // show or hide it and renew its text.
    if (methods.isEmpty() && !m_unsupportedNote) {
        m_unsupportedNote = infoNote(m_card, QStringLiteral("auth_unsupported_note"));
        // The cast relies on buildForm giving the card a QVBoxLayout. The index of the chips plus
        // one puts the note right below their row.
        auto* card = static_cast<QBoxLayout*>(m_card->layout());
        card->insertWidget(card->indexOf(m_methodChips) + 1, m_unsupportedNote->parentWidget());
    }
    if (m_unsupportedNote) {
        m_unsupportedNote->parentWidget()->setVisible(methods.isEmpty());
        m_unsupportedNote->setText(t.signInUnsupportedVersion());
    }
    // Comes before the switch, so the title and description follow the method that this call
    // leaves in the state.
    s.ensureMethodAvailable();

    switch (s.method) {
        case AuthMethod::emailOtp:
            m_methodTitle->setText(t.signInEmailTitle());
            m_methodDescription->setText(t.signInEmailDescription());
            break;
        case AuthMethod::loginPassword:
            m_methodTitle->setText(registering ? t.signInPasswordTitleRegister()
                                               : t.signInPasswordTitleLogin());
            m_methodDescription->setText(registering ? t.signInPasswordDescriptionRegister()
                                                     : t.signInPasswordDescriptionLogin());
            break;
        case AuthMethod::seedPhrase:
            m_methodTitle->setText(registering ? t.signInKeyTitleRegister()
                                               : t.signInKeyTitleLogin());
            m_methodDescription->setText(registering ? t.signInKeyDescriptionRegister()
                                                     : t.signInKeyDescriptionLogin());
            break;
    }
    // At most one of the two code buttons exists at a time: this one in the email block, the other
    // in the password block when registering. They share a label but have separate rules for being
    // enabled.
    if (m_codeButton) {
        m_codeButton->setText(s.codeButtonLabel());
        m_codeButton->setEnabled(s.codeButtonEnabled());
    }
    if (m_registerCodeButton) {
        m_registerCodeButton->setText(s.codeButtonLabel());
        m_registerCodeButton->setEnabled(s.registerCodeButtonEnabled());
    }
    // The code field and its caption appear once a code for registration has been requested.
    if (m_registerCodeField) m_registerCodeField->setVisible(s.registerCodeRequested);
    m_submit->setText(registering ? t.signInFlowRegister() : t.signInFlowLogin());
    m_submit->setEnabled(!s.busy);
}

void SignInScreen::refresh() { render(); }

void SignInScreen::changeEvent(QEvent* event) {
    // The fields are rebuilt before the base class handles the event. An equal language leaves the
    // form untouched.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The root announces its language also when it is the one the screen was built in (at start):
// only a different language rebuilds the fields.
void SignInScreen::retranslate() {
    // m_block is null before the form is built; buildForm will then use the language of that
    // moment. When the language differs, the render inside rebuildFields also renews the texts
    // outside the block.
    if (m_block && m_blockLanguage != l10n().localeName()) rebuildFields();
}

// Builds the current block again from the state. Captions and field contents are set only when a
// block is built, so both a new language and cleared fields need this.
void SignInScreen::rebuildFields() {
    if (m_block) {
        // An unnamed block is built anew by render, in place, without the switch's motion.
        m_block->setObjectName(QString());
        render();
    }
}

}  // namespace zavro
