#include "app/screens/account/payment_web_view.h"

namespace zavro {

QCoro::Task<void> MissingPaymentWebView::initialize() {
    throw PaymentWebViewFailure(QStringLiteral("MissingPluginException"),
                                QStringLiteral("No implementation found for the payment web view"),
                                true);
    co_return;
}

QCoro::Task<void> MissingPaymentWebView::loadUrl(QUrl) {
    throw PaymentWebViewFailure(QStringLiteral("MissingPluginException"),
                                QStringLiteral("No implementation found for the payment web view"),
                                true);
    co_return;
}

QCoro::Task<void> MissingPaymentWebView::reload() { co_return; }

std::unique_ptr<PaymentWebView> makePaymentWebView() {
    return std::make_unique<MissingPaymentWebView>();
}

}  // namespace zavro
