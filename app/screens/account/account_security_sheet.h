#pragma once

// The profile's account security sheet: the sign-in methods (Telegram, a recovery e-mail, a
// login and password) and their changes, each behind a recent sign-in confirmation.

#include "app/screens/account/account_security_screen_state.h"
#include "app/screens/account/account_widget_kit.h"

namespace zavro {

class AccountSecurityScreen : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    // `accountChanged` runs after a change went through (the profile's forced refresh).
    AccountSecurityScreen(AccountSecurityController& controller, SessionController& session,
                          AccountSecurityScreenState::Refresh accountChanged,
                          QWidget* parent = nullptr);

    AccountSecurityScreenState& state() { return *m_state; }
    // Tall: the sheet opens near the navigator's full height.
    QSize sizeHint() const override { return {520, 4000}; }

protected:
    void build(QVBoxLayout* column) override;

private:
    // A bordered card: a bold title, a text, an optional button at its side.
    QVBoxLayout* methodRow(QVBoxLayout* column, const QString& key, const QString& title,
                           const QString& text, QWidget* sideButton = nullptr);

    account_ui::RoutedScreenHost m_host;
    AccountSecurityScreenState* m_state;
};

}  // namespace zavro
