/*
 * Drives the embedded web view for the payment page and records what the page needs to draw.
 * initWebView sets the view up, subscribes to its signals, checks the address and loads it, ending
 * in either m_ready or m_errorText. Later signals update the current address, history and loading
 * state, each followed by changed. Since the owner can vanish during an await, the coroutines that
 * touch members afterwards check a QPointer first.
 */
#include "app/screens/account/payment_web_view_screen_state.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/checkout_sheet_state.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace zavro {

namespace {

const QString kOpenLinkFailure = QStringLiteral("⚠️ Could not open payment link: ");

bool isHttpsPage(const QUrl& url) {
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") &&
           !url.host().isEmpty();
}

}  // namespace

// m_currentUrl copies m_paymentUrl, which is declared earlier and so already filled; the header
// can name the host before the view reports any address.
PaymentWebViewScreenState::PaymentWebViewScreenState(QString paymentUrl,
                                                     std::unique_ptr<PaymentWebView> view,
                                                     ui::ScreenHost& host, QObject* parent)
    : QObject(parent),
      m_paymentUrl(std::move(paymentUrl)),
      m_view(std::move(view)),
      m_host(host),
      m_currentUrl(m_paymentUrl) {}

// The message is searched as well as the flag, because a plain std::exception brings only its
// text. "refused payment page address" matches none of the marks and so gives the general failure
// text.
QString PaymentWebViewScreenState::failureTextFor(const QString& message, bool missingPlugin) {
    const AppLocalizations& l = AppLocalizations::current();
    if (missingPlugin || message.contains(QLatin1String("MissingPluginException")) ||
        message.contains(QLatin1String("No implementation found")) ||
        message.contains(QLatin1String("zavro_vpn/payment_web_view"))) {
        return l.paymentPageViewMissing();
    }
    return l.paymentPageFailed();
}

QCoro::Task<void> PaymentWebViewScreenState::initWebView() {
    QPointer<PaymentWebViewScreenState> self(this);
    try {
        co_await m_view->initialize();
        if (!self) co_return;
        // Connected after initialize but before loadUrl, so the first load's address and loading
        // signals are caught. A second run of initWebView would connect everything twice.
        connect(m_view.get(), &PaymentWebView::urlChanged, this, [this](const QUrl& url) {
            if (!m_host.mounted()) return;
            m_currentUrl = url.toString();
            emit changed();
        });
        connect(m_view.get(), &PaymentWebView::canGoBackChanged, this, [this](bool canGoBack) {
            if (!m_host.mounted()) return;
            m_canGoBack = canGoBack;
            emit changed();
        });
        // Links that leave the application go through its allow-listed opener.
        connect(m_view.get(), &PaymentWebView::externalLinkRequested, this, [this](const QUrl& url) {
            if (m_host.mounted()) runDetached(m_host.openLink(url), kOpenLinkFailure);
        });
        connect(m_view.get(), &PaymentWebView::loadingChanged, this,
                [this](PaymentWebViewLoading state) {
                    if (!m_host.mounted()) return;
                    m_loading = state;
                    emit changed();
                });
        m_view->setTransparentBackground();
        m_view->keepPopupsInView();
        // Only an https page of the provider is shown inside the application.
        const QUrl page(m_paymentUrl.trimmed());
        // Thrown on purpose inside the try block: the std::exception handler below turns it into
        // the error text, and m_ready stays false.
        if (!isHttpsPage(page)) throw std::invalid_argument("refused payment page address");
        co_await m_view->loadUrl(page);
        if (!self || !m_host.mounted()) co_return;
        m_ready = true;
    } catch (const PaymentWebViewFailure& failure) {
        if (!self || !m_host.mounted()) co_return;
        // This handler must stand before the std::exception one, which would also catch this type
        // and lose the missingPlugin flag.
        m_errorText = failureTextFor(failure.message.isEmpty() ? failure.code : failure.message,
                                     failure.missingPlugin);
    } catch (const std::exception& failure) {
        if (!self || !m_host.mounted()) co_return;
        m_errorText = failureTextFor(QString::fromUtf8(failure.what()));
    }
    emit changed();
}

QCoro::Task<void> PaymentWebViewScreenState::loadPaymentPage() {
    if (!m_ready) co_return;
    m_errorText.reset();
    emit changed();
    // Reloading starts from the address the user has reached, not from the first one, unless none
    // is known.
    const QUrl page(m_currentUrl.isEmpty() ? m_paymentUrl : m_currentUrl);
    QPointer<PaymentWebViewScreenState> self(this);
    bool loaded = false;
    try {
        if (!isHttpsPage(page)) throw std::invalid_argument("refused payment page address");
        co_await m_view->loadUrl(page);
        loaded = true;
    } catch (...) {
        loaded = false;
    }
    // The fallback runs outside the handler because C++ does not allow co_await inside a catch
    // block.
    if (!loaded && self) co_await m_view->reload();
}

void PaymentWebViewScreenState::goBack() {
    if (m_canGoBack) m_view->goBack();
}

// Opens the original payment address, not the one navigated to, and does nothing when
// isOpenablePaymentLink rejects it.
QCoro::Task<void> PaymentWebViewScreenState::openInBrowser() {
    const QUrl page(m_paymentUrl.trimmed());
    if (!isOpenablePaymentLink(page)) co_return;
    co_await m_host.openLink(page);
}

}  // namespace zavro
