/*
 * Builds the traffic quota picture from server answers and works out the next one when something
 * changes. A full answer is converted by fromMe() or fromSelfInfo() and then weighed against the
 * known state in mergeTrafficState(), while a snapshot's quota or a finished purchase is applied
 * to a copy of the current state. Every function returns a new value and leaves its inputs alone,
 * so storing and publishing the result is up to the caller.
 */
#include "app/account/traffic_quota_state.h"

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QList<TrafficPackageOffer> offersOf(
    const google::protobuf::RepeatedPtrField<usermanager::TrafficPackageAction>& actions) {
    QList<TrafficPackageOffer> offers;
    for (const auto& action : actions) offers.append(TrafficPackageOffer::fromAction(action));
    return offers;
}

// Quota figures and purchases imply the fast mode when none is known yet. A mode that is already
// set is kept, even if it is a different one.
QString routeModeOrFast(const QString& routeMode) {
    return routeMode.isEmpty() ? QStringLiteral("ZAVRO_5G") : routeMode;
}

}  // namespace

// Absent fields read as 0, false or empty, so the result cannot show whether the server sent them.
// meCarriesTraffic() has to be asked about the answer itself.
TrafficQuotaState TrafficQuotaState::fromMe(const usermanager::GetMeResponse& me) {
    TrafficQuotaState state;
    state.routeMode = text(me.plan_mode());
    state.includedTrafficGb = me.included_traffic_gb();
    state.includedTrafficBytes = me.included_traffic_bytes();
    state.balanceBytes = me.traffic_balance_bytes();
    state.usedBytes = me.traffic_used_bytes();
    state.totalBytes = me.traffic_total_bytes();
    state.autoTopUpEnabled = me.traffic_auto_topup_enabled();
    state.quotaLimitExceeded = me.quota_limit_exceeded();
    state.quotaStatus = text(me.quota_status());
    state.packages = offersOf(me.traffic_package_actions());
    return state;
}

TrafficQuotaState TrafficQuotaState::fromSelfInfo(
    const usermanager::GetSelfInfoResponse& selfInfo) {
    TrafficQuotaState state;
    state.routeMode = text(selfInfo.plan_mode());
    state.balanceBytes = selfInfo.traffic_balance_bytes();
    state.usedBytes = selfInfo.traffic_used_bytes();
    state.totalBytes = selfInfo.traffic_total_bytes();
    state.autoTopUpEnabled = selfInfo.traffic_auto_topup_enabled();
    state.quotaLimitExceeded = selfInfo.quota_limit_exceeded();
    state.quotaStatus = text(selfInfo.quota_status());
    state.packages = offersOf(selfInfo.traffic_package_actions());
    return state;
}

bool TrafficQuotaState::isFastMode() const {
    return routeMode.trimmed().toUpper() == QLatin1String("ZAVRO_5G");
}

// Fast mode counts as data even with all figures at 0. The status text, the auto top-up flag and
// the included traffic do not count on their own.
bool TrafficQuotaState::hasTrafficData() const {
    return isFastMode() || hasByteFigures() || quotaLimitExceeded || !packages.isEmpty();
}

// Tests presence, not value: a balance sent as 0 counts as carried. The package list has no
// presence flag, so its size is used.
bool meCarriesTraffic(const usermanager::GetMeResponse& me) {
    return me.has_plan_mode() || me.has_included_traffic_gb() || me.has_included_traffic_bytes() ||
           me.has_traffic_balance_bytes() || me.has_traffic_used_bytes() ||
           me.has_traffic_total_bytes() || me.has_traffic_auto_topup_enabled() ||
           me.has_quota_limit_exceeded() || me.has_quota_status() ||
           me.traffic_package_actions_size() > 0;
}

bool selfInfoCarriesTraffic(const usermanager::GetSelfInfoResponse& selfInfo) {
    return selfInfo.has_plan_mode() || selfInfo.has_traffic_balance_bytes() ||
           selfInfo.has_traffic_used_bytes() || selfInfo.has_traffic_total_bytes() ||
           selfInfo.has_traffic_auto_topup_enabled() || selfInfo.has_quota_limit_exceeded() ||
           selfInfo.has_quota_status() || selfInfo.traffic_package_actions_size() > 0;
}

