/*
 * Shows a support conversation as a page with a header, a scrolling message list and a composer,
 * on top of a controller that it owns. The constructor and the buttons start the controller's
 * coroutines without waiting for them. What comes of them returns through the `changed` signal,
 * which runs render() and then scrolls to the end. render() copies the controller's state into the
 * widgets and replaces the whole list, so no message widget outlives a change. The signal must be
 * connected before the first join and cut before the controller is disposed of.
 */
#include "app/screens/account/support_chat_screen.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/framed_box.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

// The page stops growing at this width and is centred; a bubble stops earlier, so even a long
// message leaves a gap that shows whose side it is on.
constexpr int kMaxPageWidth = 900;
constexpr int kMaxBubbleWidth = 620;

// Outside text, shown literally: a chat body never becomes markup. A bubble is as wide as its
// text up to its limit.
QLabel* literal(const QString& text, const QString& style) {
    QLabel* label = ui::textWidthLabel(text);
    // Lets the user select and copy text with the mouse, which a label does not offer by default.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(style);
    return label;
}

QWidget* errorBanner(const QString& text) {
    auto [tile, row] = ui::framedBox(
        QStringLiteral("support_chat_error"),
        QStringLiteral(
            "background:rgba(220,38,38,40);border:1px solid #7F1D1D;border-radius:12px;"),
        QBoxLayout::LeftToRight, {12, 10, 12, 10});
    // Kept at the top, so the sign stays beside the first line when the error text wraps.
    row->addWidget(literal(QStringLiteral("⚠"), QStringLiteral("color:#F87171;font-size:16px;")), 0,
                   Qt::AlignTop);
    QLabel* label = literal(text, QStringLiteral("color:#FECACA;font-size:13px;"));
    label->setObjectName(QStringLiteral("support_chat_error_text"));
    // The line starts at the warning on either page: a QLabel would align a Latin error text by
    // its own direction, away from the warning on an Arabic page.
    label->setAlignment((QGuiApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignAbsolute | Qt::AlignVCenter);
    // The text takes all the width that the sign leaves.
    row->addWidget(label, 1);
    return tile;
}

// Returns a full-width line that holds the bubble and an elastic gap. It has no parent yet; the
// layout it is added to gives it one.
QWidget* bubble(const SupportChatController::Message& message) {
    const bool own = isOwnSupportMessage(message);
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* body = new QFrame;
    body->setObjectName(own ? QStringLiteral("support_chat_own")
                            : QStringLiteral("support_chat_reply"));
    body->setMaximumWidth(kMaxBubbleWidth);
    // The rule names the frame by its object name, so that the rounded fill does not pass down to
    // the label inside.
    body->setStyleSheet(
        own ? QStringLiteral("#support_chat_own{background:#DC2626;border-radius:14px;}")
            : QStringLiteral("#support_chat_reply{background:#3F3F46;border-radius:14px;}"));
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(12, 8, 12, 8);
    // The body is read as UTF-8.
    QLabel* text = literal(QString::fromStdString(message.body()),
                           QStringLiteral("color:white;font-size:14px;background:transparent;"));
    text->setObjectName(QStringLiteral("support_chat_body"));
    inner->addWidget(text);
    // The user's own messages at the trailing side, support's at the leading one.
    if (own) row->addStretch(1);
    // With no stretch of its own the bubble keeps to its preferred width and the gap takes the
    // rest.
    row->addWidget(body, 0);
    if (!own) row->addStretch(1);
    return line;
}

}  // namespace

// Case and surrounding blanks do not count, so " User " is the user's own. Any other author, an
// empty one included, is shown as a reply.
bool isOwnSupportMessage(const SupportChatController::Message& message) {
    return QString::fromStdString(message.author_type()).trimmed().toLower() ==
           QLatin1String("user");
}

