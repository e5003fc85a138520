// The demo's account and billing RPCs over the shared store: plans, self info and profile with
// subscription and traffic, the client app snapshot, auto-renewal and traffic auto top-up,
// purchases from the balance, and the payment gateway with deposits.

#include <algorithm>
#include <string>
#include <vector>

#include <grpcpp/support/status_code_enum.h>

#include "app/api/proto/xray.pb.h"
#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_store.h"

namespace zavro::dev {

namespace {

// Unsigned 64-bit, so products with GB counts do not run out of 32 bits: 50 GB is 53,687,091,200
// bytes. Where a proto field or a count is signed, the code casts this to int64_t first, so that
// the multiplication stays signed.
constexpr uint64_t kGiB = 1ull << 30;

// One row of the plan list. `price` is in whole roubles: addPlans sends it as it stands, while
// purchaseSubscription multiplies it by 100, because balances are kept in kopecks. `includedGb`
// counts units of kGiB. A plan can be bought from the balance only with a price above zero and
// `billable` set; the other plans are still listed.
struct DemoPlan {
    const char* id;
    const char* name;
    int64_t price;
    int durationDays;
    const char* mode;
    int64_t includedGb;
    bool billable;
};

// Two priced fast plans, a free one and a standard one (the client offers only the first two).
const std::vector<DemoPlan>& demoPlans() {
    // Built on the first call and kept until the program ends, which is why findPlan may hand out
    // pointers into it. The list is const, so such a pointer does not go stale through a
    // reallocation.
    static const std::vector<DemoPlan> plans = {
        {"zavro5g-month", "Zavro 5G, 1 month", 299, 30, "ZAVRO_5G", 50, true},
        {"zavro5g-year", "Zavro 5G, 12 months", 2490, 365, "ZAVRO_5G", 600, true},
        {"free", "Free", 0, 7, "ZAVRO_5G", 1, false},
        {"standard-month", "Standard, 1 month", 199, 30, "STANDARD", 0, true},
    };
    return plans;
}

// A traffic top-up. What the user is credited is the sum of the purchased and the gift part, while
// the price, in whole roubles, is charged once for both: the second package costs 590 and credits
// 50 + 10 = 60 GB.
struct DemoPackage {
    const char* id;
    const char* name;
    uint64_t purchasedGb;
    uint64_t giftGb;
    int64_t priceRub;
};

// Same arrangement as demoPlans: one constant list for the life of the program, so findPackage can
// return a pointer into it.
const std::vector<DemoPackage>& demoPackages() {
    static const std::vector<DemoPackage> packages = {
        {"traffic-10gb", "10 GB", 10, 0, 150},
        {"traffic-50gb", "50 GB + 10 GB", 50, 10, 590},
    };
    return packages;
}

// Linear search by exact id. The `==` compares text, as the left side is a std::string. An unknown
// or empty id gives null, and the caller has to test for it.
const DemoPackage* findPackage(const std::string& id) {
    for (const auto& package : demoPackages()) {
        if (id == package.id) return &package;
    }
    return nullptr;
}

// Null for an id that is in no row. purchaseSubscription turns that into a refusal; meOf takes it
// as a plan without included traffic.
const DemoPlan* findPlan(const std::string& id) {
    for (const auto& plan : demoPlans()) {
        if (id == plan.id) return &plan;
    }
    return nullptr;
}

// "150", "12.5", "12.34" -> kopecks; negative on text that is no plain amount.
int64_t parseKopecks(const std::string& text) {
    // The digits before and after the point are gathered as two integers, so no floating-point
    // rounding can change an amount. "12.34" gives whole 12 and fraction 34, hence 1234.
    int64_t whole = 0;
    int64_t fraction = 0;
    int fractionDigits = 0;
    bool point = false;
    bool digits = false;
    for (char c : text) {
        // Only the first point is taken here. A second one fails this test and the digit test
        // below, so "1.2.3" ends as -1, as do signs, spaces and commas.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                whole = whole * 10 + (c - '0');
                // Tested after every digit, so the number stays far below the int64_t limit
                // however long the text is. 100,000,000 roubles still passes; a ninth or later
                // digit that takes it higher ends the parse at once.
                if (whole > 100'000'000) return -1;
            } else if (fractionDigits < 2) {
                // Two decimals are kept. Further digits are still checked to be digits but then
                // dropped, not rounded: "12.349" gives 1234 kopecks.
                fraction = fraction * 10 + (c - '0');
                ++fractionDigits;
            }
        } else {
            return -1;
        }
    }
    // Refuses the empty text and a lone ".", which would otherwise come out as a valid zero. One
    // digit on either side is enough: "5." is 500 and ".5" is 50.
    if (!digits) return -1;
    // A single decimal means tenths of a rouble: in "12.5" the fraction 5 becomes 50, and the
    // result is 12 * 100 + 50 = 1250. Without this step it would be 1205.
    if (fractionDigits == 1) fraction *= 10;
    return whole * 100 + fraction;
}