std::optional<TrafficQuotaState> mergeTrafficState(const TrafficQuotaState& current,
                                                   const TrafficQuotaState& next, bool carried) {
    const QString nextStatus = next.quotaStatus.trimmed().toLower();
    // Zeros count as "no figures" only beside a status that explains them. Zeros with "exhausted"
    // are a real reading and replace the old figures.
    const bool nextHasNoFigures =
        next.balanceBytes == 0 && next.usedBytes == 0 && next.totalBytes == 0 &&
        !next.quotaLimitExceeded &&
        (nextStatus.isEmpty() || nextStatus == QLatin1String("unavailable") ||
         nextStatus == QLatin1String("not_billable"));
    // With 500 bytes of balance known, an all-zero "unavailable" answer keeps the 500 along with
    // the old status and limit flag. The auto top-up flag still comes from the new answer, as do
    // its packages if it lists some.
    if (current.hasByteFigures() && nextHasNoFigures) {
        TrafficQuotaState kept = current;
        if (kept.routeMode.isEmpty()) kept.routeMode = next.routeMode;
        kept.autoTopUpEnabled = next.autoTopUpEnabled;
        if (!next.packages.isEmpty()) kept.packages = next.packages;
        return kept;
    }
    // Reached when there are no byte figures to protect or the new answer has its own. Known data
    // such as a package list then survives an answer without traffic fields; otherwise `next`
    // replaces the state whole.
    if (!carried && current.hasTrafficData()) return std::nullopt;
    return next;
}

// Packages and included traffic are not part of the quota and stay as they were.
TrafficQuotaState withQuota(const TrafficQuotaState& current, const XrayTrafficQuotaState& quota) {
    TrafficQuotaState state = current;
    state.routeMode = routeModeOrFast(current.routeMode);
    state.balanceBytes = quota.balance_bytes();
    state.usedBytes = quota.used_bytes();
    state.totalBytes = quota.total_bytes();
    state.autoTopUpEnabled = quota.traffic_auto_topup_enabled();
    state.quotaLimitExceeded = quota.quota_limit_exceeded();
    switch (quota.status()) {
        case XRAY_QUOTA_STATUS_AVAILABLE:
            state.quotaStatus = QStringLiteral("available");
            break;
        case XRAY_QUOTA_STATUS_LOW:
            state.quotaStatus = QStringLiteral("low");
            break;
        case XRAY_QUOTA_STATUS_EXHAUSTED:
            state.quotaStatus = QStringLiteral("exhausted");
            break;
        case XRAY_QUOTA_STATUS_NOT_BILLABLE:
            state.quotaStatus = QStringLiteral("not_billable");
            break;
        // An unrecognised status leaves the previous text standing while the figures above are
        // already updated.
        default:
            break;
    }
    return state;
}

TrafficQuotaState withTrafficPurchase(const TrafficQuotaState& current,
                                      const PurchaseTrafficPackageWithBalanceResponse& answer,
                                      int64_t fallbackCreditedBytes) {
    uint64_t credited = answer.has_package() ? answer.package().credited_bytes() : 0;
    // Zero credited bytes are treated like a missing package. A negative fallback becomes 0 here,
    // because converting it to unsigned would give a huge number.
    if (credited < 1) credited = fallbackCreditedBytes > 0 ? uint64_t(fallbackCreditedBytes) : 0;
    // The server's balance wins if present; otherwise it is computed. From balance 100 and total
    // 300, a credit of 50 gives 150 and 350. If the answer states a balance of 400, the balance is
    // 400 and the total is still 350.
    const uint64_t balance = answer.has_traffic_balance_bytes() ? answer.traffic_balance_bytes()
                                                                : current.balanceBytes + credited;
    TrafficQuotaState state = current;
    state.routeMode = routeModeOrFast(current.routeMode);
    state.balanceBytes = balance;
    state.totalBytes = current.totalBytes + credited;
    state.quotaLimitExceeded = false;
    // With a balance of 0 the earlier status stays, although the limit flag has been cleared.
    if (balance >= 1) state.quotaStatus = QStringLiteral("available");
    return state;
}

}  // namespace zavro
