// The account side's pure rules: money amounts, the traffic merge, the plan filter, crypto
// assets, purchase keys and identity labels.

#include "app/account/amount_text.h"
#include "app/account/balance_purchase.h"
#include "app/account/billing_controller.h"
#include "app/account/subscription_plan.h"
#include "app/account/traffic_quota_state.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

using namespace zavro;

namespace {

// Unsigned, to match the byte counters it is compared with.
constexpr uint64_t kGiB = 1ull << 30;

// The amount is handled as text because a double would lose kopecks when cut: 0.29 * 100 is
// 28.999999999999996, which would give 0.28. Further decimals are dropped, not rounded, so
// "12,345" gives 12.34.
TEST(AmountText, WorksOnTheDigitsAndCutsAfterTwoDecimals) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"2.01", "2.01"},
        {"0.29", "0.29"},
        {"12,345", "12.34"},
        {"7", "7.00"},
        {" 150 ", "150.00"},
        {".5", "0.50"},
        {"5.", "5.00"},
        {"007.1", "7.10"},
        {"-12.349", "-12.34"},
        {"+3,5", "3.50"},
        {"-0.001", "0.00"},
        {"-0", "0.00"},
        {"1e3", "0.00"},
        {"NaN", "0.00"},
        {"Infinity", "0.00"},
        {"abc", "0.00"},
        {"", "0.00"},
        {".", "0.00"},
        {"1.2.3", "0.00"},
        {"--1", "0.00"},
        {"99999999999999999999.999", "99999999999999999999.99"},
    };
    // A text that is not one plain number gives 0.00, exponents included. A negative amount cut to
    // nothing loses its sign, and the last row has more digits than a 64-bit integer or a double
    // can hold.
    for (const auto& c : cases) {
        EXPECT_EQ(formatAmountText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
    }
}

// Only the values the plan filter looks at vary; duration and traffic are the same for each plan.
usermanager::SubscriptionInfo plan(const char* id, int64_t price, const char* mode, bool billable) {
    usermanager::SubscriptionInfo info;
    info.set_id(id);
    info.set_name(id);
    info.set_price(price);
    info.set_duration_days(30);
    info.set_plan_mode(mode);
    info.set_included_traffic_gb(50);
    info.set_billable(billable);
    return info;
}

TEST(SubscriptionPlans, OnlyPricedBillableFastPlansAreOfferedInTheBackendsOrder) {
    usermanager::ListSubscriptionsResponse answer;
    *answer.add_subscriptions() = plan("free", 0, "ZAVRO_5G", true);
    *answer.add_subscriptions() = plan("standard", 199, "STANDARD", true);
    *answer.add_subscriptions() = plan("year", 2490, " zavro_5g ", true);
    *answer.add_subscriptions() = plan("hidden", 99, "ZAVRO_5G", false);
    *answer.add_subscriptions() = plan("month", 299, "ZAVRO_5G", true);
    // "free" falls out for its zero price, "standard" for its mode and "hidden" for not being
    // billable. "year" stays ahead of the cheaper "month", since nothing is sorted.
    const QList<SubscriptionPlan> plans = plansFromSubscriptions(answer.subscriptions());
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(plans[0].id, "year");
    // The mode is matched trimmed and without regard to case, but kept as it was received.
    EXPECT_EQ(plans[0].planMode, " zavro_5g ");
    EXPECT_EQ(plans[1].id, "month");
    EXPECT_EQ(plans[1].price, 299);
    EXPECT_EQ(plans[1].includedTrafficGb, 50);
}

// Sets the traffic fields even when the balance is 0, so the status word alone tells a real zero
// from a missing figure.
usermanager::GetSelfInfoResponse selfInfoTraffic(uint64_t balance, const char* status,
                                                 bool withPackage) {
    usermanager::GetSelfInfoResponse s;
    s.set_traffic_balance_bytes(balance);
    s.set_traffic_used_bytes(0);
    s.set_traffic_total_bytes(balance);
    s.set_quota_status(status);
    s.set_quota_limit_exceeded(false);
    s.set_traffic_auto_topup_enabled(true);
    if (withPackage) {
        auto* action = s.add_traffic_package_actions();
        action->set_package_id("p-10");
        action->set_price_rub(150);
    }
    return s;
}

TrafficQuotaState knownFiveGib() {
    TrafficQuotaState state;
    state.routeMode = "ZAVRO_5G";
    state.includedTrafficGb = 50;
    state.balanceBytes = 5 * kGiB;
    state.totalBytes = 5 * kGiB;
    state.quotaStatus = "available";
    return state;
}