// Needs both an id and an expiry later than now; in the very second of the expiry the subscription
// already counts as ended. The id stays on the user after that, so code that tests just the id
// also sees expired subscriptions.
bool subscribed(const DemoUser& user) {
    return !user.subscriptionId.empty() && user.subscriptionExpiresAtUnix > DemoStore::nowUnix();
}

// Appends the package list to a response field; meOf uses it, and getSelfInfo copies the result
// from there. Entries are added to what `out` already holds, so it expects an empty field.
void addPackages(google::protobuf::RepeatedPtrField<usermanager::TrafficPackageAction>* out) {
    for (const auto& package : demoPackages()) {
        auto* action = out->Add();
        action->set_package_id(package.id);
        action->set_display_name(package.name);
        action->set_display_name_en(package.name);
        action->set_purchased_gb(package.purchasedGb);
        action->set_gift_gb(package.giftGb);
        // Credited amounts are worked out here and again in purchaseTrafficPackage. Both must use
        // purchased plus gift, or the offer would promise something other than what the purchase
        // adds.
        action->set_credited_gb(package.purchasedGb + package.giftGb);
        action->set_credited_bytes((package.purchasedGb + package.giftGb) * kGiB);
        action->set_price_rub(package.priceRub);
        action->set_active(true);
        action->set_purchase_enabled(true);
        action->set_purchase_action("balance");
    }
}

// The order of the tests matters. A user who was never credited has total and balance both zero
// and must come out as "unavailable", so the total is tested before the balance. Below 2 GiB is
// "low"; exactly 2 GiB is still "available". quotaOf compares these strings, so a renamed one has
// to be changed there too.
std::string quotaStatus(const DemoUser& user) {
    if (user.trafficTotalBytes == 0) return "unavailable";
    if (user.trafficBalanceBytes == 0) return "exhausted";
    if (user.trafficBalanceBytes < 2 * kGiB) return "low";
    return "available";
}

// The one place that turns a stored user into profile fields. getMe sends the result as it is,
// getSelfInfo copies from it and snapshot embeds it, so the three answers agree on the
// subscription and its traffic.
usermanager::GetMeResponse meOf(const DemoUser& user) {
    usermanager::GetMeResponse resp;
    resp.set_success(true);
    resp.set_user_id(user.userId);
    resp.set_email(user.email);
    resp.set_login(user.login);
    // A demo login always comes with its password.
    resp.set_password_auth_configured(!user.login.empty());
    resp.set_balance(DemoStore::roubles(user.balanceKopecks));
    resp.set_total_balance(DemoStore::roubles(user.balanceKopecks));
    resp.set_max_devices(3);
    resp.set_locale("en");
    resp.set_auto_renew(user.autoRenew);
    resp.set_card_bound(user.cardBound);
    // Tests the id, not whether the subscription still runs: an expired one is still reported with
    // its expiry and traffic, with the active flag false. Without an id all these fields stay
    // unset, and getSelfInfo relies on that when it asks has_plan_mode().
    if (!user.subscriptionId.empty()) {
        resp.set_subscription_id(user.subscriptionId);
        resp.set_plan_id(user.subscriptionId);
        resp.set_subscription_expires_at_unix(user.subscriptionExpiresAtUnix);
        resp.set_subscription_active(subscribed(user));
        resp.set_plan_mode("ZAVRO_5G");
        // The lookup gives null when the stored id is in no plan row; the included traffic is then
        // reported as 0 and the rest of the profile is still filled in.
        const DemoPlan* plan = findPlan(user.subscriptionId);
        const int64_t included = plan ? plan->includedGb : 0;
        resp.set_included_traffic_gb(included);
        resp.set_included_traffic_bytes(included * int64_t(kGiB));
        resp.set_traffic_balance_bytes(user.trafficBalanceBytes);
        resp.set_traffic_used_bytes(user.trafficUsedBytes);
        resp.set_traffic_total_bytes(user.trafficTotalBytes);
        resp.set_traffic_auto_topup_enabled(user.trafficAutoTopUp);
        resp.set_quota_limit_exceeded(user.trafficBalanceBytes == 0);
        resp.set_quota_status(quotaStatus(user));
        addPackages(resp.mutable_traffic_package_actions());
    }
    return resp;
}

