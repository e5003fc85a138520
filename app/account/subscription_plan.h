#pragma once

// A plan offered for purchase, and the filter that decides which backend plans are offered.

#include "app/api/proto/usermanager.pb.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace zavro {

struct SubscriptionPlan {
    QString id;
    QString name;
    QString description;
    int64_t price = 0;  // whole roubles
    int durationDays = 0;
    QString planMode;
    int64_t includedTrafficGb = 0;
    bool billable = false;

    static SubscriptionPlan fromInfo(const usermanager::SubscriptionInfo& info);
    bool operator==(const SubscriptionPlan&) const = default;
};

// In the backend's order, the plans that are priced, billable and of the mode "ZAVRO_5G".
QList<SubscriptionPlan> plansFromSubscriptions(
    const google::protobuf::RepeatedPtrField<usermanager::SubscriptionInfo>& subscriptions);

}  // namespace zavro
