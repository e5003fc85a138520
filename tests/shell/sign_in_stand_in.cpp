/*
 * Maps the session status to one of three stacked pages. The constructor shows the current status
 * and then starts a restore; later statusChanged signals go through the same showStatus. A home
 * built by makeHome lives only while the status is signed in, and its guarded pointer tells
 * showStatus whether a new one is needed. The sign-in title is filled on show and on a language
 * change, so it is empty before either has happened.
 */
#include "tests/shell/sign_in_stand_in.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"

#include <QEvent>
#include <QLabel>
#include <QStackedLayout>

namespace zavro::testing {

SignInStandIn::SignInStandIn(shell::SessionStatusPort* session, std::function<QWidget*()> makeHome,
                             QWidget* parent)
    : QWidget(parent),
      m_makeHome(std::move(makeHome)),
      m_stack(new QStackedLayout(this)),
      m_loading(new QWidget),
      m_signIn(new QLabel),
      m_home(new QWidget) {
    setObjectName(QStringLiteral("sign_in_screen"));
    m_signIn->setObjectName(QStringLiteral("sign_in_stand_in"));
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_signIn);
    m_stack->addWidget(m_home);
    // Connected before the restore starts, so a status that the restore reports straight away is
    // not missed.
    connect(session, &shell::SessionStatusPort::statusChanged, this,
            [this](AuthGateStatus status) { showStatus(status); });
    showStatus(session->status());
    runDetached(session->restore(), QStringLiteral("🚨 Platform Error: "));
}

QString SignInStandIn::currentPageName() const {
    QWidget* current = m_stack->currentWidget();
    // Either the built home or the plain page counts as home, since showStatus picks between them
    // by whether makeHome gave a widget.
    if (current == m_home || (m_homeWidget && current == m_homeWidget))
        return QStringLiteral("home");
    if (current == m_signIn) return QStringLiteral("signIn");
    return QStringLiteral("loading");
}

QString SignInStandIn::signInTitle() const { return m_signIn->text(); }

void SignInStandIn::showStatus(AuthGateStatus status) {
    const bool signedIn =
        status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
    if (!signedIn && m_homeWidget) {
        // Leaving the signed-in state ends the home and all its state.
        m_stack->removeWidget(m_homeWidget);
        // Deleting clears the QPointer, so the next signed-in status builds a fresh home. A change
        // from authorized to noSubscription skips this branch and keeps the same widget.
        delete m_homeWidget;
    }
    if (status == AuthGateStatus::unauthenticated) {
        m_stack->setCurrentWidget(m_signIn);
    } else if (signedIn) {
        if (m_makeHome && !m_homeWidget) {
            m_homeWidget = m_makeHome();
            m_stack->addWidget(m_homeWidget);
        }
        m_stack->setCurrentWidget(m_homeWidget ? m_homeWidget.data() : m_home);
    } else {
        // Reached by every status other than unauthenticated, authorized and noSubscription.
        m_stack->setCurrentWidget(m_loading);
    }
}

void SignInStandIn::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void SignInStandIn::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

void SignInStandIn::retranslate() {
    // The shell's language as the stand-in sees it.
    const bool russian = AppLocalizations::of(this).localeName() == QLatin1String("ru");
    m_signIn->setText(russian ? QStringLiteral("Вход") : QStringLiteral("Sign in"));
}

}  // namespace zavro::testing