// The snapshot's form of the quota. It starts from the text of quotaStatus so that both forms
// follow the same limits, and maps it to the enum. The last branch takes whatever is left, which
// is "unavailable", as not billable.
XrayTrafficQuotaState quotaOf(const DemoUser& user) {
    XrayTrafficQuotaState quota;
    const std::string status = quotaStatus(user);
    quota.set_status(status == "available"   ? XRAY_QUOTA_STATUS_AVAILABLE
                     : status == "low"       ? XRAY_QUOTA_STATUS_LOW
                     : status == "exhausted" ? XRAY_QUOTA_STATUS_EXHAUSTED
                                             : XRAY_QUOTA_STATUS_NOT_BILLABLE);
    quota.set_balance_bytes(user.trafficBalanceBytes);
    quota.set_used_bytes(user.trafficUsedBytes);
    quota.set_total_bytes(user.trafficTotalBytes);
    // The same 2 GiB below which quotaStatus says "low". The two are separate literals and have to
    // be changed together.
    quota.set_warning_threshold_bytes(2 * kGiB);
    quota.set_traffic_auto_topup_enabled(user.trafficAutoTopUp);
    // An empty balance counts as exceeded only when there was traffic to use up. A total of zero
    // means that nothing was credited yet.
    quota.set_quota_limit_exceeded(user.trafficTotalBytes > 0 && user.trafficBalanceBytes == 0);
    return quota;
}

// Debits the price, or fills the refusal of a purchase that the balance cannot pay.
template <class Response>
bool charge(DemoUser& user, int64_t kopecks, Response& resp) {
    // Recorded before any change, so the refusal and the success both show the balance as it was.
    // The template lets the subscription and the package purchase share this code, as both
    // responses have the same balance and error fields.
    resp.set_balance_before(DemoStore::roubles(user.balanceKopecks));
    // A balance equal to the price is enough and leaves zero. With 29,899 kopecks a plan of 299
    // roubles (29,900) is refused.
    if (user.balanceKopecks < kopecks) {
        resp.set_insufficient_funds(true);
        resp.set_error_code("insufficient_funds");
        resp.set_message("insufficient funds");
        // Nothing was debited, so before and after are the same. `success` is left at its proto
        // default of false, and the callers return this response at once, before they credit
        // anything.
        resp.set_balance_after(resp.balance_before());
        return false;
    }
    // The debit comes first and the new balance is reported from the user, so the answer shows
    // what is stored. The callers do all their checks on the plan or package before they get here,
    // as there is no refund path.
    user.balanceKopecks -= kopecks;
    resp.set_balance_after(DemoStore::roubles(user.balanceKopecks));
    return true;
}

// The handlers behind the account and billing calls. Most take the recorded call and the user it
// belongs to, change that user in place and return a complete answer. Refusals, such as an unknown
// plan, are ordinary messages with an error code and without `success`. The object itself holds
// nothing but the store, so all lasting state is in the user and the store.
class DemoAccount {
public:
    explicit DemoAccount(std::shared_ptr<DemoStore> store) : m_store(std::move(store)) {}

    Answer getMe(const RecordedCall&, DemoUser& user) { return Answer::message(meOf(user)); }

