#pragma once

// The checkout sheet: the payment methods, the amount form, the running payment, and its
// success or error, each step drawn from the sheet's state and the billing controller.

#include "app/core/ui/screen_host.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/checkout_sheet_state.h"
#include "app/screens/account/sign_in_widgets.h"

#include <QPointer>

#include <optional>

namespace zavro {

// The steps replace one another with a fade and a size change anchored at the top.
struct CheckoutSheetMotion {
    Millis stepChange{220};
    const Clock* clock = nullptr;    // default: the system clock
    TimerFactory* timers = nullptr;  // default: the system timers
};

class CheckoutSheet : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    explicit CheckoutSheet(CheckoutSheetInputs inputs, CheckoutSheetMotion motion = {},
                           QWidget* parent = nullptr);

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
    // Fades `step` in and grows or shrinks its box from the height the last step had.
    void animateStepChange(QWidget* box, QWidget* step, int fromHeight);

    account_ui::RoutedScreenHost m_host;
    CheckoutSheetState* m_state;
    SignInMotion m_motion;
    MotionTween m_stepTween{m_motion};
    Millis m_stepChange;
    std::optional<PaymentStep> m_shownStep;
    QPointer<QWidget> m_stepBox;
};

}  // namespace zavro
