/*
 * Turns a package from an account answer into a plain value, and such a value into call headers.
 * Both steps copy without checking, so a package that is inactive or not for sale converts like
 * any other.
 */
#include "app/api/traffic_package_offer.h"

#include <string>

namespace zavro {

// Fields missing from the message take their protobuf defaults.
TrafficPackageOffer TrafficPackageOffer::fromAction(
    const usermanager::TrafficPackageAction& action) {
    TrafficPackageOffer offer;
    offer.packageId = QString::fromStdString(action.package_id());
    offer.displayName = QString::fromStdString(action.display_name());
    offer.displayNameEn = QString::fromStdString(action.display_name_en());
    offer.purchasedGb = action.purchased_gb();
    offer.giftGb = action.gift_gb();
    offer.creditedGb = action.credited_gb();
    offer.creditedBytes = action.credited_bytes();
    offer.priceRub = action.price_rub();
    offer.active = action.active();
    offer.purchaseEnabled = action.purchase_enabled();
    offer.purchaseAction = QString::fromStdString(action.purchase_action());
    offer.deepLink = QString::fromStdString(action.deep_link());
    return offer;
}

// Gigabytes and bytes are sent as received, with no conversion between them. The id goes out as
// UTF-8, so callUnary would refuse one with non-ASCII characters.
CallMetadata trafficPackageHeaders(const TrafficPackageOffer& offer) {
    return {
        {"x-traffic-package-id", offer.packageId.toStdString()},
        {"x-traffic-package-price-rub", std::to_string(offer.priceRub)},
        {"x-traffic-package-purchased-gb", std::to_string(offer.purchasedGb)},
        {"x-traffic-package-gift-gb", std::to_string(offer.giftGb)},
        {"x-traffic-package-credited-gb", std::to_string(offer.creditedGb)},
        {"x-traffic-package-credited-bytes", std::to_string(offer.creditedBytes)},
    };
}

}  // namespace zavro
