/*
 * Runs purchases from the balance as coroutines and reports the outcome on the screen that asked.
 * Both follow one path: await the session, check that the screen is still shown, then test for
 * insufficient funds, success and other refusals in that order, with thrown errors ending in the
 * same kind of snack bar. A result of false also covers a screen that has gone, whatever the
 * purchase came to.
 */
#include "app/screens/account/balance_payments.h"

#include "app/account/session_controller.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"

#include <QPointer>

#include <utility>

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

constexpr int64_t kGiB = int64_t(1) << 30;

void refuse(PayingScreen& screen, const QString& message) {
    screen.hapticTap();
    screen.showSnack(message, ui::SnackDurations::payment);
}

}  // namespace

// The QPointer turns null when the state is destroyed, and && then stops before the host is
// touched. The other two callbacks use the host pointer unchecked, so shown() must be asked before
// them.
PayingScreen PayingScreen::of(QObject* alive, ui::ScreenHost& host) {
    QPointer<QObject> guard(alive);
    ui::ScreenHost* screen = &host;
    return {[guard, screen] { return guard && screen->mounted(); },
            [screen] { screen->hapticTap(); },
            [screen](const QString& text, std::chrono::milliseconds duration) {
                screen->showSnack(text, duration);
            }};
}

// With only purchasedGb 10 and giftGb 2 set, the result is 12 * 1073741824 = 12884901888 bytes.
// The cast comes before the multiplication to keep the product in 64 bits.
int64_t fallbackCreditedBytes(const TrafficPackageOffer& offer) {
    if (offer.creditedBytes >= 1) return int64_t(offer.creditedBytes);
    if (offer.creditedGb >= 1) return int64_t(offer.creditedGb) * kGiB;
    const uint64_t gigabytes = offer.purchasedGb + offer.giftGb;
    if (gigabytes >= 1) return int64_t(gigabytes) * kGiB;
    return 0;
}

// The screen and the plan are taken by value because the coroutine outlives the call's arguments;
// the session is a reference and must live until it ends.
QCoro::Task<bool> payPlanFromBalance(SessionController& session, PayingScreen screen,
                                     SubscriptionPlan plan,
                                     std::function<QString(std::exception_ptr)> failureText) {
    const AppLocalizations& l = AppLocalizations::current();
    try {
        const auto answer = co_await session.purchaseSubscriptionWithBalance(plan.id);
        if (!screen.shown()) co_return false;
        if (answer.insufficient_funds()) {
            refuse(screen, l.notEnoughFunds());
            co_return false;
        }
        if (answer.success()) {
            screen.showSnack(l.planPaidFromBalance(planDisplayName(l, plan.id, plan.name)),
                             ui::SnackDurations::payment);
            co_return true;
        }
        refuse(screen, describePaymentError(text(answer.error_code()), text(answer.message())));
        co_return false;
    } catch (...) {
        // The screen may have gone during the await, so a failure needs the same check as an
        // answer.
        if (!screen.shown()) co_return false;
        refuse(screen, failureText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> payTrafficPackageFromBalance(SessionController& session, PayingScreen screen,
                                               TrafficPackageOffer offer) {
    const AppLocalizations& l = AppLocalizations::current();
    try {
        const int64_t fallback = fallbackCreditedBytes(offer);
        const auto answer =
            co_await session.purchaseTrafficPackageWithBalance(fallback, offer.packageId);
        if (!screen.shown()) co_return false;
        if (answer.insufficient_funds()) {
            refuse(screen, l.notEnoughFunds());
            co_return false;
        }
        if (answer.success()) co_return true;
        refuse(screen, describePaymentError(text(answer.error_code()), text(answer.message())));
        co_return false;
    } catch (...) {
        if (!screen.shown()) co_return false;
        refuse(screen, paymentErrorText(std::current_exception()));
        co_return false;
    }
}

}  // namespace zavro
