/*
 * Provides simple pages with a title and a body, and a sign-in screen that switches between
 * loading, sign-in and home as the session status changes. The constructors leave the texts empty;
 * they are filled when a page is shown and again on a language change. The real home widget is
 * made on the first signed-in status and deleted when that state ends, with a plain page taking
 * its place if no maker was given.
 */
#include "app/shell/placeholder_pages.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"

namespace zavro::shell {

PlaceholderPage::PlaceholderPage(QString objectName, QWidget* parent)
    : QWidget(parent), m_title(ui::plainLabel({}, this)), m_body(ui::plainLabel({}, this)) {
    setObjectName(objectName);
    setAutoFillBackground(true);
    m_title->setObjectName(QStringLiteral("placeholder_title"));
    m_body->setObjectName(QStringLiteral("placeholder_body"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignHCenter);
    m_body->setAlignment(Qt::AlignHCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    // The spare height is split 2 to 3 between this stretch and the last one, so the text sits a
    // little above the middle: of 100 spare pixels, 40 go above and 60 below.
    layout->addStretch(2);
    layout->addWidget(m_title);
    layout->addSpacing(16);
    layout->addWidget(m_body);
    layout->addStretch(3);
}

void PlaceholderPage::setTexts(const QString& title, const QString& body) {
    m_title->setText(title);
    m_body->setText(body);
}

QString PlaceholderPage::title() const { return m_title->text(); }
QString PlaceholderPage::body() const { return m_body->text(); }

void PlaceholderPage::addBackButton() {
    m_back = new QPushButton(this);
    m_back->setObjectName(QStringLiteral("placeholder_back"));
    // The constructor adds five items, so index 4 is the closing stretch and the button lands
    // between it and the body. Changing the items there means changing this index.
    static_cast<QVBoxLayout*>(layout())->insertWidget(4, m_back, 0, Qt::AlignHCenter);
    connect(m_back, &QPushButton::clicked, this, [this] {
        // The navigator is looked up at the click, so the page need not be inside one when it is
        // built; without one the click does nothing.
        if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this);
    });
}

void PlaceholderPage::addSection(QWidget* section) {
    section->setMaximumWidth(560);
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Inserting before the last item keeps the closing stretch at the end. With five items the gap
    // goes to index 4, the section to index 5, and the stretch moves to 6; further sections follow
    // in call order.
    column->insertSpacing(column->count() - 1, 24);
    column->insertWidget(column->count() - 1, section, 0, Qt::AlignHCenter);
}

void PlaceholderPage::retranslateAll() {
    retranslate();
    // The back button belongs to this class, so its text is set here and subclasses supply only
    // the title and body.
    if (m_back) m_back->setText(AppLocalizations::of(this).shellBack());
}

void PlaceholderPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateAll();
    QWidget::changeEvent(event);
}

void PlaceholderPage::showEvent(QShowEvent* event) {
    // The first texts are set here because a virtual call from the base constructor would not
    // reach a subclass's retranslate().
    retranslateAll();
    QWidget::showEvent(event);
}

SettingsPlaceholderPage::SettingsPlaceholderPage(QWidget* parent)
    : PlaceholderPage(QStringLiteral("settings_placeholder"), parent) {
    addBackButton();
}

void SettingsPlaceholderPage::retranslate() {
    const auto& l10n = AppLocalizations::of(this);
    setTexts(l10n.shellSettingsPlaceholderTitle(), l10n.shellSettingsPlaceholderBody());
}

namespace {

class HomePlaceholderPage : public PlaceholderPage {
public:
    HomePlaceholderPage() : PlaceholderPage(QStringLiteral("home_placeholder")) {}

protected:
    void retranslate() override {
        const auto& l10n = AppLocalizations::of(this);
        setTexts(l10n.shellHomePlaceholderTitle(), l10n.shellHomePlaceholderBody());
    }
};

}  // namespace

// The page has no parent yet, so the caller must give it one or delete it.
PlaceholderPage* makeHomePlaceholder() { return new HomePlaceholderPage; }

SignInPlaceholder::SignInPlaceholder(SessionStatusPort* session, std::function<QWidget*()> makeHome,
                                     QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_makeHome(std::move(makeHome)),
      m_stack(new QStackedLayout(this)),
      m_loading(new PlaceholderPage(QStringLiteral("sign_in_loading"))),
      m_signIn(new PlaceholderPage(QStringLiteral("sign_in_placeholder"))),
      m_home(new PlaceholderPage(QStringLiteral("home_placeholder"))) {
    setObjectName(QStringLiteral("sign_in_screen"));
    // The pages were created without a parent; adding them to the stack makes them children of
    // this widget, which then deletes them.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_signIn);
    m_stack->addWidget(m_home);
    // Connected before restore() starts, so a change it causes is not missed. The current status
    // is shown in between, because the signal does not report a status that was already set.
    connect(session, &SessionStatusPort::statusChanged, this,
            [this](AuthGateStatus status) { showStatus(status); });
    showStatus(session->status());
    runDetached(session->restore(), QStringLiteral("🚨 Platform Error: "));
}

QString SignInPlaceholder::currentPageName() const {
    // Both the plain home page and the widget from m_makeHome report as home.
    if (m_stack->currentWidget() == m_home ||
        (m_homeWidget && m_stack->currentWidget() == m_homeWidget))
        return QStringLiteral("home");
    if (m_stack->currentWidget() == m_signIn) return QStringLiteral("signIn");
    return QStringLiteral("loading");
}

void SignInPlaceholder::showStatus(AuthGateStatus status) {
    // Having no subscription still counts as signed in, so moving between it and authorized keeps
    // the same home widget. Going from authorized to checkingSubscription does not: the home is
    // deleted and the loading page appears.
    const bool signedIn =
        status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
    if (!signedIn && m_homeWidget) {
        // Leaving the signed-in state ends the home and all its state.
        m_stack->removeWidget(m_homeWidget);
        // m_homeWidget must read as null after this, or the next sign-in would not build a new
        // home.
        delete m_homeWidget;
    }
    switch (status) {
        case AuthGateStatus::loading:
        case AuthGateStatus::checkingSubscription:
            m_stack->setCurrentWidget(m_loading);
            break;
        case AuthGateStatus::unauthenticated:
            m_stack->setCurrentWidget(m_signIn);
            break;
        case AuthGateStatus::authorized:
        case AuthGateStatus::noSubscription:
            // The maker runs once per signed-in period; a repeated status finds the widget and
            // only brings it to the front.
            if (m_makeHome && !m_homeWidget) {
                m_homeWidget = m_makeHome();
                m_stack->addWidget(m_homeWidget);
            }
            // Without a made widget the plain page is shown; the cast gives both branches the same
            // pointer type.
            m_stack->setCurrentWidget(m_homeWidget ? m_homeWidget.data()
                                                   : static_cast<QWidget*>(m_home));
            break;
    }
}

void SignInPlaceholder::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void SignInPlaceholder::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

void SignInPlaceholder::retranslate() {
    const auto& l10n = AppLocalizations::of(this);
    // Hidden pages get their texts too, so a status change needs no new translation. The widget
    // from m_makeHome is not touched here and has to update its own texts.
    m_loading->setTexts(l10n.appTitle(), l10n.shellLoadingSession());
    m_signIn->setTexts(l10n.shellSignInPlaceholderTitle(), l10n.shellSignInPlaceholderBody());
    m_home->setTexts(l10n.shellHomePlaceholderTitle(), l10n.shellHomePlaceholderBody());
}

}  // namespace zavro::shell
