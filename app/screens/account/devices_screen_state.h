#pragma once

// The devices section of the settings without its widgets: removing a device and the extra
// seats (checkout, payment from the balance, cancelling).

#include "app/api/proto/usermanager.pb.h"
#include "app/core/ui/screen_host.h"
#include "app/screens/account/checkout_sheet_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zavro {

class AppLocalizations;
class SessionController;
class BillingController;

// A seat's date in local time as dd.MM.yyyy; empty below 1.
QString formatSeatDate(int64_t unixSeconds);

// The price of an extra seat when the state offers one: a positive whole number of roubles.
// No state yet offers the usual price; a state without a valid price (the trial) offers none.
std::optional<qint64> extraSeatPrice(const std::optional<usermanager::DeviceLimitState>& state);
inline constexpr qint64 kDefaultExtraSeatPrice = 99;

class DevicesScreenState : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        // Opens the account security sheet.
        std::function<QCoro::Task<void>()> openAccountSecurity;
        // Opens the profile's top-up checkout (a seat the balance cannot pay).
        std::function<void()> openTopUp;
    };

    DevicesScreenState(SessionController& session, BillingController& billing, ui::ScreenHost& host,
                       Callbacks callbacks, QObject* parent = nullptr);

    // Loads the devices once the section has been drawn, for a session that may have them.
    void initialise();
    static QString seatDescription(const usermanager::ExtraDeviceSeatInfo& seat,
                                   const AppLocalizations& l10n);

    QCoro::Task<void> openSeatCheckout(QString presetAmount);
    // Throws the payment text when the seat is not paid.
    QCoro::Task<bool> purchaseExtraSeatWithBalance();
    QCoro::Task<void> removeDevice(QString deviceId);
    QCoro::Task<void> cancelExtraSeat(QString seatId);

    bool seatBusy() const { return m_seatBusy; }
    // The inputs of the checkout sheet while it is open.
    const std::optional<CheckoutSheetInputs>& checkout() const { return m_checkout; }

signals:
    void changed();

private:
    void setSeatBusy(bool busy);

    SessionController& m_session;
    BillingController& m_billing;
    ui::ScreenHost& m_host;
    Callbacks m_callbacks;
    bool m_seatBusy = false;
    std::optional<CheckoutSheetInputs> m_checkout;
};

}  // namespace zavro