    // Copies from meOf instead of reading the user again, so the short and the full profile cannot
    // drift apart.
    Answer getSelfInfo(const RecordedCall&, DemoUser& user) {
        const usermanager::GetMeResponse me = meOf(user);
        usermanager::GetSelfInfoResponse resp;
        resp.set_success(true);
        resp.set_user_id(user.userId);
        resp.set_max_devices(3);
        resp.set_subscription_id(me.subscription_id());
        resp.set_subscription_active(me.subscription_active());
        resp.set_subscription_expires_at_unix(me.subscription_expires_at_unix());
        resp.set_plan_id(me.plan_id());
        // The plan mode is set by meOf only for a user with a subscription id, so its presence
        // stands for the whole block. Without one, the traffic and quota fields stay unset here as
        // well.
        if (me.has_plan_mode()) {
            resp.set_plan_mode(me.plan_mode());
            resp.set_traffic_balance_bytes(me.traffic_balance_bytes());
            resp.set_traffic_used_bytes(me.traffic_used_bytes());
            resp.set_traffic_total_bytes(me.traffic_total_bytes());
            resp.set_traffic_auto_topup_enabled(me.traffic_auto_topup_enabled());
            resp.set_quota_limit_exceeded(me.quota_limit_exceeded());
            resp.set_quota_status(me.quota_status());
            *resp.mutable_traffic_package_actions() = me.traffic_package_actions();
        }
        return Answer::message(resp);
    }

    // The same list for everyone, including the plans that purchaseSubscription refuses; each
    // entry's `billable` flag tells them apart.
    Answer listSubscriptions(const RecordedCall&, DemoUser&) {
        usermanager::ListSubscriptionsResponse resp;
        resp.set_success(true);
        addPlans(resp.mutable_subscriptions());
        return Answer::message(resp);
    }

    // Bundles what the single calls answer, the profile, the plans, the quota, the routes and the
    // switches, into one message with the time it was taken.
    Answer snapshot(const RecordedCall&, DemoUser& user) {
        GetClientAppSnapshotResponse resp;
        resp.set_success(true);
        *resp.mutable_profile() = meOf(user);
        addPlans(resp.mutable_subscriptions());
        // Left out altogether without a subscription id, which a client can tell from a quota that
        // is present and empty.
        if (!user.subscriptionId.empty()) *resp.mutable_quota() = quotaOf(user);
        // Bound by non-const reference so that each option can be moved into the response instead
        // of copied.
        for (XrayRouteOption& option : demoRouteOptions(m_store->routes))
            *resp.add_routes() = std::move(option);
        resp.set_auto_renew(user.autoRenew);
        resp.set_card_bound(user.cardBound);
        resp.set_traffic_auto_topup_enabled(user.trafficAutoTopUp);
        resp.set_channel_reward_status_available(true);
        resp.set_channel_reward_claimed(false);
        resp.set_snapshot_at_unix(DemoStore::nowUnix());
        resp.set_schema_version(1);
        return Answer::message(resp);
    }

    Answer getAutoRenewStatus(const RecordedCall&, DemoUser& user) {
        usermanager::GetAutoRenewStatusResponse resp;
        resp.set_success(true);
        resp.set_auto_renew(user.autoRenew);
        resp.set_card_bound(user.cardBound);
        return Answer::message(resp);
    }

    // The answer repeats the value read back from the user, not from the request, so it confirms
    // what was stored. getAutoRenewStatus and the profile show the same field afterwards.
    Answer setAutoRenew(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::SetAutoRenewRequest>();
        usermanager::SetAutoRenewResponse resp;
        resp.set_success(true);
        user.autoRenew = req.enabled();
        resp.set_auto_renew(user.autoRenew);
        return Answer::message(resp);
    }

    Answer getTrafficAutoTopUp(const RecordedCall&, DemoUser& user) {
        usermanager::GetTrafficAutoTopUpStatusResponse resp;
        resp.set_success(true);
        resp.set_traffic_auto_topup_enabled(user.trafficAutoTopUp);
        return Answer::message(resp);
    }

