#pragma once

// The profile screen without its widgets: the refresh every account action of the profile runs
// afterwards, the plans sheet, the account security sheet, the channel reward, promo codes and
// the referral copies, and the money actions (checkout, balance purchases, auto-renewal, traffic
// auto top-up, history).

#include "app/account/account_security_controller.h"
#include "app/core/async_kit.h"
#include "app/core/ui/screen_host.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/checkout_sheet_state.h"
#include "app/screens/account/plans_sheet_context.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zavro {

class BillingController;
class SessionController;

struct ProfileScreenOptions {
    // Open the top-up checkout, or else the account security sheet, after the first load.
    bool openTopUp = false;
    bool openAccountSecurity = false;
};

struct ProfileScreenTimings {
    // A chosen plan waits for its sheet to close before the checkout opens.
    Millis choosePlanDelay{160};
};

class ProfileScreenState : public QObject {
    Q_OBJECT
public:
    ProfileScreenState(SessionController& session, BillingController& billing, ui::ScreenHost& host,
                       AccountFeatureGate gate, ProfileScreenOptions options = {},
                       ProfileScreenTimings timings = {}, TimerFactory& timers = systemTimers(),
                       QObject* parent = nullptr);

    // allPlans then offeredPlans, priced, each id once (the first wins).
    QList<SubscriptionPlan> offeredPlans() const;

    QCoro::Task<void> refresh(bool force = true);
    // The page's refresh control: a forced refresh, shown as running until it ends; a second
    // pull meanwhile is ignored.
    QCoro::Task<void> pullToRefresh();
    bool refreshing() const { return m_refreshing; }
    QCoro::Task<void> initialRefresh();
    QCoro::Task<bool> ensureFeatureAllowed(QString featureKey);

    // Sheets.
    QCoro::Task<void> openAccountSecurity();
    QCoro::Task<void> showPlansSheet();
    // The plans sheet's first build; starts the reloads once.
    void startSheetReloads(std::shared_ptr<PlansSheetContext> sheet);
    QCoro::Task<void> reloadSheetPlans(std::shared_ptr<PlansSheetContext> sheet);
    QCoro::Task<void> reloadSheetReward(std::shared_ptr<PlansSheetContext> sheet);
    QCoro::Task<void> choosePlanFromProfileSheet(SubscriptionPlan plan);
    QCoro::Task<void> linkTelegramFromProfileSheet();

    // Reward, promo and referral.
    QCoro::Task<bool> claimChannelReward();
    QCoro::Task<void> applyPromoCode();
    QCoro::Task<void> copyReferralLink(QString link);
    QCoro::Task<void> copyPromoCode(QString code);

    // Money.
    QCoro::Task<void> openCheckout(std::optional<SubscriptionPlan> plan);
    void preloadBilling(bool withMethods);
    QCoro::Task<bool> purchasePlanWithBalance(SubscriptionPlan plan);
    QCoro::Task<void> openTrafficPackageCheckout(TrafficPackageOffer offer);
    QCoro::Task<bool> purchaseTrafficPackageWithBalance(TrafficPackageOffer offer);
    QCoro::Task<void> setAutoRenew(bool enabled);
    QCoro::Task<void> setTrafficAutoTopUp(bool enabled);
    QCoro::Task<void> openBalanceHistory();

    // The promo field, written by the screen as the user types.
    QString promoInput;

    AccountSecurityController& security() { return *m_security; }
    const QList<SubscriptionPlan>& plans() const { return m_plans; }
    bool promoBusy() const { return m_promoBusy; }
    const QString& promoMessage() const { return m_promoMessage; }
    bool promoIsError() const { return m_promoIsError; }
    bool autoRenewBusy() const { return m_autoRenewBusy; }
    bool trafficAutoTopUpBusy() const { return m_trafficAutoTopUpBusy; }
    bool telegramLinked() const;
    // While open: the checkout sheet's inputs and the plans sheet.
    const std::optional<CheckoutSheetInputs>& checkout() const { return m_checkout; }
    const std::shared_ptr<PlansSheetContext>& plansSheet() const { return m_plansSheet; }

signals:
    void changed();

private:
    bool shown() const;
    void showPlans(QList<SubscriptionPlan> plans);
    QCoro::Task<void> openCheckoutSheet(CheckoutSheetInputs inputs);
    // Puts the trimmed text on the clipboard and says so; nothing for a blank one.
    QCoro::Task<void> copyText(QString text, QString copiedText);
    // Runs a switch under its busy flag with the three texts of its outcome.
    QCoro::Task<void> runSwitch(bool ProfileScreenState::*busy, bool enabled,
                                std::function<QCoro::Task<void>()> change, QString onText,
                                QString offText, QString failedText);

    SessionController& m_session;
    BillingController& m_billing;
    ui::ScreenHost& m_host;
    AccountFeatureGate m_gate;
    ProfileScreenOptions m_options;
    ProfileScreenTimings m_timings;
    TimerFactory& m_timers;
    std::unique_ptr<AccountSecurityController> m_security;
    QList<SubscriptionPlan> m_plans;
    bool m_followUpDone = false;
    bool m_refreshing = false;
    bool m_promoBusy = false;
    QString m_promoMessage;
    bool m_promoIsError = false;
    bool m_autoRenewBusy = false;
    bool m_trafficAutoTopUpBusy = false;
    std::optional<CheckoutSheetInputs> m_checkout;
    std::shared_ptr<PlansSheetContext> m_plansSheet;
};

}  // namespace zavro
