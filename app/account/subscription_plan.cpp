/*
 * Converts backend subscription records into plans and keeps those that may be offered for
 * purchase.
 */
#include "app/account/subscription_plan.h"

namespace zavro {

SubscriptionPlan SubscriptionPlan::fromInfo(const usermanager::SubscriptionInfo& info) {
    SubscriptionPlan plan;
    plan.id = QString::fromStdString(info.id());
    plan.name = QString::fromStdString(info.name());
    plan.description = QString::fromStdString(info.description());
    plan.price = info.price();
    plan.durationDays = info.duration_days();
    plan.planMode = QString::fromStdString(info.plan_mode());
    plan.includedTrafficGb = info.included_traffic_gb();
    plan.billable = info.billable();
    return plan;
}

QList<SubscriptionPlan> plansFromSubscriptions(
    const google::protobuf::RepeatedPtrField<usermanager::SubscriptionInfo>& subscriptions) {
    QList<SubscriptionPlan> plans;
    for (const auto& info : subscriptions) {
        // Normalized for the comparison only: " zavro_5g " matches, while the resulting plan keeps
        // the backend's spelling in planMode.
        const QString mode = QString::fromStdString(info.plan_mode()).trimmed().toUpper();
        // A price of 0 fails the test, so a free plan is left out even when it is billable.
        if (info.price() > 0 && mode == QLatin1String("ZAVRO_5G") && info.billable()) {
            plans.append(SubscriptionPlan::fromInfo(info));
        }
    }
    return plans;
}

}  // namespace zavro
