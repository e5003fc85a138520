#pragma once

// The checkout sheet without its widgets: one deposit of the billing controller (card, crypto,
// Telegram Stars) or the opener's payment from the balance, and the payment link that follows.

#include "app/account/subscription_plan.h"
#include "app/api/traffic_package_offer.h"
#include "app/core/ui/screen_host.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zavro {

class BillingController;

struct CheckoutSheetInputs {
    BillingController* billing = nullptr;
    // Run after the sheet reset itself; unset: the sheet closes its own route.
    std::function<void()> onClose;
    std::optional<SubscriptionPlan> plan;
    std::optional<TrafficPackageOffer> trafficPackage;
    bool telegramLinked = false;
    std::function<QCoro::Task<void>()> openAccountSecurity;
    std::function<QCoro::Task<bool>(SubscriptionPlan plan)> payPlanFromBalance;
    std::function<QCoro::Task<bool>()> payItemFromBalance;
    std::optional<QString> presetAmount;
    // Empty, or "extra_device_seat".
    QString purpose;
    bool cardAllowed = true;
};

// The route of a checkout sheet (a bottom sheet over the opener).
ui::RouteRequest checkoutSheetRoute();

// The package's name in the UI language: the English name for English, else its own name,
// else the other one, else its id.
QString trafficPackageLocalizedName(const TrafficPackageOffer& offer, const QString& localeName);

// Payment links from the backend are opened only as https with a host, or as Telegram app
// links (Stars invoices).
bool isOpenablePaymentLink(const QUrl& url);

enum class PaymentStep { method, form, loading, success, error };

class CheckoutSheetState : public QObject {
    Q_OBJECT
public:
    CheckoutSheetState(CheckoutSheetInputs inputs, ui::ScreenHost& host, QObject* parent = nullptr);

    QCoro::Task<void> submitDeposit();
    QCoro::Task<void> payFromBalance();
    // Opens the controller's payment link outside the application, once per link.
    QCoro::Task<void> openPaymentLinkOnce();
    // External: the Telegram app form first, then the link itself. Else the in-app page.
    QCoro::Task<void> openPaymentUrl(QString url, bool external);
    // The success step's link: opens it as the method asks; a link that nothing opened shows
    // the payment failure text.
    QCoro::Task<void> openPaymentLinkFromButton(QString url);
    QCoro::Task<bool> openExternalUrl(QUrl uri);
    // A deposit answered with a payment request (QR payload) and no link: the request is shown
    // as text; this puts it on the clipboard and says so.
    QCoro::Task<void> copyPaymentRequest();
    // The request of a deposit that has no link, trimmed; empty when there is a link or none.
    QString paymentRequestText() const;
    void startOver();
    // The method step's tiles, the form's way back and the error step's retry.
    void chooseMethod(const QString& chosen);
    void showMethods();
    void tryAgain();

    // A package, or a preset amount that is not blank.
    bool hasFixedAmount() const;
    bool canPayFromBalance() const;
    // An active payment method that names Telegram Stars.
    bool hasTelegramStarsMethod() const;
    // Resets the sheet, then runs the on-close callback.
    void close();

    // Fields the sheet edits and shows.
    QString amountText;
    QString method = QStringLiteral("card");
    QString selectedAsset;

    const QStringList& cryptoAssets() const { return m_cryptoAssets; }
    PaymentStep step() const { return m_step; }
    const QString& errorText() const { return m_errorText; }
    bool paymentCreated() const { return m_paymentCreated; }
    const std::optional<QString>& lastOpenedPaymentUrl() const { return m_lastOpenedPaymentUrl; }
    const CheckoutSheetInputs& inputs() const { return m_inputs; }
    // The page URL of the in-app payment page while it is open.
    const std::optional<QString>& paymentPageUrl() const { return m_paymentPageUrl; }

signals:
    void changed();

private:
    void onFlowStateChanged();
    void onCryptoAssetsChanged();
    // What the amount returns to on a reset.
    QString initialAmount() const;
    // What the amount starts at: the item's or the plan's price, normalised.
    QString startingAmount() const;

    CheckoutSheetInputs m_inputs;
    ui::ScreenHost& m_host;
    QStringList m_cryptoAssets;
    PaymentStep m_step = PaymentStep::method;
    QString m_errorText;
    bool m_paymentCreated = false;
    std::optional<QString> m_lastOpenedPaymentUrl;
    std::optional<QString> m_paymentPageUrl;
};

}  // namespace zavro