    // Stores the switch and answers with it. The new value also shows up in the profile and in the
    // quota of the snapshot.
    Answer setTrafficAutoTopUp(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::SetTrafficAutoTopUpRequest>();
        user.trafficAutoTopUp = req.enabled();
        usermanager::SetTrafficAutoTopUpResponse resp;
        resp.set_success(true);
        resp.set_traffic_auto_topup_enabled(user.trafficAutoTopUp);
        return Answer::message(resp);
    }

    // Runs in a fixed order: find the plan, debit, then extend the time, credit the traffic and
    // write the transaction. Both refusals come before the first change to the subscription, so a
    // refused purchase leaves the user as it was.
    Answer purchaseSubscription(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::PurchaseSubscriptionWithBalanceRequest>();
        usermanager::PurchaseSubscriptionWithBalanceResponse resp;
        const DemoPlan* plan = findPlan(req.subscription_id());
        // An unknown id and a plan that is not for sale get the same answer. The free plan stops
        // here: its price is 0, and a charge of 0 would pass with any balance.
        if (!plan || plan->price <= 0 || !plan->billable) {
            resp.set_error_code("subscription_not_found");
            resp.set_message("subscription not found");
            return Answer::message(resp);
        }
        resp.set_user_id(user.userId);
        // Roubles to kopecks, the unit of the balance: 299 becomes 29,900.
        const int64_t price = plan->price * 100;
        if (!charge(user, price, resp)) return Answer::message(resp);
        const int64_t now = DemoStore::nowUnix();
        // Time left on a running subscription is kept: with 10 days to go, a 30-day plan ends 40
        // days from now. An expired or missing one starts now. This has to be read before the next
        // two lines, which overwrite the fields that subscribed() looks at.
        const int64_t start = subscribed(user) ? user.subscriptionExpiresAtUnix : now;
        user.subscriptionId = plan->id;
        user.subscriptionExpiresAtUnix = start + int64_t(plan->durationDays) * 86'400;
        // Added to the total and the balance alike, so traffic left over is kept: 3 GiB remaining
        // plus a 50 GB plan gives a balance of 53 GiB. The used counter is not touched.
        user.trafficTotalBytes += uint64_t(plan->includedGb) * kGiB;
        user.trafficBalanceBytes += uint64_t(plan->includedGb) * kGiB;
        // Purchases are written with a negative amount, so that in the history they can be told
        // from credits such as a promo code.
        user.addTransaction("purchase", -price, "balance", std::string("subscription ") + plan->id,
                            DemoStore::nowUnix());
        resp.set_success(true);
        resp.set_subscription_id(plan->id);
        resp.set_starts_at_unix(start);
        resp.set_expires_at_unix(user.subscriptionExpiresAtUnix);
        return Answer::message(resp);
    }

    // Same order as purchaseSubscription: look up, debit, credit, record. It does not ask for a
    // running subscription and leaves the expiry alone; only traffic is added.
    Answer purchaseTrafficPackage(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<PurchaseTrafficPackageWithBalanceRequest>();
        PurchaseTrafficPackageWithBalanceResponse resp;
        const DemoPackage* package = findPackage(req.package_id());
        if (!package) {
            resp.set_error_code("traffic_package_not_found");
            resp.set_message("traffic package not found");
            return Answer::message(resp);
        }
        const int64_t price = package->priceRub * 100;
        if (!charge(user, price, resp)) return Answer::message(resp);
        // Purchased and gift part together, worked out once, so the balance, the total and the
        // answer all get the same number. For the 50 + 10 package this is 60 * 2^30 =
        // 64,424,509,440 bytes.
        const uint64_t credited = (package->purchasedGb + package->giftGb) * kGiB;
        user.trafficBalanceBytes += credited;
        user.trafficTotalBytes += credited;
        user.addTransaction("purchase", -price, "balance",
                            std::string("traffic package ") + package->id, DemoStore::nowUnix());
        resp.set_success(true);
        auto* bought = resp.mutable_package();
        bought->set_package_id(package->id);
        bought->set_display_name(package->name);
        bought->set_purchased_gb(package->purchasedGb);
        bought->set_gift_gb(package->giftGb);
        bought->set_credited_gb(package->purchasedGb + package->giftGb);
        bought->set_credited_bytes(credited);
        bought->set_price_rub(package->priceRub);
        bought->set_active(true);
        // Read after the credit, so the client gets the new balance without asking for the profile
        // again.
        resp.set_traffic_balance_bytes(user.trafficBalanceBytes);
        return Answer::message(resp);
    }

