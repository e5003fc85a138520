/*
 * Builds the payment page's widgets once and then keeps them in step with a
 * PaymentWebViewScreenState. The constructor wires the buttons to the state's methods, connects
 * its changed signal to render, draws a first time and only then starts the web view. After that,
 * web view events and reloads alter the state, the state emits changed, and render reads it
 * afresh. The widgets keep no payment status of their own: ready, loading and errorText decide
 * whether the web view, the progress line, the status panel or the browser button shows.
 */
#include "app/screens/account/payment_page.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/line_limited_label.h"
#include "app/screens/account/account_widget_kit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// A round header button, dimmed and inert while disabled.
QPushButton* headerButton(const QString& symbol, const QString& objectName) {
    auto* button = new QPushButton(symbol);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 40);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background:#18181B;color:#F4F4F5;border:1px solid #3F3F46;"
        "border-radius:20px;font-size:16px;padding:0;}"
        "QPushButton:hover{border-color:#71717A;}"
        "QPushButton:disabled{color:#52525B;border-color:#27272A;background:#111113;}"));
    return button;
}

}  // namespace

// Text that parses to no host, such as about:blank, gives the localized fallback wording instead
// of a blank header line. Trimming comes first so that spaces around a pasted address do not spoil
// the parse.
QString paymentPageHostText(const QString& url, const AppLocalizations& l10n) {
    const QString host = QUrl(url.trimmed()).host();
    return host.isEmpty() ? l10n.paymentPageSecureWindow() : host;
}

// m_host is declared before m_state and is therefore built first, which matters because the state
// is handed a reference to it. A null view is replaced here, since the state dereferences its view
// without a check.
PaymentPage::PaymentPage(QString paymentUrl, std::unique_ptr<PaymentWebView> view,
                         QWidget* parent)
    : QWidget(parent),
      m_host(this),
      m_state(new PaymentWebViewScreenState(std::move(paymentUrl),
                                            view ? std::move(view) : makePaymentWebView(), m_host,
                                            this)) {
    setObjectName(QStringLiteral("payment_page"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#payment_page{background:#09090B;}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // Texts that depend on the language or the reading direction start out empty; render fills
    // them in, so a language change needs no new widgets.
    m_back = headerButton(QString(), QStringLiteral("payment_back"));
    connect(m_back, &QPushButton::clicked, this, [this] { m_state->goBack(); });
    header->addWidget(m_back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = account_ui::label(QString(), 18, true);
    titles->addWidget(m_title);
    m_hostLine = new ui::LineLimitedLabel(QString(), 1);
    m_hostLine->setObjectName(QStringLiteral("payment_page_host"));
    m_hostLine->setStyleSheet(QStringLiteral("color:#A1A1AA;font-size:12px;"));
    titles->addWidget(m_hostLine);
    header->addLayout(titles, 1);
    m_reload = headerButton(QStringLiteral("⟳"), QStringLiteral("payment_reload"));
    connect(m_reload, &QPushButton::clicked, this,
            [this] { runDetached(m_state->loadPaymentPage(), kErrorPrefix); });
    header->addWidget(m_reload);
    m_close = headerButton(QStringLiteral("✕"), QStringLiteral("payment_close"));
    connect(m_close, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    header->addWidget(m_close);
    column->addLayout(header);

    m_body = new QFrame;
    m_body->setObjectName(QStringLiteral("payment_page_body"));
    m_body->setAttribute(Qt::WA_StyledBackground);
    m_body->setStyleSheet(QStringLiteral(
        "#payment_page_body{background:#111113;border:1px solid #27272A;border-radius:18px;}"));
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(2, 2, 2, 2);
    m_bodyColumn->setSpacing(0);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("payment_page_progress"));
    // An equal minimum and maximum put the bar into Qt's busy mode: the state knows that a page is
    // loading, not how far it has got.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->setStyleSheet(QStringLiteral(
        "QProgressBar{background:transparent;border:none;}"
        "QProgressBar::chunk{background:#DC2626;}"));
    // The progress line enters the column first, so it stays above the web view and the status
    // panel, which render appends later.
    m_bodyColumn->addWidget(m_progress);
    column->addWidget(m_body, 1);

    m_browser = account_ui::filledButton(QString(), QStringLiteral("payment_open_browser"));
    connect(m_browser, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openInBrowser(), kErrorPrefix); });
    column->addWidget(m_browser);

    // The order counts here: initWebView may fail or emit changed before it first suspends, so the
    // signal must be connected and the widgets drawn before it starts.
    connect(m_state, &PaymentWebViewScreenState::changed, this, &PaymentPage::render);
    render();
    runDetached(m_state->initWebView(), kErrorPrefix);
}

