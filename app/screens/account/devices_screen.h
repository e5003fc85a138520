#pragma once

// The devices card of the settings: the account's devices and paid extra seats, how many seats
// are used, and removing a device, cancelling a seat's renewal and buying a new seat.

#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/devices_screen_state.h"

#include <QFrame>

class QVBoxLayout;

namespace zavro {

struct DevicesScreenDependencies {
    SessionController* session = nullptr;
    BillingController* billing = nullptr;
    // The settings' openers: the profile with its top-up checkout or its security sheet.
    std::function<void()> openTopUp;
    std::function<QCoro::Task<void>()> openAccountSecurity;
};

class DevicesScreen : public QFrame {
    Q_OBJECT
public:
    explicit DevicesScreen(DevicesScreenDependencies deps, QWidget* parent = nullptr);

    DevicesScreenState& state() { return *m_state; }

    // Builds the content again from the session's device state.
    void render();

protected:
    void changeEvent(QEvent* event) override;
    // Built again when shown: the language scope is known once the card sits in its page.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header(const QString& usage);
    QWidget* seatRow(const usermanager::ExtraDeviceSeatInfo& seat);
    QWidget* deviceRow(const usermanager::AccountDeviceInfo& device);
    const AppLocalizations& l10n() const { return account_ui::l10nOf(this); }

    DevicesScreenDependencies m_deps;
    account_ui::RoutedScreenHost m_host;
    DevicesScreenState* m_state;
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
};

}  // namespace zavro
