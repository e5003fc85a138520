#include "app/screens/account/payment_page.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

}  // namespace

QString paymentPageHostText(const QString& url, const AppLocalizations& l10n) {
    const QString host = QUrl(url.trimmed()).host();
    return host.isEmpty() ? l10n.paymentPageSecureWindow() : host;
}

PaymentPage::PaymentPage(QString paymentUrl, QWidget* parent)
    : RebuildingPage(parent),
      m_host(this),
      m_state(new PaymentWebViewScreenState(std::move(paymentUrl), makePaymentWebView(), m_host,
                                            this)) {
    setObjectName(QStringLiteral("payment_page"));
    setStyleSheet(QStringLiteral("#payment_page{background:#09090B;}"));
    connect(m_state, &PaymentWebViewScreenState::changed, this, &PaymentPage::render);
    render();
    runDetached(m_state->initWebView(), kErrorPrefix);
}

void PaymentPage::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(account_ui::label(l.paymentPageTitle(), 18, true));
    QLabel* host =
        account_ui::label(QStringLiteral("🔒 ") + paymentPageHostText(m_state->currentUrl(), l), 12,
                          false, QStringLiteral("#A1A1AA"));
    host->setObjectName(QStringLiteral("payment_page_host"));
    titles->addWidget(host);
    header->addLayout(titles, 1);
    auto* reload =
        account_ui::iconButton(QStringLiteral("⟳"), QStringLiteral("payment_reload"), 40);
    reload->setEnabled(m_state->ready());
    connect(reload, &QPushButton::clicked, this,
            [this] { runDetached(m_state->loadPaymentPage(), kErrorPrefix); });
    header->addWidget(reload);
    auto* close = account_ui::iconButton(QStringLiteral("✕"), QStringLiteral("payment_close"), 40);
    connect(close, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    header->addWidget(close);
    column->addLayout(header);

    if (m_state->ready()) return;
    if (!m_state->errorText()) {
        column->addWidget(account_ui::label(l.paymentPageOpening(), 14, false, "#D4D4D8"));
        return;
    }
    column->addWidget(account_ui::label(QStringLiteral("⚠ ") + l.paymentPageEmbeddedFailed(), 16,
                                        true, QStringLiteral("#FCA5A5")));
    QLabel* reason = account_ui::label(*m_state->errorText(), 14, false, "#D4D4D8");
    reason->setObjectName(QStringLiteral("payment_page_error"));
    column->addWidget(reason);
    auto* browser = account_ui::filledButton(l.paymentPageOpenInBrowser(),
                                             QStringLiteral("payment_open_browser"));
    connect(browser, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openInBrowser(), kErrorPrefix); });
    column->addWidget(browser);
}

}  // namespace zavro
