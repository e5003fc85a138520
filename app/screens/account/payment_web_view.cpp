/*
 * Decides where addresses may go and which web view a payment page gets. A factory registered at
 * start is kept in one process-wide slot; makePaymentWebView asks it for a view and falls back to
 * MissingPaymentWebView, whose start fails so that the page can show an error.
 */
#include "app/screens/account/payment_web_view.h"

namespace zavro {

namespace {

PaymentWebViewFactory& registeredFactory() {
    static PaymentWebViewFactory factory;
    return factory;
}

}  // namespace

QCoro::Task<void> MissingPaymentWebView::initialize() {
    throw PaymentWebViewFailure(QStringLiteral("MissingPluginException"),
                                QStringLiteral("No implementation found for the payment web view"),
                                true);
    // Never reached, but its presence makes the function a coroutine, so the failure surfaces
    // where the caller awaits the task.
    co_return;
}

QCoro::Task<void> MissingPaymentWebView::loadUrl(QUrl) {
    throw PaymentWebViewFailure(QStringLiteral("MissingPluginException"),
                                QStringLiteral("No implementation found for the payment web view"),
                                true);
    co_return;
}

QCoro::Task<void> MissingPaymentWebView::reload() { co_return; }

// The scheme decides first, then the frame: about:blank is shown inside a frame but refused as the
// main page, and plain http is refused in both.
PaymentNavigation paymentNavigationFor(const QUrl& url, bool mainFrame) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") && !url.host().isEmpty()) return PaymentNavigation::inView;
    if (scheme == QLatin1String("tg")) return PaymentNavigation::external;
    // A provider's frames (3-D Secure and the like) may start from an empty document.
    if (!mainFrame && scheme == QLatin1String("about") &&
        (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
        return PaymentNavigation::inView;
    return PaymentNavigation::refused;
}

void setPaymentWebViewFactory(PaymentWebViewFactory factory) {
    registeredFactory() = std::move(factory);
}

// An unset factory and one that returns null both end in the missing view, so callers always get
// an object.
std::unique_ptr<PaymentWebView> makePaymentWebView() {
    if (const PaymentWebViewFactory& factory = registeredFactory()) {
        if (std::unique_ptr<PaymentWebView> view = factory()) return view;
    }
    return std::make_unique<MissingPaymentWebView>();
}

}  // namespace zavro