    // ---- payment gateway ----

    static Answer gatewayStatus() {
        // Static and without a user, because it answers before anybody has signed in;
        // installDemoAccount registers it apart from the others.
        paymentgateway::PaymentGatewayStatusResponse resp;
        resp.set_success(true);
        resp.set_service("paymentgateway");
        return Answer::message(resp);
    }

    // The account id is made from the user id, so it stays the same from call to call without
    // being stored.
    Answer getMyAccount(const RecordedCall&, DemoUser& user) {
        paymentgateway::GetMyAccountResponse resp;
        resp.set_success(true);
        resp.set_user_id(user.userId);
        resp.set_account_id("acc-" + user.userId);
        resp.set_balance(DemoStore::roubles(user.balanceKopecks));
        resp.set_total_balance(DemoStore::roubles(user.balanceKopecks));
        return Answer::message(resp);
    }

    Answer listPaymentMethods(const RecordedCall&, DemoUser&) {
        paymentgateway::ListPaymentMethodsResponse resp;
        resp.set_success(true);
        // Fills one method entry in `resp`, which it captures by reference; it is used only inside
        // this function. Each method gets the "app" channel.
        auto add = [&](const char* provider, const char* kind, const char* name,
                       std::vector<const char*> currencies, bool active) {
            auto* method = resp.add_methods();
            method->set_provider(provider);
            method->set_kind(kind);
            method->set_display_name(name);
            for (const char* currency : currencies) method->add_currencies(currency);
            method->add_channels("app");
            method->set_active(active);
        };
        add("demo-card", "card", "Bank card", {"RUB"}, true);
        add("demo-crypto", "crypto", "Crypto", {"BTC", "ETH", "USDT", "XMR"}, true);
        add("telegram", "telegram_stars", "Telegram Stars", {"XTR"}, true);
        // Listed but inactive, so a client has a case of a method that it must not offer as
        // usable.
        add("demo-sbp", "sbp", "Fast payments", {"RUB"}, false);
        return Answer::message(resp);
    }

    Answer cardBinding(const RecordedCall&, DemoUser& user) {
        paymentgateway::PaymentGetCardBindingStatusResponse resp;
        resp.set_success(true);
        resp.set_card_bound(user.cardBound);
        // Provider and masked number are sent only with a bound card; otherwise the flag alone
        // answers.
        if (user.cardBound) {
            resp.set_provider("demo-card");
            resp.set_masked_details("4242 •••• 4242");
        }
        return Answer::message(resp);
    }

    Answer transactions(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::ListMyAccountTransactionsRequest>();
        paymentgateway::ListMyAccountTransactionsResponse resp;
        resp.set_success(true);
        // A limit of 0, which is also what an unset proto field reads as, means 20 entries.
        const size_t limit = req.limit() == 0 ? 20 : req.limit();
        // Walks from the back of the list, so the latest entries come first and a limit cuts off
        // the oldest. The response's own size serves as the counter.
        for (auto it = user.transactions.rbegin();
             it != user.transactions.rend() && size_t(resp.transactions_size()) < limit; ++it) {
            auto* entry = resp.add_transactions();
            entry->set_id(it->id);
            entry->set_kind(it->kind);
            entry->set_amount_rub(DemoStore::roubles(it->amountKopecks));
            entry->set_provider(it->provider);
            entry->set_reason(it->reason);
            entry->set_created_at_unix(it->createdAtUnix);
        }
        return Answer::message(resp);
    }

