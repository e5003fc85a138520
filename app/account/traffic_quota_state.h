#pragma once

// The client's picture of the mobile-traffic quota and of the packages on offer, and the rules
// that merge a new answer into what is already known.

#include "app/api/proto/usermanager.pb.h"
#include "app/api/proto/xray.pb.h"
#include "app/api/traffic_package_offer.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace zavro {

struct TrafficQuotaState {
    QString routeMode;
    int64_t includedTrafficGb = 0;
    int64_t includedTrafficBytes = 0;
    uint64_t balanceBytes = 0;
    uint64_t usedBytes = 0;
    uint64_t totalBytes = 0;
    bool autoTopUpEnabled = false;
    bool quotaLimitExceeded = false;
    QString quotaStatus;
    QList<TrafficPackageOffer> packages;

    static TrafficQuotaState fromMe(const usermanager::GetMeResponse& me);
    // The answer carries no included traffic: both stay 0.
    static TrafficQuotaState fromSelfInfo(const usermanager::GetSelfInfoResponse& selfInfo);

    // routeMode, trimmed and upper-cased, is "ZAVRO_5G".
    bool isFastMode() const;
    bool hasTrafficData() const;
    bool hasByteFigures() const { return balanceBytes >= 1 || usedBytes >= 1 || totalBytes >= 1; }

    bool operator==(const TrafficQuotaState&) const = default;
};

// Whether the answer has any traffic field present (or a non-empty package list).
bool meCarriesTraffic(const usermanager::GetMeResponse& me);
bool selfInfoCarriesTraffic(const usermanager::GetSelfInfoResponse& selfInfo);

// The state to publish when `next` arrives over `current`; none keeps the current one. An
// answer without figures ("unavailable", "not_billable", no status) does not wipe known
// figures, and an answer that carries no traffic does not replace known traffic data.
std::optional<TrafficQuotaState> mergeTrafficState(const TrafficQuotaState& current,
                                                   const TrafficQuotaState& next, bool carried);
// The current state with the figures of a snapshot's quota.
TrafficQuotaState withQuota(const TrafficQuotaState& current, const XrayTrafficQuotaState& quota);
// The current state after a package bought from the balance; `fallbackCreditedBytes` counts when
// the answer names no credited bytes.
TrafficQuotaState withTrafficPurchase(const TrafficQuotaState& current,
                                      const PurchaseTrafficPackageWithBalanceResponse& answer,
                                      int64_t fallbackCreditedBytes);

}  // namespace zavro
