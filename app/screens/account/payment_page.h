#pragma once

// The in-app payment page: the provider's page in the embedded web view when the build has
// one, else why it could not open and the way out to the browser.

#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/payment_web_view_screen_state.h"

namespace zavro {

// The address's host, else "Secure payment window".
QString paymentPageHostText(const QString& url, const AppLocalizations& l10n);

class PaymentPage : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    explicit PaymentPage(QString paymentUrl, QWidget* parent = nullptr);

    PaymentWebViewScreenState& state() { return *m_state; }

protected:
    void build(QVBoxLayout* column) override;

private:
    ui::QtScreenHost m_host;
    PaymentWebViewScreenState* m_state;
};

}  // namespace zavro