TEST(TrafficQuota, AnAnswerWithoutFiguresKeepsKnownFiguresButTakesSwitchAndPackages) {
    const TrafficQuotaState old = knownFiveGib();
    // The answer does carry traffic fields, hence the true flag, but its "Unavailable" status with
    // zeros means the figures are not known. The 5 GiB therefore stay.
    const auto kept = mergeTrafficState(
        old, TrafficQuotaState::fromSelfInfo(selfInfoTraffic(0, " Unavailable ", true)), true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->balanceBytes, 5 * kGiB);
    EXPECT_EQ(kept->quotaStatus, "available");
    EXPECT_EQ(kept->includedTrafficGb, 50);
    // The switch and the package list do not depend on the figures, so they come from the new
    // answer.
    EXPECT_TRUE(kept->autoTopUpEnabled);
    ASSERT_EQ(kept->packages.size(), 1);
    EXPECT_EQ(kept->packages[0].packageId, "p-10");

    // An exhausted quota is a real figure: it replaces the old one.
    const auto replaced = mergeTrafficState(
        old, TrafficQuotaState::fromSelfInfo(selfInfoTraffic(0, "exhausted", false)), true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->balanceBytes, 0u);
    EXPECT_EQ(replaced->quotaStatus, "exhausted");
    // The new state replaces the old one whole: the 50 GB of the plan are not carried over.
    EXPECT_EQ(replaced->includedTrafficGb, 0);
}

TEST(TrafficQuota, AProfileWithoutTrafficFieldsChangesNothingKnown) {
    TrafficQuotaState old;
    old.routeMode = "ZAVRO_5G";
    usermanager::GetMeResponse me;
    me.set_success(true);
    EXPECT_FALSE(meCarriesTraffic(me));
    // An empty result tells the caller to leave its state alone, which differs from a state full
    // of zeros.
    EXPECT_FALSE(mergeTrafficState(old, TrafficQuotaState::fromMe(me), meCarriesTraffic(me)));
    // Setting a field marks it as present whatever its value, and presence is what the check looks
    // at.
    me.set_quota_status("");  // present, even empty
    EXPECT_TRUE(meCarriesTraffic(me));
    usermanager::GetSelfInfoResponse empty;
    EXPECT_FALSE(selfInfoCarriesTraffic(empty));
    // One package entry is enough, even with no field set in it.
    empty.add_traffic_package_actions();
    EXPECT_TRUE(selfInfoCarriesTraffic(empty));
}

TEST(TrafficQuota, SnapshotQuotaMapsItsStatusAndDefaultsTheMode) {
    const struct {
        XrayQuotaStatus status;
        const char* word;
    } cases[] = {{XRAY_QUOTA_STATUS_AVAILABLE, "available"},
                 {XRAY_QUOTA_STATUS_LOW, "low"},
                 {XRAY_QUOTA_STATUS_EXHAUSTED, "exhausted"},
                 {XRAY_QUOTA_STATUS_NOT_BILLABLE, "not_billable"},
                 {XRAY_QUOTA_STATUS_UNSPECIFIED, "old-word"}};
    for (const auto& c : cases) {
        TrafficQuotaState old;
        // A word no status maps to, so the unspecified case can show that the old word is kept.
        old.quotaStatus = "old-word";
        old.packages.append(TrafficPackageOffer{});
        XrayTrafficQuotaState quota;
        quota.set_status(c.status);
        quota.set_balance_bytes(7);
        quota.set_used_bytes(3);
        quota.set_total_bytes(10);
        quota.set_traffic_auto_topup_enabled(true);
        const TrafficQuotaState next = withQuota(old, quota);
        EXPECT_EQ(next.quotaStatus, c.word);
        EXPECT_EQ(next.routeMode, "ZAVRO_5G");
        EXPECT_EQ(next.balanceBytes, 7u);
        EXPECT_EQ(next.usedBytes, 3u);
        EXPECT_EQ(next.totalBytes, 10u);
        EXPECT_TRUE(next.autoTopUpEnabled);
        // The quota message brings no packages, so the offers already known must survive the
        // update.
        EXPECT_EQ(next.packages.size(), 1);
    }
    TrafficQuotaState gaming;
    gaming.routeMode = "GAMING";
    // The default mode fills only an empty one.
    EXPECT_EQ(withQuota(gaming, XrayTrafficQuotaState()).routeMode, "GAMING");
}