// The factory runs before any widget is made and must return a controller, since the constructor
// connects to it and joins at once. The widgets start without a parent and get theirs as they are
// placed below.
SupportChatScreen::SupportChatScreen(
    std::function<std::unique_ptr<SupportChatController>()> makeController, QWidget* parent)
    : QWidget(parent),
      m_controller(makeController()),
      m_back(new QToolButton),
      m_title(ui::plainLabel(QString())),
      m_refresh(new QToolButton),
      m_refreshSpinner(new ui::BusyCircle(18, Qt::white)),
      m_scroll(nullptr),
      m_field(new QPlainTextEdit),
      m_send(new QPushButton),
      m_sendSpinner(new ui::BusyCircle(18, Qt::white)) {
    setObjectName(QStringLiteral("support_chat_screen"));
    // A plain QWidget subclass does not paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#support_chat_screen{background:#09090B;}"));

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    page->setMaximumWidth(kMaxPageWidth);
    // The page has 100 of 102 parts, so a window of 510 px gives it about 500. Once it reaches its
    // maximum the side stretches share the rest: 150 px each at 1200.
    outer->addStretch(1);
    outer->addWidget(page, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("support_chat_header"));
    header->setStyleSheet(QStringLiteral(
        "#support_chat_header{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #B91C1C,"
        "stop:1 #7F1D1D);}QToolButton{color:white;font-size:18px;background:transparent;"
        "border:none;}QToolButton:disabled{color:#FCA5A5;}"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    m_back->setObjectName(QStringLiteral("support_chat_back"));
    m_back->setCursor(Qt::PointingHandCursor);
    m_title->setObjectName(QStringLiteral("support_chat_title"));
    m_title->setStyleSheet(QStringLiteral("color:white;font-size:18px;font-weight:700;"));
    m_refresh->setObjectName(QStringLiteral("support_chat_refresh"));
    m_refresh->setText(QStringLiteral("⟳"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refreshSpinner->setObjectName(QStringLiteral("support_chat_refresh_busy"));
    headerRow->addWidget(m_back);
    headerRow->addWidget(m_title, 1);
    headerRow->addWidget(m_refreshSpinner);
    headerRow->addWidget(m_refresh);
    column->addWidget(header);

    auto* listHolder = new QWidget;
    listHolder->setObjectName(QStringLiteral("support_chat_list_holder"));
    // Created here and not in the initialiser list, because it wraps the holder. render() later
    // fetches the holder back as the scroll area's widget.
    m_scroll = ui::transparentScrollArea(listHolder);
    m_scroll->setObjectName(QStringLiteral("support_chat_list"));
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);

    auto [composer, composerRow] =
        ui::framedBox(QStringLiteral("support_chat_composer"),
                      QStringLiteral("background:#18181B;border-top:1px solid #27272A;"),
                      QBoxLayout::LeftToRight, {12, 10, 12, 10});
    m_field->setObjectName(QStringLiteral("support_chat_field"));
    // Tab moves on to the send button instead of being typed into the message.
    m_field->setTabChangesFocus(true);
    m_field->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:#27272A;color:white;"
                       "border:1px solid #3F3F46;border-radius:12px;"
                       "padding:6px;font-size:14px;}"));
    const int line = QFontMetrics(m_field->font()).lineSpacing();
    // One to four lines plus 22 px for padding and border: with 17 px lines, from 39 to 90. Longer
    // text scrolls inside the field.
    m_field->setMinimumHeight(line + 22);
    m_field->setMaximumHeight(line * 4 + 22);
    m_send->setObjectName(QStringLiteral("support_chat_send"));
    m_send->setFixedSize(46, 46);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(
        QStringLiteral("QPushButton{background:#DC2626;color:white;border:none;"
                       "border-radius:12px;font-size:18px;}"
                       "QPushButton:disabled{background:#7F1D1D;}"));
    // A layout would put the button and the spinner side by side; here they overlap in one fixed
    // square. The 18 px spinner sits in the middle at (46 - 18) / 2 = 14.
    auto* sendStack = new QWidget;
    sendStack->setFixedSize(46, 46);
    m_send->setParent(sendStack);
    m_sendSpinner->setParent(sendStack);
    m_sendSpinner->move(14, 14);
    composerRow->addWidget(m_field, 1);
    composerRow->addWidget(sendStack, 0, Qt::AlignBottom);
    column->addWidget(composer);

    // Outside a navigator the button does nothing.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this);
    });
    // Refreshing is simply joining again; render() hides this button while a join is running.
    connect(m_refresh, &QToolButton::clicked, this, [this] { runDetached(m_controller->join()); });
    connect(m_send, &QPushButton::clicked, this, [this] { runDetached(sendMessage()); });
    // Connected before the join below, so its first changes are not missed. A change can call
    // render() at once, so each widget that it touches must exist by this point.
    connect(m_controller.get(), &SupportChatController::changed, this,
            &SupportChatScreen::onControllerChanged);
    // The join marks the controller joining before its first wait: the first frame shows the
    // spinner.
    runDetached(m_controller->join());
    render();
}

SupportChatScreen::~SupportChatScreen() {
    // Cut first, so that nothing emitted during disposal reaches a screen being destroyed. QObject
    // would drop the connection by itself only after this class's members are gone.
    m_controller->disconnect(this);
    m_controller->dispose();
}

// Looked up on each call and not stored, so a changed catalogue is picked up by the next render.
const AppLocalizations& SupportChatScreen::l10n() const {
    const AppLocalizations* scoped = AppLocalizations::maybeOf(this);
    return scoped ? *scoped : AppLocalizations::current();
}