// Both events change what render writes: the language changes the texts, the direction flips the
// back arrow.
void PaymentPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        render();
    QWidget::changeEvent(event);
}

void PaymentPage::render() {
    const AppLocalizations& l = account_ui::l10nOf(this);
    // Back points to where the reading starts.
    m_back->setText(isRightToLeft() ? QStringLiteral("→") : QStringLiteral("←"));
    m_back->setEnabled(m_state->canGoBack());
    m_title->setText(l.paymentPageTitle());
    m_hostLine->setText(QStringLiteral("• ") + paymentPageHostText(m_state->currentUrl(), l));
    // Until the first load has succeeded loadPaymentPage returns at once, so the button is
    // disabled for as long as a click would do nothing.
    m_reload->setEnabled(m_state->ready());
    m_browser->setText(l.paymentPageOpenInBrowser());
    // Only a failed start sets an error text, so this button stays hidden while the page opens and
    // once it is ready.
    m_browser->setVisible(m_state->errorText().has_value());

    // The view may have no widget on the first render, so each render asks again until one
    // appears. The guard then keeps it from being added twice, and the QPointer turns null if the
    // widget is deleted elsewhere.
    if (!m_web) {
        if (QWidget* web = m_state->view().widget()) {
            m_web = web;
            m_bodyColumn->addWidget(web, 1);
        }
    }
    const bool ready = m_state->ready();
    if (m_web) m_web->setVisible(ready);
    // Before ready the status panel's busy circle already shows the wait, so the thin line is kept
    // for loads that happen afterwards.
    m_progress->setVisible(ready && m_state->loading() == PaymentWebViewLoading::loading);
    renderStatus();
}

// Rebuilds the panel on each render instead of updating it. Deleting the old widget also takes it
// out of the layout, and the pointer is cleared because the early return for a ready page would
// otherwise leave it dangling for the next delete.
void PaymentPage::renderStatus() {
    delete m_status;
    m_status = nullptr;
    if (m_state->ready()) return;
    const AppLocalizations& l = account_ui::l10nOf(this);
    m_status = new QWidget;
    m_status->setObjectName(QStringLiteral("payment_page_status"));
    auto* column = new QVBoxLayout(m_status);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    if (!m_state->errorText()) {
        column->addWidget(new ui::BusyCircle(36), 0, Qt::AlignHCenter);
        QLabel* opening = account_ui::label(l.paymentPageOpening(), 14, false, "#D4D4D8");
        opening->setAlignment(Qt::AlignCenter);
        column->addWidget(opening);
    } else {
        QLabel* mark = account_ui::label(QStringLiteral("⚠"), 34, false, QStringLiteral("#F87171"));
        mark->setAlignment(Qt::AlignCenter);
        column->addWidget(mark);
        QLabel* title = account_ui::label(l.paymentPageEmbeddedFailed(), 16, true);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel* reason = account_ui::label(*m_state->errorText(), 14, false, "#D4D4D8");
        reason->setObjectName(QStringLiteral("payment_page_error"));
        reason->setAlignment(Qt::AlignCenter);
        column->addWidget(reason);
    }
    column->addStretch(1);
    m_bodyColumn->addWidget(m_status, 1);
}

}  // namespace zavro
