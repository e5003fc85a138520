#pragma once

// Purchases from the balance as the home and profile screens run them: the session's purchase,
// then a snack bar on the screen that asked, while it is still shown.

#include "app/account/subscription_plan.h"
#include "app/api/traffic_package_offer.h"
#include "app/core/ui/screen_host.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>

namespace zavro {

class SessionController;

// The bytes a package credits when the answer does not say: creditedBytes, else creditedGb GiB,
// else purchasedGb + giftGb GiB, else 0.
int64_t fallbackCreditedBytes(const TrafficPackageOffer& offer);

// The screen that pays. `shown` is asked first after the purchase; the others only while it
// holds.
struct PayingScreen {
    std::function<bool()> shown;
    std::function<void()> hapticTap;
    std::function<void(const QString& text, std::chrono::milliseconds duration)> showSnack;

    // A state over a screen host; `alive` says whether the state still exists.
    static PayingScreen of(QObject* alive, ui::ScreenHost& host);
};

// True when paid. A thrown failure shows `failureText` of it.
QCoro::Task<bool> payPlanFromBalance(SessionController& session, PayingScreen screen,
                                     SubscriptionPlan plan,
                                     std::function<QString(std::exception_ptr)> failureText);
// True when paid; success shows nothing (the checkout shows its success step).
QCoro::Task<bool> payTrafficPackageFromBalance(SessionController& session, PayingScreen screen,
                                               TrafficPackageOffer offer);

}  // namespace zavro
