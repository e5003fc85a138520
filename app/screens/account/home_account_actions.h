#pragma once

// The home screen's account and billing actions: its plans sheet, the channel reward and the
// Telegram prompt, a plan's checkout and its payment from the balance. The home screen's state
// runs them over the small host below; the home shell's start refreshes billing.

#include "app/account/account_security_controller.h"
#include "app/core/async_kit.h"
#include "app/screens/account/checkout_sheet_state.h"
#include "app/screens/account/plans_screen_state.h"
#include "app/screens/account/plans_sheet_context.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace zavro {

class BillingController;
class SessionController;

// What the actions need of the home screen.
class HomeAccountHost {
public:
    virtual ~HomeAccountHost() = default;
    virtual bool mounted() const = 0;
    virtual void hapticTap() = 0;
    virtual void showSnackBar(const QString& text, Millis duration) = 0;
    // The version policy's gate; the home shows a refusal itself.
    virtual QCoro::Task<bool> ensureFeatureAllowed(QString featureKey, QString fallbackText,
                                                   bool showMessage) = 0;
    // These open over the home and answer when closed.
    virtual QCoro::Task<void> openPlansSheet(std::shared_ptr<PlansSheetContext> sheet) = 0;
    virtual QCoro::Task<void> openCheckoutSheet(CheckoutSheetInputs inputs) = 0;
    virtual QCoro::Task<void> openProfile(bool openTopUp, bool openAccountSecurity) = 0;
    // Closes the sheet on top of the home.
    virtual void closeTopSheet() = 0;
    virtual void clearPlansSheetFlag() = 0;
};

class HomeAccountActions : public QObject {
    Q_OBJECT
public:
    HomeAccountActions(SessionController& session, BillingController& billing,
                       HomeAccountHost& host, QObject* parent = nullptr);

    AccountSecurityController& security() { return *m_security; }

    // offeredPlans when there are any, else allPlans.
    QList<SubscriptionPlan> plansForSheet() const;
    // Resyncs the security state first.
    bool isTelegramLinked();

    QCoro::Task<void> showPlansSheet();
    // The sheet's widget inputs: close, the reward, the Telegram prompt and the plan's checkout.
    PlansSheetContent plansSheetContent(std::shared_ptr<PlansSheetContext> sheet);
    void startSheetReloads(std::shared_ptr<PlansSheetContext> sheet);
    QCoro::Task<void> reloadSheetPlans(std::shared_ptr<PlansSheetContext> sheet);
    QCoro::Task<void> reloadSheetReward(std::shared_ptr<PlansSheetContext> sheet);

    QCoro::Task<bool> claimChannelReward();
    void showTelegramFirst();
    QCoro::Task<void> promptTelegramLink();

    QCoro::Task<void> openPlanCheckout(SubscriptionPlan plan);
    void preloadBilling();
    QCoro::Task<void> refreshAfterCheckout();
    QCoro::Task<bool> purchasePlanWithBalance(SubscriptionPlan plan);

private:
    SessionController& m_session;
    BillingController& m_billing;
    HomeAccountHost& m_host;
    std::unique_ptr<AccountSecurityController> m_security;
};

// The home shell's start: billing and plans, every failure ignored.
QCoro::Task<void> refreshHomeBilling(BillingController& billing, SessionController& session);

}  // namespace zavro
