#pragma once

// The in-app payment page without its widgets: the embedded web view showing the provider's
// page, its failure text, a retry and the way out to the browser.

#include "app/core/ui/screen_host.h"
#include "app/screens/account/payment_web_view.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zavro {

class PaymentWebViewScreenState : public QObject {
    Q_OBJECT
public:
    PaymentWebViewScreenState(QString paymentUrl, std::unique_ptr<PaymentWebView> view,
                              ui::ScreenHost& host, QObject* parent = nullptr);

    // The failure text for a web view failure's message.
    static QString failureTextFor(const QString& message, bool missingPlugin = false);

    QCoro::Task<void> initWebView();
    QCoro::Task<void> loadPaymentPage();
    QCoro::Task<void> openInBrowser();
    // The header's back: one step back in the page's history, while it can go back.
    void goBack();

    bool ready() const { return m_ready; }
    PaymentWebViewLoading loading() const { return m_loading; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const QString& currentUrl() const { return m_currentUrl; }
    bool canGoBack() const { return m_canGoBack; }
    PaymentWebView& view() { return *m_view; }

signals:
    void changed();

private:
    QString m_paymentUrl;
    std::unique_ptr<PaymentWebView> m_view;
    ui::ScreenHost& m_host;
    bool m_ready = false;
    bool m_canGoBack = false;
    PaymentWebViewLoading m_loading = PaymentWebViewLoading::idle;
    std::optional<QString> m_errorText;
    QString m_currentUrl;
};

}  // namespace zavro
