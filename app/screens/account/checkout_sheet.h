#pragma once

// The checkout sheet: the payment methods, the amount form, the running payment, and its
// success or error, each step drawn from the sheet's state and the billing controller.

#include "app/core/ui/screen_host.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/checkout_sheet_state.h"

namespace zavro {

class CheckoutSheet : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    explicit CheckoutSheet(CheckoutSheetInputs inputs, QWidget* parent = nullptr);

    CheckoutSheetState& state() { return *m_state; }
    // The title of the shown step.
    QString titleText() const;

protected:
    void build(QVBoxLayout* column) override;

private:
    void buildMethods(QVBoxLayout* column);
    void buildForm(QVBoxLayout* column);
    void buildLoading(QVBoxLayout* column);
    void buildSuccess(QVBoxLayout* column);
    void buildError(QVBoxLayout* column);
    QString submitLabel() const;

    account_ui::RoutedScreenHost m_host;
    CheckoutSheetState* m_state;
};

}  // namespace zavro