QCoro::Task<void> SupportChatScreen::sendMessage() {
    // The screen can be closed during the wait, so after it no member may be touched until this
    // pointer has been checked.
    QPointer<SupportChatScreen> self(this);
    // Taken as typed, with no trimming or check for empty text here. Text and locale are locals of
    // the coroutine, so they last through the wait.
    const QString text = m_field->toPlainText();
    const QString locale = l10n().localeName();
    const bool sent = co_await m_controller->sendMessage(text, locale);
    // When the controller answers false the field keeps its text, and the user can send it again.
    if (!self || !sent) co_return;
    m_field->clear();
}

void SupportChatScreen::onControllerChanged() {
    render();
    // After the frame that shows the change.
    QPointer<SupportChatScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->scrollToEnd();
    });
}

// Expects the new list to be laid out already, because the bar's maximum is read once at the
// start; this is why the caller defers it.
void SupportChatScreen::scrollToEnd() {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The bar owns the animation, which deletes itself when it stops. Starting it also stops one
    // still running on the same property, so two quick changes do not pull against each other.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve(QEasingCurve::OutCubic));
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SupportChatScreen::changeEvent(QEvent* event) {
    // The texts are set by code, so a language change has to set them again.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void SupportChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The catalogue is looked up by widget, and the screen may have been placed elsewhere since it
    // was built.
    render();
}

void SupportChatScreen::render() {
    const AppLocalizations& l = l10n();
    const bool rtl = l.textDirection() == Qt::RightToLeft;
    // This mirrors the layouts but not the characters, so the arrows for back and send are chosen
    // by hand.
    setLayoutDirection(l.textDirection());
    m_back->setText(rtl ? QStringLiteral("→") : QStringLiteral("←"));
    m_back->setToolTip(l.settingsBack());
    m_title->setText(l.supportChatTitle());
    m_refresh->setToolTip(l.supportChatRefresh());
    const bool joining = m_controller->joining();
    // The button and its spinner take turns in the header, which also rules out a second join by
    // click.
    m_refresh->setVisible(!joining);
    m_refreshSpinner->setVisible(joining);
    m_field->setPlaceholderText(l.supportChatHint());
    const bool sending = m_controller->sending();
    // A disabled button prevents a second send while one is running; its arrow is blanked so that
    // the spinner does not cover it.
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QString() : (rtl ? QStringLiteral("◀") : QStringLiteral("➤")));
    m_send->setToolTip(l.supportChatSend());
    m_sendSpinner->setVisible(sending);
    m_sendSpinner->raise();

    // The list is built again from the controller's state.
    if (m_list) {
        // Taken out at once, so the old and new lists are never laid out together. Deletion waits
        // for the event loop, since render() can run inside an event or a signal.
        m_list->hide();
        m_list->setParent(nullptr);
        m_list->deleteLater();
    }
    auto* holder = m_scroll->widget();
    auto* holderColumn = static_cast<QVBoxLayout*>(holder->layout());
    // Made on the first render and reused later, as a widget accepts only one layout.
    if (!holderColumn) {
        holderColumn = new QVBoxLayout(holder);
        holderColumn->setContentsMargins(16, 16, 16, 16);
    }
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("support_chat_messages"));
    auto* column = new QVBoxLayout(m_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto& messages = m_controller->messages();
    // A missing error and a blank one both count as none.
    const QString error = m_controller->errorText().value_or(QString()).trimmed();
    // The large spinner is only for a join with nothing to show. Refreshing a chat of three
    // messages keeps them on screen, and just the header spinner turns.
    if (joining && messages.empty()) {
        auto* spinner = new ui::BusyCircle(28);
        spinner->setObjectName(QStringLiteral("support_chat_joining"));
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
    } else if (!messages.empty()) {
        if (!error.isEmpty()) column->addWidget(errorBanner(error));
        for (const auto& message : messages) column->addWidget(bubble(message));
        // Takes up the spare height, so a short conversation stays at the top instead of spreading
        // out.
        column->addStretch(1);
    } else {
        column->addSpacing(80);
        column->addWidget(
            literal(QStringLiteral("✉"), QStringLiteral("color:#A1A1AA;font-size:44px;")), 0,
            Qt::AlignHCenter);
        QLabel* heading = literal(l.supportChatEmptyTitle(),
                                  QStringLiteral("color:white;font-size:18px;font-weight:700;"));
        heading->setAlignment(Qt::AlignHCenter);
        column->addWidget(heading);
        QLabel* text =
            literal(l.supportChatEmptyText(), QStringLiteral("color:#A1A1AA;font-size:14px;"));
        text->setAlignment(Qt::AlignHCenter);
        column->addWidget(text);
        // With no messages the error goes below the invitation text; above a conversation it comes
        // first.
        if (!error.isEmpty()) column->addWidget(errorBanner(error));
        column->addStretch(1);
    }
    // The stretch makes the list fill the holder's height, without which the stretches inside it
    // would have no space to share.
    holderColumn->insertWidget(0, m_list, 1);
}

}  // namespace zavro
