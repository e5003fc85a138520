/*
 * Drives the home's plans sheet, channel reward, Telegram prompt and plan checkout through a host
 * interface. The plans sheet and its reloads share one context held by shared_ptr, so a late
 * reload can write to it or find it closed. Coroutines here check a QPointer and the host's
 * mounted() after a wait before they touch the screen. The security controller copies its state
 * from the session and is synced again after steps that may change the account's links. Checkout
 * passes a version gate, opens the sheet and then refreshes billing, reward and subscription.
 */
#include "app/screens/account/home_account_actions.h"

#include "app/account/billing_controller.h"
#include "app/account/channel_reward.h"
#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/balance_payments.h"
#include "app/screens/account/plans_sheet_content.h"

#include <QPointer>

#include <utility>

namespace zavro {

// Session, billing and host are held by reference and must outlive this object; the security
// controller is owned here.
HomeAccountActions::HomeAccountActions(SessionController& session, BillingController& billing,
                                       HomeAccountHost& host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_billing(billing),
      m_host(host),
      m_security(std::make_unique<AccountSecurityController>(session)) {}

QList<SubscriptionPlan> HomeAccountActions::plansForSheet() const {
    return m_session.offeredPlans().isEmpty() ? m_session.allPlans() : m_session.offeredPlans();
}

bool HomeAccountActions::isTelegramLinked() {
    m_security->syncFromSession(m_session);
    // Either source is enough: a linked account in the security state, or a session that signed in
    // by Telegram.
    return m_security->state().telegramLinked ||
           m_session.authMethod() == QStringLiteral("telegram");
}

// ---- plans sheet ----

QCoro::Task<void> HomeAccountActions::showPlansSheet() {
    if (!m_host.mounted()) co_return;
    QPointer<HomeAccountActions> self(this);
    m_security->syncFromSession(m_session);
    auto sheet = std::make_shared<PlansSheetContext>();
    sheet->plans = pricedPlans(plansForSheet());
    // Plans already known to the session are shown at once; the loading state is for an empty list
    // and lasts until reloadSheetPlans clears it.
    sheet->loadingPlans = sheet->plans.isEmpty();
    sheet->rewardClaimed = m_session.channelRewardClaimed();
    sheet->telegramLinked = isTelegramLinked();
    auto open = m_host.openPlansSheet(sheet);
    co_await std::move(open);
    // Done before the self test, because the context is shared and outlives this object. Reloads
    // still running see it and drop their results.
    sheet->open = false;
    if (!self || !m_host.mounted()) co_return;
    m_host.clearPlansSheetFlag();
    m_security->syncFromSession(m_session);
}

PlansSheetContent HomeAccountActions::plansSheetContent(std::shared_ptr<PlansSheetContext> sheet) {
    return plansSheetContentFor(std::move(sheet), this, &HomeAccountActions::claimChannelReward,
                                &HomeAccountActions::promptTelegramLink,
                                &HomeAccountActions::openPlanCheckout);
}

void HomeAccountActions::startSheetReloads(std::shared_ptr<PlansSheetContext> sheet) {
    // One reload per sheet: the first call sets the flag, and repeated calls for the same context
    // return here.
    if (sheet->reloadStarted) return;
    sheet->reloadStarted = true;
    runDetached(reloadSheetPlans(sheet));
    // Both reloads run detached and report through the context, so the sheet does not wait for
    // them.
    if (!m_session.isSignedOut()) runDetached(reloadSheetReward(sheet));
}

QCoro::Task<void> HomeAccountActions::reloadSheetPlans(std::shared_ptr<PlansSheetContext> sheet) {
    QPointer<HomeAccountActions> self(this);
    const QList<SubscriptionPlan> list = pricedPlans(co_await m_session.loadPlans());
    if (!self || !m_host.mounted() || !sheet->open) co_return;
    sheet->plans = list;
    // Cleared even when the list came back empty, so the sheet does not stay in its loading state.
    sheet->loadingPlans = false;
    if (sheet->changed) sheet->changed();
}

QCoro::Task<void> HomeAccountActions::reloadSheetReward(std::shared_ptr<PlansSheetContext> sheet) {
    QPointer<HomeAccountActions> self(this);
    co_await m_session.loadChannelRewardStatus();
    if (!self || !m_host.mounted() || !sheet->open) co_return;
    // The awaited call's result is not used; the session holds the new status, which is read from
    // there.
    sheet->rewardClaimed = m_session.channelRewardClaimed();
    if (sheet->changed) sheet->changed();
}

// ---- reward and Telegram ----

void HomeAccountActions::showTelegramFirst() {
    if (!m_host.mounted()) return;
    m_host.hapticTap();
    m_host.showSnackBar(AppLocalizations::current().rewardTelegramRequired(),
                        ui::SnackDurations::homeResult);
}

QCoro::Task<bool> HomeAccountActions::claimChannelReward() {
    // Without a linked Telegram the claim is not sent; the user sees the prompt's snack instead.
    if (!isTelegramLinked()) {
        showTelegramFirst();
        co_return false;
    }
    QPointer<HomeAccountActions> self(this);
    try {
        const auto answer = co_await m_session.claimChannelReward();
        if (!self || !m_host.mounted()) co_return false;
        if (answer.success()) {
            // Synced before the result is shown, so the security state matches the session after
            // the claim.
            m_security->syncFromSession(m_session);
            m_host.showSnackBar(rewardOutcomeText(answer), ui::SnackDurations::homeResult);
            co_return true;
        }
        // A refusal is an answer with an error code and gets that code's text; an exception below
        // gets the general one.
        m_host.hapticTap();
        m_host.showSnackBar(rewardErrorText(QString::fromStdString(answer.error_code())),
                            ui::SnackDurations::homeResult);
        co_return false;
    } catch (...) {
        if (!self || !m_host.mounted()) co_return false;
        m_host.hapticTap();
        m_host.showSnackBar(AppLocalizations::current().rewardGrantFailed(),
                            ui::SnackDurations::homeResult);
        co_return false;
    }
}

QCoro::Task<void> HomeAccountActions::promptTelegramLink() {
    // The sheet is closed first, so that the snack and the profile appear over the home and not
    // over the plans.
    if (m_host.mounted()) m_host.closeTopSheet();
    showTelegramFirst();
    if (!m_host.mounted()) co_return;
    QPointer<HomeAccountActions> self(this);
    // The arguments are openTopUp and openAccountSecurity: the profile opens at its security part,
    // where the link is made.
    auto profile = m_host.openProfile(false, true);
    co_await std::move(profile);
    if (self && m_host.mounted()) m_security->syncFromSession(m_session);
}

// ---- checkout ----

void HomeAccountActions::preloadBilling() {
    runDetached(m_billing.loadPaymentMethods());
    runDetached(m_billing.refreshAccount());
}

QCoro::Task<void> HomeAccountActions::openPlanCheckout(SubscriptionPlan plan) {
    QPointer<HomeAccountActions> self(this);
    // The last argument lets the host show the refusal, which is why a refused gate returns
    // silently below.
    auto gate =
        m_host.ensureFeatureAllowed(QString::fromLatin1(kPaymentFeature),
                                    AppLocalizations::current().signInUnsupportedVersion(), true);
    const bool allowed = co_await std::move(gate);
    if (!allowed || !self || !m_host.mounted()) co_return;
    // Started after the gate, so a refused checkout makes no billing requests. The sheet opens
    // without waiting for them.
    preloadBilling();
    CheckoutSheetInputs inputs;
    inputs.billing = &m_billing;
    inputs.plan = plan;
    inputs.telegramLinked = isTelegramLinked();
    // The callback holds the host and not this object, since opening the profile needs nothing
    // else.
    HomeAccountHost* host = &m_host;
    inputs.openAccountSecurity = [host] { return host->openProfile(false, true); };
    inputs.payPlanFromBalance = [this](SubscriptionPlan chosen) {
        return purchasePlanWithBalance(std::move(chosen));
    };
    auto open = m_host.openCheckoutSheet(std::move(inputs));
    co_await std::move(open);
    if (!self) co_return;
    // Follows a closed sheet whether or not a payment was made, as the sheet reports no result.
    co_await refreshAfterCheckout();
}

QCoro::Task<void> HomeAccountActions::refreshAfterCheckout() {
    if (m_session.isSignedOut()) co_return;
    QPointer<HomeAccountActions> self(this);
    // The three calls start together and are then awaited in turn, so the total wait is about that
    // of the slowest.
    auto account = m_billing.refreshAccount();
    auto reward = m_session.loadChannelRewardStatus();
    auto check = m_session.backgroundCheck();
    co_await std::move(account);
    co_await std::move(reward);
    co_await std::move(check);
    // Comes last, so the security state is copied from a session that the calls above have already
    // updated.
    if (self && m_host.mounted()) m_security->syncFromSession(m_session);
}

QCoro::Task<bool> HomeAccountActions::purchasePlanWithBalance(SubscriptionPlan plan) {
    QPointer<HomeAccountActions> self(this);
    HomeAccountHost* host = &m_host;
    // The first function joins both conditions, so payPlanFromBalance sees an unmounted screen
    // once this object is gone. The other two need the host alone.
    PayingScreen screen{
        [self, host] { return self && host->mounted(); }, [host] { host->hapticTap(); },
        [host](const QString& text, Millis duration) { host->showSnackBar(text, duration); }};
    // The last argument ignores the exception it gets and gives the home's own failure text.
    auto pay = payPlanFromBalance(
        m_session, std::move(screen), std::move(plan),
        [](std::exception_ptr) { return AppLocalizations::current().planPaymentFailedHome(); });
    co_return co_await std::move(pay);
}

QCoro::Task<void> refreshHomeBilling(BillingController& billing, SessionController& session) {
    try {
        // Both requests start before the first wait and so overlap.
        auto all = billing.refreshAll();
        auto plans = session.loadPlans();
        co_await std::move(all);
        co_await std::move(plans);
    } catch (...) {
    }
}

}  // namespace zavro