TEST(TrafficQuota, PurchaseCreditsTheFallbackOrTakesTheBackendsBalance) {
    TrafficQuotaState old;
    old.balanceBytes = 100;
    old.totalBytes = 200;
    old.quotaLimitExceeded = true;
    old.quotaStatus = "exhausted";

    PurchaseTrafficPackageWithBalanceResponse bare;
    bare.set_success(true);
    // The answer names neither a balance nor a package, so the fallback of 1 GiB is added to both
    // balance and total, and the quota opens again.
    const TrafficQuotaState credited = withTrafficPurchase(old, bare, int64_t(1) << 30);
    EXPECT_EQ(credited.balanceBytes, 100 + kGiB);
    EXPECT_EQ(credited.totalBytes, 200 + kGiB);
    EXPECT_EQ(credited.quotaStatus, "available");
    EXPECT_FALSE(credited.quotaLimitExceeded);
    EXPECT_EQ(credited.routeMode, "ZAVRO_5G");

    PurchaseTrafficPackageWithBalanceResponse zero;
    // An explicit zero counts as a balance and replaces the 100. With nothing credited the total
    // stays 200 and the status "exhausted", yet the exceeded flag is cleared.
    zero.set_traffic_balance_bytes(0);
    const TrafficQuotaState nothing = withTrafficPurchase(old, zero, 0);
    EXPECT_EQ(nothing.balanceBytes, 0u);
    EXPECT_EQ(nothing.totalBytes, 200u);
    EXPECT_EQ(nothing.quotaStatus, "exhausted");
    EXPECT_FALSE(nothing.quotaLimitExceeded);

    PurchaseTrafficPackageWithBalanceResponse withPackage;
    withPackage.mutable_package()->set_credited_bytes(50);
    // The package's own 50 bytes win over the fallback of 999: 200 + 50 = 250.
    EXPECT_EQ(withTrafficPurchase(old, withPackage, 999).totalBytes, 250u);
}

TEST(TrafficQuota, FastModeAndTrafficData) {
    TrafficQuotaState state;
    EXPECT_FALSE(state.hasTrafficData());
    state.routeMode = " zavro_5g ";
    EXPECT_TRUE(state.isFastMode());
    // The fast mode alone counts as traffic data, even with all counters at zero; another mode
    // needs a figure, such as the one used byte below.
    EXPECT_TRUE(state.hasTrafficData());
    state.routeMode = "STANDARD";
    EXPECT_FALSE(state.hasTrafficData());
    state.usedBytes = 1;
    EXPECT_TRUE(state.hasTrafficData());
}

TEST(BillingAssets, KnownCodesOfCryptoMethodsInTheFixedOrder) {
    auto method = [](const char* kind, QStringList currencies) {
        PaymentMethod m;
        m.kind = kind;
        m.currencies = currencies;
        m.active = true;
        return m;
    };
    // The result follows the fixed order and not the order of the input, with codes trimmed and
    // upper-cased.
    EXPECT_EQ(BillingController::cryptoAssetsFrom({method("Crypto", {" usdt", " eth "})}),
              QStringList({"ETH", "USDT"}));
    EXPECT_EQ(BillingController::cryptoAssetsFrom({method("crypto", {"DOGE"})}), QStringList());
    EXPECT_EQ(BillingController::cryptoAssetsFrom({method("card", {"BTC"})}), QStringList());
    // XMR is offered by both methods but listed once, and BTC comes first although it was found
    // later.
    EXPECT_EQ(BillingController::cryptoAssetsFrom(
                  {method("crypto", {"xmr"}), method("crypto", {"BTC", "XMR"})}),
              QStringList({"BTC", "XMR"}));
}

TEST(BalancePurchase, KeysCarryTheMillisecondAndFundsAreRecognised) {
    // The clock stands still, so the millisecond in the keys is known in advance.
    ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC));
    EXPECT_EQ(idempotencyKey("subscription-balance", clock), "subscription-balance-1700000000123");
    EXPECT_EQ(idempotencyKey("traffic-package-balance", clock),
              "traffic-package-balance-1700000000123");
    // Either the trimmed code or the phrase inside the message is enough; "insufficient" without
    // "funds" is not.
    EXPECT_TRUE(isInsufficientFunds(" insufficient_funds ", ""));
    EXPECT_TRUE(isInsufficientFunds("validation_failed", "Payment failed: Insufficient Funds"));
    EXPECT_FALSE(isInsufficientFunds("validation_failed", "insufficient"));
}

}  // namespace
