/*
 * Runs the device and extra-seat actions against the session and billing controllers, with no
 * widgets involved. The actions are coroutines that guard themselves with a QPointer, because the
 * object may be gone when an awaited call returns. A busy flag is shared by the checkout's
 * preparation and a seat's cancelling, so neither starts while the other runs. The checkout stores
 * its inputs before opening its route, and those inputs carry the callback that pays from the
 * balance. Refused removals and cancellations end as snacks, while a refused balance payment is
 * thrown to the caller.
 */
#include "app/screens/account/devices_screen_state.h"

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/app_error.h"
#include "app/api/error_texts.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_routes.h"

#include <QDateTime>
#include <QPointer>

#include <utility>

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

QString formatSeatDate(int64_t unixSeconds) {
    // Zero is protobuf's default for an unset number and would otherwise print as a day around
    // 01.01.1970.
    if (unixSeconds < 1) return {};
    return QDateTime::fromSecsSinceEpoch(unixSeconds)
        .toLocalTime()
        .toString(QStringLiteral("dd.MM.yyyy"));
}

std::optional<qint64> extraSeatPrice(const std::optional<usermanager::DeviceLimitState>& state) {
    // Told apart from a state with a bad price: before the first load the seat is offered at 99.
    if (!state) return kDefaultExtraSeatPrice;
    const QString price = text(state->extra_seat_price_rub()).trimmed();
    // Digits only: "99.50", "-5" and "" are not a price.
    for (const QChar c : price)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = price.toLongLong(&ok);
    // An empty string passes the loop unchecked and stops here, as toLongLong clears ok; so does a
    // number beyond 64 bits. "0" parses but is not positive, while " 149 " is trimmed above and
    // gives 149.
    if (!ok || value <= 0) return std::nullopt;
    return value;
}

QString DevicesScreenState::seatDescription(const usermanager::ExtraDeviceSeatInfo& seat,
                                            const AppLocalizations& l10n) {
    // The grace end counts only when the seat is in grace and the date is set; with a grace date
    // of 0 the normal expiry is shown.
    const int64_t at = seat.in_grace() && seat.grace_expires_at_unix() > 0
                           ? seat.grace_expires_at_unix()
                           : seat.expires_at_unix();
    const QString date = formatSeatDate(at);
    // Grace is tested first, so a seat that is both in grace and cancelled gets the grace text.
    if (seat.in_grace()) return l10n.devicesSeatGrace(date);
    if (seat.canceled()) return l10n.devicesSeatCanceled(date);
    return l10n.devicesSeatRenews(date);
}