    Answer deposits(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::ListMyDepositsRequest>();
        paymentgateway::ListMyDepositsResponse resp;
        resp.set_success(true);
        // The page size works like the limit in `transactions`: 0 means 20, and the newest
        // deposits come first because new ones are appended at the end.
        const size_t limit = req.page_size() == 0 ? 20 : req.page_size();
        for (auto it = user.deposits.rbegin();
             it != user.deposits.rend() && size_t(resp.deposits_size()) < limit; ++it) {
            auto* entry = resp.add_deposits();
            entry->set_deposit_id(it->depositId);
            entry->set_provider(it->provider);
            entry->set_kind(it->kind);
            entry->set_status(it->status);
            entry->set_amount_requested_rub(DemoStore::roubles(it->amountKopecks));
            // A deposit starts as "pending", so the final amount is absent until its status has
            // been changed to "paid". The requested amount is sent in either case.
            if (it->status == "paid")
                entry->set_amount_final_rub(DemoStore::roubles(it->amountKopecks));
            entry->set_payment_url(it->paymentUrl);
            entry->set_qr_code(it->qrCode);
            entry->set_network(it->network);
            entry->set_subscription_id(it->subscriptionId);
            entry->set_created_at_unix(it->createdAtUnix);
            entry->set_updated_at_unix(it->updatedAtUnix);
        }
        return Answer::message(resp);
    }

    // The older, simpler form of a card deposit: no network, purpose or subscription, so these
    // reach `deposit` empty.
    Answer fiatDeposit(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::InitFiatDepositRequest>();
        return deposit(user, req.amount_rub(), "card", "", "", "", false);
    }

    // Passes the network on as it came; if it is empty, `deposit` falls back to BTC for the QR
    // text.
    Answer cryptoDeposit(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::InitCryptoDepositRequest>();
        return deposit(user, req.amount_rub(), "crypto", req.network(), "", "", false);
    }

    Answer initDeposit(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::InitDepositRequest>();
        // The tests run in this order, stars, then crypto, and a request with neither becomes a
        // card deposit. All three end in `deposit`, so the amount check and the stored record are
        // the same.
        if (req.has_telegram_stars()) {
            return deposit(user, req.amount_rub(), "telegram_stars", "", req.purpose(),
                           req.subscription_id(), true);
        }
        if (req.has_crypto()) {
            return deposit(user, req.amount_rub(), "crypto", req.crypto().network(), req.purpose(),
                           req.subscription_id(), false);
        }
        return deposit(user, req.amount_rub(), "card", "", req.purpose(), req.subscription_id(),
                       false);
    }

private:
    // Shared by listSubscriptions and snapshot, so both show the same plans. Price is sent in
    // roubles, unlike the balance arithmetic, which is in kopecks.
    static void addPlans(google::protobuf::RepeatedPtrField<usermanager::SubscriptionInfo>* out) {
        for (const auto& plan : demoPlans()) {
            auto* info = out->Add();
            info->set_id(plan.id);
            info->set_name(plan.name);
            info->set_name_en(plan.name);
            info->set_description(plan.name);
            info->set_price(plan.price);
            info->set_duration_days(plan.durationDays);
            info->set_max_devices(3);
            info->set_is_active(true);
            info->set_plan_mode(plan.mode);
            info->set_included_traffic_gb(plan.includedGb);
            info->set_included_traffic_bytes(plan.includedGb * int64_t(kGiB));
            info->set_billable(plan.billable);
        }
    }

