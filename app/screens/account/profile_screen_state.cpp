/*
 * Holds the profile page's state and runs its account actions as coroutines over the session, the
 * billing controller and the screen host. Widgets read the getters and redraw on changed(); an
 * action raises its busy flag or fills a sheet context, awaits the controllers, then emits or
 * shows a snack. The page or the state can vanish during an await, so code resuming afterwards
 * tests a QPointer to itself and then shown() before touching the screen. Payment, history and
 * promo actions first pass ensureFeatureAllowed, and closing the plans or checkout sheet leads
 * back into refresh, which re-reads account data.
 */
#include "app/screens/account/profile_screen_state.h"

#include "app/account/amount_text.h"
#include "app/account/billing_controller.h"
#include "app/account/channel_reward.h"
#include "app/account/session_controller.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/screens/account/balance_payments.h"

#include <QPointer>
#include <QSet>

#include <utility>

namespace zavro {

// Keeps the order and any repeated ids; only offeredPlans() removes duplicates.
QList<SubscriptionPlan> pricedPlans(const QList<SubscriptionPlan>& plans) {
    QList<SubscriptionPlan> priced;
    for (const SubscriptionPlan& plan : plans) {
        if (plan.price > 0) priced.append(plan);
    }
    return priced;
}

// The session, billing, host and timers are kept as references and must outlive this object. The
// security controller is owned here and works on the same session.
ProfileScreenState::ProfileScreenState(SessionController& session, BillingController& billing,
                                       ui::ScreenHost& host, AccountFeatureGate gate,
                                       ProfileScreenOptions options, ProfileScreenTimings timings,
                                       TimerFactory& timers, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_billing(billing),
      m_host(host),
      m_gate(std::move(gate)),
      m_options(options),
      m_timings(timings),
      m_timers(timers),
      m_security(std::make_unique<AccountSecurityController>(session)) {}

// Reads m_host through this, so after an await the QPointer has to be tested first: "!self ||
// !shown()", not the other way round.
bool ProfileScreenState::shown() const { return m_host.mounted(); }

// Two sources count: the link recorded in the security state, or a session that was itself signed
// in through Telegram, which needs no separate link.
bool ProfileScreenState::telegramLinked() const {
    return m_security->state().telegramLinked ||
           m_session.authMethod() == QStringLiteral("telegram");
}

QList<SubscriptionPlan> ProfileScreenState::offeredPlans() const {
    QList<SubscriptionPlan> plans;
    QSet<QString> seen;
    for (const auto* list : {&m_session.allPlans(), &m_session.offeredPlans()}) {
        for (const SubscriptionPlan& plan : *list) {
            // An unpriced plan is skipped before its id is recorded, so a priced copy later still
            // gets in. With A at 0 and B at 300 in allPlans, then B at 250 and A at 200 in
            // offeredPlans, the result is B at 300, A at 200.
            if (plan.price < 1 || seen.contains(plan.id)) continue;
            seen.insert(plan.id);
            plans.append(plan);
        }
    }
    return plans;
}

void ProfileScreenState::showPlans(QList<SubscriptionPlan> plans) {
    m_plans = std::move(plans);
    emit changed();
}

// ---- refresh ----

QCoro::Task<void> ProfileScreenState::pullToRefresh() {
    // Set before the first await and cleared after the last, so a second pull in between returns
    // at once instead of starting the loads again.
    if (m_refreshing) co_return;
    m_refreshing = true;
    emit changed();
    QPointer<ProfileScreenState> self(this);
    // Refresh steps fail one by one inside; the control only ends its spinner.
    co_await refresh(true);
    if (!self) co_return;
    // Cleared even when the page is not mounted, otherwise later pulls would be ignored for the
    // rest of this object's life; only the signal depends on the page.
    m_refreshing = false;
    if (shown()) emit changed();
}

// Shows the plans already held, loads everything else, then shows the plans again from the updated
// session. With force the billing account is reloaded even if one is held, and the session is
// refreshed rather than checked in the background.
QCoro::Task<void> ProfileScreenState::refresh(bool force) {
    QPointer<ProfileScreenState> self(this);
    QList<SubscriptionPlan> plans = offeredPlans();
    // An empty list is not shown, so plans already on the page stay there until the loads finish.
    if (shown() && !plans.isEmpty()) showPlans(plans);
    // Without a session there is nothing to load: billing data of the previous account is dropped
    // and the security state follows the session.
    if (m_session.isSignedOut()) {
        m_billing.reset();
        m_security->syncFromSession(m_session);
        co_return;
    }
    // Stays empty when an account is already held and the refresh is not forced; then there is
    // nothing to await for it below.
    std::optional<QCoro::Task<void>> account;
    if (force || !m_billing.account()) account = m_billing.refreshAccount();
    // A QCoro task starts running when it is called, so these loads overlap, and the awaits below
    // only collect them. Awaiting each call directly would run them one after another and add up
    // their waiting times.
    auto referral = m_session.loadReferralInfo();
    auto reward = m_session.loadChannelRewardStatus();
    auto devices = m_session.loadAccountDevices();
    auto autoRenew = m_session.loadAutoRenewStatus();
    auto topUp = m_session.loadTrafficAutoTopUpStatus();
    auto check = force ? m_session.refreshSession() : m_session.backgroundCheck();
    if (account) co_await std::move(*account);
    co_await std::move(referral);
    co_await std::move(reward);
    co_await std::move(devices);
    co_await std::move(autoRenew);
    co_await std::move(topUp);
    co_await std::move(check);
    if (!self || !shown()) co_return;

    // Must follow the awaits, since the session's data may have changed during them; the plans are
    // recomputed for the same reason.
    m_security->syncFromSession(m_session);
    plans = offeredPlans();
    if (!plans.isEmpty()) {
        showPlans(std::move(plans));
        co_return;
    }
    // Reached only when neither session list has a priced plan, so the usual refresh makes no
    // separate plans request.
    QList<SubscriptionPlan> loaded = co_await m_session.loadPlans();
    if (self && shown()) showPlans(std::move(loaded));
}

// Runs the unforced refresh, then opens the sheet the options ask for. m_followUpDone limits that
// to once per state object, even if this is called again.
QCoro::Task<void> ProfileScreenState::initialRefresh() {
    QPointer<ProfileScreenState> self(this);
    co_await refresh(false);
    if (!self || !shown() || m_followUpDone) co_return;
    if (!m_options.openTopUp && !m_options.openAccountSecurity) co_return;
    m_followUpDone = true;
    // The callback runs later, when the state may already be gone, so it captures the QPointer and
    // repeats both checks.
    m_host.afterNextFrame([self] {
        if (!self || !self->shown()) return;
        // Top-up wins when both options are set. A checkout without a plan is the top-up one.
        if (self->m_options.openTopUp) {
            runDetached(self->openCheckout(std::nullopt));
        } else {
            runDetached(self->openAccountSecurity());
        }
    });
}

// Without a gate callback every feature is allowed. A refusal is explained here with the gate's
// own text, or the unsupported-version text if that is blank, so callers just stop. The answer is
// returned even when the page has gone, which is why callers check self and shown() again.
QCoro::Task<bool> ProfileScreenState::ensureFeatureAllowed(QString featureKey) {
    QPointer<ProfileScreenState> self(this);
    bool allowed = true;
    if (m_gate.isFeatureAllowed) allowed = co_await m_gate.isFeatureAllowed(featureKey);
    if (!allowed && self && shown()) {
        QString message = m_gate.refusalMessage ? m_gate.refusalMessage().trimmed() : QString();
        if (message.isEmpty()) message = AppLocalizations::current().signInUnsupportedVersion();
        m_host.showSnack(message, ui::SnackDurations::failure);
    }
    co_return allowed;
}

// ---- sheets ----

QCoro::Task<void> ProfileScreenState::openAccountSecurity() {
    ui::RouteRequest request;
    request.name = account_routes::kAccountSecurity;
    request.kind = ui::RouteKind::bottomSheet;
    co_await m_host.openRoute(std::move(request));
}

QCoro::Task<void> ProfileScreenState::showPlansSheet() {
    QPointer<ProfileScreenState> self(this);
    // Shared between this coroutine, m_plansSheet and the reloads, so a reload that finishes late
    // still has a valid context to read its open flag from.
    auto sheet = std::make_shared<PlansSheetContext>();
    sheet->plans = pricedPlans(offeredPlans());
    // The loading state is used only when no priced plan is known; otherwise the known plans stay
    // visible while the reload replaces them.
    sheet->loadingPlans = sheet->plans.isEmpty();
    sheet->rewardClaimed = m_session.channelRewardClaimed();
    sheet->telegramLinked = telegramLinked();
    m_plansSheet = sheet;
    ui::RouteRequest request;
    request.name = account_routes::kPlansSheet;
    request.kind = ui::RouteKind::bottomSheet;
    co_await m_host.openRoute(std::move(request));
    // Done before the self check: the context outlives the state, and reloads still running must
    // learn that the sheet has closed.
    sheet->open = false;
    if (!self) co_return;
    // Another call may have stored its own context while this sheet was open; only the context
    // created here is cleared.
    if (m_plansSheet == sheet) m_plansSheet.reset();
    co_await refresh(true);
}

// The flag lives in the context, not in this object, so a sheet that is rebuilt reloads nothing
// twice while a newly opened one starts afresh. The reward is skipped when signed out.
void ProfileScreenState::startSheetReloads(std::shared_ptr<PlansSheetContext> sheet) {
    if (sheet->reloadStarted) return;
    sheet->reloadStarted = true;
    runDetached(reloadSheetPlans(sheet));
    if (!m_session.isSignedOut()) runDetached(reloadSheetReward(sheet));
}

QCoro::Task<void> ProfileScreenState::reloadSheetPlans(std::shared_ptr<PlansSheetContext> sheet) {
    QPointer<ProfileScreenState> self(this);
    try {
        const QList<SubscriptionPlan> list = pricedPlans(co_await m_session.loadPlans());
        // Once the sheet is closed the answer is dropped; showPlansSheet() runs a full refresh at
        // that point anyway.
        if (!self || !shown() || !sheet->open) co_return;
        showPlans(list);
        sheet->plans = list;
        sheet->loadingPlans = false;
    } catch (...) {
        if (!self || !shown() || !sheet->open) co_return;
        // A failed load keeps the plans the sheet had and only ends its loading state. Both
        // outcomes then go on to the notifications below.
        sheet->loadingPlans = false;
    }
    if (sheet->changed) sheet->changed();
    emit changed();
}

QCoro::Task<void> ProfileScreenState::reloadSheetReward(std::shared_ptr<PlansSheetContext> sheet) {
    QPointer<ProfileScreenState> self(this);
    co_await m_session.loadChannelRewardStatus();
    if (!self || !shown() || !sheet->open) co_return;
    sheet->rewardClaimed = m_session.channelRewardClaimed();
    if (sheet->changed) sheet->changed();
    emit changed();
}

QCoro::Task<void> ProfileScreenState::choosePlanFromProfileSheet(SubscriptionPlan plan) {
    QPointer<ProfileScreenState> self(this);
    // Waits 160 ms by default, and the page may be left in that time, hence the check before the
    // checkout opens.
    co_await delay(m_timers, m_timings.choosePlanDelay);
    if (!self || !shown()) co_return;
    auto open = openCheckout(std::move(plan));
    co_await std::move(open);
}

QCoro::Task<void> ProfileScreenState::linkTelegramFromProfileSheet() {
    // The plans sheet is asked to close first, so the security sheet is not opened on top of it.
    // Does nothing when no sheet is open or it set no close callback.
    if (m_plansSheet && m_plansSheet->close) m_plansSheet->close();
    co_await openAccountSecurity();
}

// ---- reward, promo and referral ----

QCoro::Task<bool> ProfileScreenState::claimChannelReward() {
    QPointer<ProfileScreenState> self(this);
    const AppLocalizations& l = AppLocalizations::current();
    if (!m_security->state().telegramLinked &&
        m_session.authMethod() != QStringLiteral("telegram")) {
        m_host.showSnack(l.rewardTelegramRequired(), ui::SnackDurations::failure);
        co_await openAccountSecurity();
        co_return false;
    }
    try {
        const auto answer = co_await m_session.claimChannelReward();
        if (!self || !shown()) co_return false;
        if (answer.success()) {
            m_host.showSnack(rewardOutcomeText(answer), ui::SnackDurations::failure);
            // Reloads the balance and the reward status before the caller gets its true.
            co_await refresh(true);
            co_return true;
        }
        m_host.hapticTap();
        m_host.showSnack(rewardErrorText(QString::fromStdString(answer.error_code())),
                         ui::SnackDurations::failure);
        co_return false;
    } catch (...) {
        if (!self || !shown()) co_return false;
        m_host.hapticTap();
        m_host.showSnack(l.rewardGrantFailed(), ui::SnackDurations::failure);
        co_return false;
    }
}

QCoro::Task<void> ProfileScreenState::applyPromoCode() {
    if (m_promoBusy) co_return;
    QPointer<ProfileScreenState> self(this);
    auto gate = ensureFeatureAllowed(QString::fromLatin1(kPromoCodeFeature));
    const bool allowed = co_await std::move(gate);
    if (!allowed || !self || !shown()) co_return;
    const AppLocalizations& l = AppLocalizations::current();
    // Read after the gate has answered, so text typed during that wait counts. An input of blanks
    // trims to nothing and ends in the empty-code error without a request.
    const QString code = promoInput.trimmed();
    if (code.isEmpty()) {
        m_promoMessage = l.promoCodeEmpty();
        m_promoIsError = true;
        emit changed();
        co_return;
    }
    m_promoBusy = true;
    m_promoMessage.clear();
    m_promoIsError = false;
    emit changed();
    try {
        const PromoCodeResult result = co_await m_billing.applyPromoCode(code);
        if (!self || !shown()) co_return;
        m_promoIsError = false;
        // A code redeemed earlier is a normal answer here, not an error; only a thrown failure
        // sets m_promoIsError.
        m_promoMessage = result.alreadyRedeemed
                             ? l.promoCodeAlreadyApplied()
                             : l.promoCodeCredited(formatAmountText(result.amountRub));
    } catch (...) {
        if (!self || !shown()) co_return;
        m_promoIsError = true;
        m_promoMessage = paymentErrorText(std::current_exception());
    }
    m_promoBusy = false;
    emit changed();
}

QCoro::Task<void> ProfileScreenState::copyText(QString text, QString copiedText) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return;
    QPointer<ProfileScreenState> self(this);
    co_await m_host.setClipboardText(trimmed);
    if (self && shown()) m_host.showSnack(copiedText, ui::SnackDurations::failure);
}

QCoro::Task<void> ProfileScreenState::copyReferralLink(QString link) {
    auto copy = copyText(std::move(link), AppLocalizations::current().referralLinkCopied());
    co_await std::move(copy);
}

QCoro::Task<void> ProfileScreenState::copyPromoCode(QString code) {
    auto copy = copyText(std::move(code), AppLocalizations::current().promoCodeCopied());
    co_await std::move(copy);
}

// ---- money ----

void ProfileScreenState::preloadBilling(bool withMethods) {
    // Detached so that the checkout opens without waiting for billing. Payment methods are fetched
    // ahead only for a plan or traffic package, not for a plain top-up.
    runDetached(m_billing.refreshAccount());
    if (withMethods) runDetached(m_billing.loadPaymentMethods());
}

QCoro::Task<void> ProfileScreenState::openCheckoutSheet(CheckoutSheetInputs inputs) {
    QPointer<ProfileScreenState> self(this);
    // Stored before the route opens because the sheet gets its inputs through checkout(). They are
    // cleared once the route ends, and the forced refresh then picks up whatever was paid.
    m_checkout = std::move(inputs);
    co_await m_host.openRoute(checkoutSheetRoute());
    if (!self) co_return;
    m_checkout.reset();
    co_await refresh();
}

QCoro::Task<void> ProfileScreenState::openCheckout(std::optional<SubscriptionPlan> plan) {
    QPointer<ProfileScreenState> self(this);
    auto gate = ensureFeatureAllowed(QString::fromLatin1(kPaymentFeature));
    const bool allowed = co_await std::move(gate);
    if (!allowed || !self || !shown()) co_return;
    preloadBilling(plan.has_value());
    CheckoutSheetInputs inputs;
    inputs.billing = &m_billing;
    inputs.plan = plan;
    inputs.telegramLinked = m_security->state().telegramLinked;
    inputs.openAccountSecurity = [this] { return openAccountSecurity(); };
    inputs.payPlanFromBalance = [this](SubscriptionPlan chosen) {
        return purchasePlanWithBalance(std::move(chosen));
    };
    co_await openCheckoutSheet(std::move(inputs));
}

QCoro::Task<bool> ProfileScreenState::purchasePlanWithBalance(SubscriptionPlan plan) {
    auto pay = payPlanFromBalance(
        m_session, PayingScreen::of(this, m_host), std::move(plan),
        [](std::exception_ptr failure) { return paymentErrorText(std::move(failure)); });
    co_return co_await std::move(pay);
}

QCoro::Task<void> ProfileScreenState::openTrafficPackageCheckout(TrafficPackageOffer offer) {
    QPointer<ProfileScreenState> self(this);
    auto gate = ensureFeatureAllowed(QString::fromLatin1(kPaymentFeature));
    const bool allowed = co_await std::move(gate);
    // An offer closed for purchase stops here silently, after the gate, so a refused feature still
    // shows its message.
    if (!allowed || !self || !shown() || !offer.purchaseEnabled) co_return;
    preloadBilling(true);
    CheckoutSheetInputs inputs;
    inputs.billing = &m_billing;
    inputs.trafficPackage = offer;
    inputs.telegramLinked = m_security->state().telegramLinked;
    inputs.openAccountSecurity = [this] { return openAccountSecurity(); };
    inputs.payItemFromBalance = [this, offer] { return purchaseTrafficPackageWithBalance(offer); };
    co_await openCheckoutSheet(std::move(inputs));
}

QCoro::Task<bool> ProfileScreenState::purchaseTrafficPackageWithBalance(TrafficPackageOffer offer) {
    auto pay =
        payTrafficPackageFromBalance(m_session, PayingScreen::of(this, m_host), std::move(offer));
    co_return co_await std::move(pay);
}

// The member pointer selects which busy flag to use, so auto-renewal and traffic top-up can run at
// the same time while a second tap on the same switch is ignored. The on or off value is not
// stored here, so a failure has nothing to roll back.
QCoro::Task<void> ProfileScreenState::runSwitch(bool ProfileScreenState::*busy, bool enabled,
                                                std::function<QCoro::Task<void>()> change,
                                                QString onText, QString offText,
                                                QString failedText) {
    if (this->*busy) co_return;
    QPointer<ProfileScreenState> self(this);
    this->*busy = true;
    // Emitted before the request so the page can show the switch as busy while it runs.
    emit changed();
    try {
        co_await change();
        // Gone: the flag stays with the discarded screen.
        if (!self || !shown()) co_return;
        m_host.showSnack(enabled ? onText : offText, ui::SnackDurations::failure);
    } catch (...) {
        if (!self || !shown()) co_return;
        m_host.hapticTap();
        m_host.showSnack(failedText, ui::SnackDurations::failure);
    }
    this->*busy = false;
    emit changed();
}

QCoro::Task<void> ProfileScreenState::setAutoRenew(bool enabled) {
    const AppLocalizations& l = AppLocalizations::current();
    // The callback captures the session pointer rather than this, so it does not depend on the
    // state object.
    SessionController* session = &m_session;
    auto run = runSwitch(
        &ProfileScreenState::m_autoRenewBusy, enabled,
        [session, enabled] { return session->setAutoRenew(enabled); }, l.autoRenewEnabled(),
        l.autoRenewDisabled(), l.autoRenewFailed());
    co_await std::move(run);
}

QCoro::Task<void> ProfileScreenState::setTrafficAutoTopUp(bool enabled) {
    const AppLocalizations& l = AppLocalizations::current();
    SessionController* session = &m_session;
    auto run = runSwitch(
        &ProfileScreenState::m_trafficAutoTopUpBusy, enabled,
        [session, enabled] { return session->setTrafficAutoTopUp(enabled); },
        l.trafficAutoTopUpEnabled(), l.trafficAutoTopUpDisabled(), l.trafficAutoTopUpFailed());
    co_await std::move(run);
}

// Uses the same feature key as the payments. Unlike the checkout, closing the history triggers no
// refresh, as viewing it changes nothing.
QCoro::Task<void> ProfileScreenState::openBalanceHistory() {
    QPointer<ProfileScreenState> self(this);
    auto gate = ensureFeatureAllowed(QString::fromLatin1(kPaymentFeature));
    const bool allowed = co_await std::move(gate);
    if (!allowed || !self || !shown()) co_return;
    ui::RouteRequest request;
    request.name = account_routes::kBalanceHistory;
    request.kind = ui::RouteKind::bottomSheet;
    co_await m_host.openRoute(std::move(request));
}

}  // namespace zavro
