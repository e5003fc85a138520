#pragma once

// One opened plans sheet, shared by the sheet and the reloads its first build starts; a reload
// that answers after the sheet closed changes nothing in it.

#include "app/account/subscription_plan.h"

#include <QList>

#include <functional>

#include <memory>
#include <optional>

namespace zavro {

struct PlansSheetContext {
    QList<SubscriptionPlan> plans;
    // The sheet has no plans yet and waits for them.
    bool loadingPlans = false;
    std::optional<bool> rewardClaimed;
    bool open = true;
    bool reloadStarted = false;
    bool telegramLinked = false;
    // Closes the sheet; set by the sheet when it is shown.
    std::function<void()> close;
    // Set by the sheet's widget; called after a reload changed the sheet.
    std::function<void()> changed;
};

// The plans that cost something, in order.
QList<SubscriptionPlan> pricedPlans(const QList<SubscriptionPlan>& plans);

}  // namespace zavro
