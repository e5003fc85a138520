#pragma once

// The sign-in confirmation before an account change: the method the account can prove itself
// with, its fields, and the dialog's answer (true once confirmed, false on "Cancel").

#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/confirm_sign_in_dialog_state.h"

namespace zavro {

class ConfirmSignInDialog : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    ConfirmSignInDialog(AccountSecurityState account, SessionController& session,
                        QWidget* parent = nullptr);

    ConfirmSignInDialogState& state() { return *m_state; }
    QSize sizeHint() const override { return {460, contentHeight()}; }

protected:
    void build(QVBoxLayout* column) override;

private:
    void buildBody(QVBoxLayout* column);
    void buildActions(QVBoxLayout* column);

    account_ui::RoutedScreenHost m_host;
    ConfirmSignInDialogState* m_state;
};

}  // namespace zavro