    // A crypto deposit answers a QR payload to pay; the others a payment page of the demo,
    // which credits the balance when it is opened.
    Answer deposit(DemoUser& user, const std::string& amount, const std::string& kind,
                   const std::string& network, const std::string& purpose,
                   const std::string& subscriptionId, bool stars) {
        paymentgateway::InitDepositResponse resp;
        // Zero is refused together with unreadable text: "0.00" parses to 0 and "abc" to -1. The
        // check comes before a number is drawn, so a refused request uses up no deposit id and
        // leaves no record.
        const int64_t kopecks = parseKopecks(amount);
        if (kopecks <= 0) {
            resp.set_error_code("invalid_amount");
            resp.set_message("invalid amount");
            return Answer::message(resp);
        }
        DemoDeposit entry;
        // The counter is in the store and the extra device seats draw from it too, so a number is
        // not used twice even across the two kinds of id.
        entry.depositId = "dep-" + std::to_string(++m_store->serial);
        // The stars flag is tested first. Without it, a "telegram_stars" deposit would fall
        // through to the card provider.
        entry.provider = stars ? "telegram" : kind == "crypto" ? "demo-crypto" : "demo-card";
        entry.kind = kind;
        entry.status = "pending";
        entry.amountKopecks = kopecks;
        entry.network = network;
        entry.purpose = purpose;
        entry.subscriptionId = subscriptionId;
        entry.createdAtUnix = DemoStore::nowUnix();
        entry.updatedAtUnix = entry.createdAtUnix;
        // For deposit 7 on an empty network the text starts with "BTC:demo-wallet-dep-7?amount=",
        // followed by the amount in roubles. The payment URL stays empty for this kind.
        if (kind == "crypto") {
            entry.qrCode = (network.empty() ? std::string("BTC") : network) + ":demo-wallet-" +
                           entry.depositId + "?amount=" + DemoStore::roubles(kopecks);
        } else if (!m_store->paymentPageBase.empty()) {
            // Without a configured page base the URL stays empty, but the deposit is still stored
            // and answered as a success.
            entry.paymentUrl = m_store->paymentPageBase + "/pay/" + entry.depositId;
        }
        // Stores a copy once all fields are set; the answer below is then filled from the local
        // entry, so both carry the same id and payment details.
        user.deposits.push_back(entry);
        resp.set_success(true);
        resp.set_deposit_id(entry.depositId);
        resp.set_payment_url(entry.paymentUrl);
        resp.set_qr_code(entry.qrCode);
        return Answer::message(resp);
    }

    // Shared with the other demo handlers. Used here for the serial counter, the routes and the
    // base address of the payment page.
    std::shared_ptr<DemoStore> m_store;
};

}  // namespace

// Creates one DemoAccount and binds each call to one of its methods. Every handler holds a shared
// pointer to it, so it lives on after this function returns, for as long as a handler is
// registered.
void installDemoAccount(DevBackend& backend, std::shared_ptr<DemoStore> store) {
    auto account = std::make_shared<DemoAccount>(store);
    // This lambda captures by reference and is used only during this function. The inner one
    // outlives it and therefore copies `account` and `method`. The method pointer's type fixes the
    // signature that a handler must have.
    auto on = [&](Rpc rpc, Answer (DemoAccount::*method)(const RecordedCall&, DemoUser&)) {
        installAuthorised(backend, store, rpc,
                          [account, method](const RecordedCall& call, DemoUser& user) {
                              return ((*account).*method)(call, user);
                          });
    };
    // Set directly on the backend instead of through installAuthorised, as gatewayStatus takes no
    // user.
    backend.setHandler(rpcDescriptor(Rpc::GetStatus).path,
                       [](const RecordedCall&) { return DemoAccount::gatewayStatus(); });
    on(Rpc::GetMe, &DemoAccount::getMe);
    on(Rpc::GetSelfInfo, &DemoAccount::getSelfInfo);
    on(Rpc::ListSubscriptions, &DemoAccount::listSubscriptions);
    on(Rpc::GetClientAppSnapshot, &DemoAccount::snapshot);
    on(Rpc::GetAutoRenewStatus, &DemoAccount::getAutoRenewStatus);
    on(Rpc::SetAutoRenew, &DemoAccount::setAutoRenew);
    on(Rpc::GetTrafficAutoTopUpStatus, &DemoAccount::getTrafficAutoTopUp);
    on(Rpc::SetTrafficAutoTopUp, &DemoAccount::setTrafficAutoTopUp);
    on(Rpc::PurchaseSubscriptionWithBalance, &DemoAccount::purchaseSubscription);
    on(Rpc::PurchaseTrafficPackageWithBalance, &DemoAccount::purchaseTrafficPackage);
    on(Rpc::GetMyAccount, &DemoAccount::getMyAccount);
    on(Rpc::ListPaymentMethods, &DemoAccount::listPaymentMethods);
    on(Rpc::GetCardBindingStatus, &DemoAccount::cardBinding);
    on(Rpc::ListMyAccountTransactions, &DemoAccount::transactions);
    on(Rpc::ListMyDeposits, &DemoAccount::deposits);
    on(Rpc::InitFiatDeposit, &DemoAccount::fiatDeposit);
    on(Rpc::InitCryptoDeposit, &DemoAccount::cryptoDeposit);
    on(Rpc::InitDeposit, &DemoAccount::initDeposit);
}

}  // namespace zavro::dev
