#pragma once

// The balance history sheet: the latest movements of the balance, one row each, with a reload.

#include "app/account/billing_records.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/plans_screen_state.h"

namespace zavro {

class BillingController;

// How one movement reads in the list.
QString transactionKindLabel(const QString& kind, const AppLocalizations& l10n);
bool isDebitTransaction(const AccountTransaction& entry);
QString transactionAmountText(const AccountTransaction& entry, bool debit);
QString transactionReasonLabel(const QString& reason, const AppLocalizations& l10n);
QString transactionProviderLabel(const QString& provider, const AppLocalizations& l10n);
// "05.03.2027 09:07" in local time; empty below one second.
QString formatTransactionTime(qint64 seconds);

class BalanceHistorySheet : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    explicit BalanceHistorySheet(BillingController& billing, QWidget* parent = nullptr);

    BalanceHistoryScreenState& state() { return *m_state; }

protected:
    void build(QVBoxLayout* column) override;

private:
    BillingController& m_billing;
    account_ui::RoutedScreenHost m_host;
    BalanceHistoryScreenState* m_state;
};

}  // namespace zavro
