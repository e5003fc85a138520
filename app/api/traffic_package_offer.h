#pragma once

// A mobile-traffic package on offer, as the account answers list it, and the six call headers
// that describe it on a package deposit.

#include "app/api/proto/usermanager.pb.h"
#include "app/api/unary_call.h"

#include <QString>

#include <cstdint>

namespace zavro {

struct TrafficPackageOffer {
    QString packageId;
    QString displayName;
    QString displayNameEn;
    uint64_t purchasedGb = 0;
    uint64_t giftGb = 0;
    uint64_t creditedGb = 0;
    uint64_t creditedBytes = 0;
    int64_t priceRub = 0;
    bool active = false;
    bool purchaseEnabled = false;
    QString purchaseAction;
    QString deepLink;

    static TrafficPackageOffer fromAction(const usermanager::TrafficPackageAction& action);
    bool operator==(const TrafficPackageOffer&) const = default;
};

// "x-traffic-package-id", "-price-rub", "-purchased-gb", "-gift-gb", "-credited-gb" and
// "-credited-bytes", in this order; numbers as decimal texts.
CallMetadata trafficPackageHeaders(const TrafficPackageOffer& offer);

}  // namespace zavro
