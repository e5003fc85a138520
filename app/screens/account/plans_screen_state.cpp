/*
 * Runs the actions behind the plans sheet and the loading of the balance history. Each action
 * calls a callback from its inputs, the host or the billing controller, and the longer ones raise
 * a flag, emit changed, await, and lower it again. After those awaits the object and its host are
 * checked before members are touched.
 */
#include "app/screens/account/plans_screen_state.h"

#include "app/account/billing_controller.h"
#include "app/core/app_localizations.h"

#include <QPointer>

#include <utility>

namespace zavro {

PlansScreenState::PlansScreenState(PlansScreenInputs inputs, ui::ScreenHost& host, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_host(host) {}

QCoro::Task<void> PlansScreenState::choosePlan(SubscriptionPlan plan) {
    if (m_planBusy) co_return;
    QPointer<PlansScreenState> self(this);
    m_planBusy = true;
    emit changed();
    // The sheet is asked to close before the choice is handed on, so what planChosen opens does
    // not have to share the screen with it.
    if (m_inputs.onClose) m_inputs.onClose();
    std::exception_ptr failure;
    try {
        if (m_inputs.planChosen) co_await m_inputs.planChosen(std::move(plan));
    } catch (...) {
        // Kept rather than passed on at once, so the busy flag is lowered before the caller sees
        // the failure.
        failure = std::current_exception();
    }
    if (self && m_host.mounted()) {
        m_planBusy = false;
        emit changed();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> PlansScreenState::claimChannelReward() {
    if (m_rewardBusy) co_return;
    // Without a linked account the click leads to linking instead, and neither the busy flag nor
    // the claim is touched.
    if (!m_inputs.telegramLinked) {
        if (m_inputs.openTelegramLink) co_await m_inputs.openTelegramLink();
        co_return;
    }
    QPointer<PlansScreenState> self(this);
    m_rewardBusy = true;
    emit changed();
    bool claimed = false;
    try {
        if (m_inputs.claimReward) claimed = co_await m_inputs.claimReward();
    } catch (...) {
        // A failed claim counts as not claimed, so the offer stays and can be tried again.
        claimed = false;
    }
    if (!self || !m_host.mounted()) co_return;
    if (claimed) m_rewardClaimed = true;
    m_rewardBusy = false;
    emit changed();
}

QCoro::Task<void> PlansScreenState::openNewsChannel() {
    const QUrl link(m_inputs.newsChannelLink);
    co_await m_host.openLink(link);
}

BalanceHistoryScreenState::BalanceHistoryScreenState(BillingController& billing,
                                                     ui::ScreenHost& host, QObject* parent)
    : QObject(parent), m_billing(billing), m_host(host) {}

QCoro::Task<void> BalanceHistoryScreenState::reload() {
    QPointer<BalanceHistoryScreenState> self(this);
    // An unmounted host skips only the loading flag; the transactions are still requested.
    if (m_host.mounted()) {
        m_loading = true;
        emit changed();
    }
    co_await m_billing.loadTransactions(50);
    if (!self || !m_host.mounted()) co_return;
    m_loading = false;
    emit changed();
}

// A billing error takes precedence over the "no transactions" wording, so a failed load is not
// presented as an empty history.
QString BalanceHistoryScreenState::emptyText() const {
    return m_billing.errorText().value_or(AppLocalizations::current().noTransactionsYet());
}

}  // namespace zavro