DevicesScreenState::DevicesScreenState(SessionController& session, BillingController& billing,
                                       ui::ScreenHost& host, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_billing(billing),
      m_host(host),
      m_callbacks(std::move(callbacks)) {}

void DevicesScreenState::setSeatBusy(bool busy) {
    m_seatBusy = busy;
    emit changed();
}

void DevicesScreenState::initialise() {
    QPointer<DevicesScreenState> self(this);
    m_host.afterNextFrame([self] {
        if (!self || !self->m_host.mounted()) return;
        const AuthGateStatus status = self->m_session.status();
        // Other statuses leave without a request.
        if (status != AuthGateStatus::authorized && status != AuthGateStatus::noSubscription &&
            status != AuthGateStatus::checkingSubscription)
            return;
        runDetached(self->m_session.loadAccountDevices());
    });
}

QCoro::Task<void> DevicesScreenState::openSeatCheckout(QString presetAmount) {
    if (m_seatBusy) co_return;
    QPointer<DevicesScreenState> self(this);
    setSeatBusy(true);
    // QCoro tasks start when called, so both loads overlap and the wait is that of the slower one.
    auto methods = m_billing.loadPaymentMethods();
    auto account = m_billing.refreshAccount();
    co_await std::move(methods);
    co_await std::move(account);
    if (!self || !m_host.mounted()) co_return;
    // The flag covers the preparation, not the open sheet, so seatBusy() is false again before the
    // route opens.
    setSeatBusy(false);

    const auto& profile = m_session.profile();
    CheckoutSheetInputs inputs;
    inputs.billing = &m_billing;
    inputs.telegramLinked = m_session.authMethod() == QStringLiteral("telegram") ||
                            (profile && profile->telegram_linked());
    inputs.openAccountSecurity = m_callbacks.openAccountSecurity;
    inputs.payItemFromBalance = [this] { return purchaseExtraSeatWithBalance(); };
    inputs.presetAmount = presetAmount;
    inputs.purpose = QStringLiteral("extra_device_seat");
    inputs.cardAllowed = false;
    // Set before the route opens and kept until it closes, so checkout() has a value for the
    // sheet's whole life.
    m_checkout = std::move(inputs);
    co_await m_host.openRoute(checkoutSheetRoute());
    if (!self) co_return;
    m_checkout.reset();
    // Runs however the sheet was closed, paid or not.
    co_await m_session.loadAccountDevices();
}

// Ends in true or in an exception; false is not returned.
QCoro::Task<bool> DevicesScreenState::purchaseExtraSeatWithBalance() {
    // The checkout sheet pays; this screen may be closed before the answer comes.
    QPointer<DevicesScreenState> self(this);
    // A reference kept in the coroutine's frame, so the steps after the wait need no member of
    // this object.
    SessionController& session = m_session;
    const usermanager::PurchaseExtraDeviceSeatResponse answer =
        co_await session.purchaseExtraDeviceSeat();
    if (answer.success()) {
        co_await session.loadAccountDevices();
        co_return true;
    }
    // The self test comes before m_callbacks, which dies with this object. Opening the top-up does
    // not replace the error: the throw below still follows.
    if (answer.insufficient_funds() && self && m_callbacks.openTopUp) m_callbacks.openTopUp();
    throw AppError(describePaymentError(text(answer.error_code()), text(answer.message())));
}

QCoro::Task<void> DevicesScreenState::removeDevice(QString deviceId) {
    if (deviceId.trimmed().isEmpty()) co_return;
    QPointer<DevicesScreenState> self(this);
    try {
        const usermanager::RemoveAccountDeviceResponse answer =
            co_await m_session.removeAccountDevice(deviceId);
        // Checked before the host is used for the refusal or the list is reloaded.
        if (!self || !m_host.mounted()) co_return;
        if (!answer.success()) {
            m_host.hapticTap();
            m_host.showSnack(
                signInResponseErrorText(text(answer.error_code()), text(answer.message())),
                ui::SnackDurations::failure);
            co_return;
        }
        co_await m_session.loadAccountDevices();
    } catch (...) {
        if (!self || !m_host.mounted()) co_return;
        m_host.hapticTap();
        m_host.showSnack(AppLocalizations::current().deviceRemoveFailed(),
                         ui::SnackDurations::failure);
    }
}

QCoro::Task<void> DevicesScreenState::cancelExtraSeat(QString seatId) {
    if (m_seatBusy || seatId.trimmed().isEmpty()) co_return;
    QPointer<DevicesScreenState> self(this);
    setSeatBusy(true);
    try {
        const usermanager::CancelExtraDeviceSeatResponse answer =
            co_await m_session.cancelExtraDeviceSeat(seatId);
        if (!self || !m_host.mounted()) co_return;
        // No return in this branch: a refusal goes on to the last line, which clears the busy
        // flag.
        if (!answer.success()) {
            m_host.hapticTap();
            m_host.showSnack(
                describePaymentError(text(answer.error_code()), text(answer.message())),
                ui::SnackDurations::failure);
        }
    } catch (...) {
        if (!self || !m_host.mounted()) co_return;
        m_host.hapticTap();
        m_host.showSnack(AppLocalizations::current().deviceSeatCancelFailed(),
                         ui::SnackDurations::failure);
    }
    // Shared by success, refusal and exception, so the seat buttons can be used again after each.
    if (self && m_host.mounted()) setSeatBusy(false);
}

}  // namespace zavro
