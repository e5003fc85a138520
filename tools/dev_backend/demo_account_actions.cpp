// The demo's account actions over the shared store: devices (this one and two others) and extra
// seats paid from the balance, referral info, the channel reward (Telegram linked, once), a promo
// code that credits 100.00 once, and the account security changes, which need a sign-in of the
// last ten minutes.

#include <memory>
#include <string>

#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/demo_store.h"

namespace zavro::dev {

namespace {

// In kopecks, so 99.00 roubles. Keep it a multiple of 100: stateOf shows whole roubles by integer
// division, and 9,950 would be shown as 99 while 99.50 was debited.
constexpr int64_t kSeatPriceKopecks = 9'900;
constexpr int64_t kSeatDays = 31;
constexpr int64_t kPromoKopecks = 10'000;
// 600 seconds, compared with the age of the last sign-in in freshSession.
constexpr int64_t kFreshSessionSeconds = 10 * 60;
constexpr int64_t kRewardDays = 3;
// The device limit without extra seats. The account handlers in demo_account.cpp report the same 3
// as a literal, so both have to change together.
constexpr int kIncludedDevices = 3;

// Fills in the three demo devices on first use and returns the user's own list, so changes through
// the reference last. An empty list means "not filled yet". That works because removeDevice
// refuses to remove the current device, so a filled list does not become empty again through it.
std::vector<DemoDevice>& devicesOf(DemoUser& user) {
    if (user.devices.empty()) {
        user.devices = {{"this-device", "This computer", "windows", true},
                        {"old-laptop", "Old laptop", "windows", false},
                        {"old-phone", "Old phone", "android", false}};
    }
    return user.devices;
}

// Builds the full picture of seats and devices that the device and seat calls attach to their
// answers. It takes a non-const user because devicesOf may have to fill the list first.
usermanager::DeviceLimitState stateOf(DemoUser& user) {
    usermanager::DeviceLimitState state;
    int paid = 0;
    const int64_t now = DemoStore::nowUnix();
    for (const DemoSeat& seat : user.seats) {
        // Only the expiry decides. A canceled seat still counts towards the limit until its time
        // is up, and an expired one stays in the list as inactive. With one running and one
        // expired seat the limit is 3 + 1 = 4.
        const bool active = seat.expiresAtUnix > now;
        if (active) ++paid;
        auto* info = state.add_extra_seats();
        info->set_seat_id(seat.seatId);
        info->set_starts_at_unix(seat.startsAtUnix);
        info->set_expires_at_unix(seat.expiresAtUnix);
        info->set_active(active);
        info->set_canceled(seat.canceled);
        // Cancelling ends the renewal, not the seat itself, so a seat can be reported as active
        // and canceled at the same time.
        info->set_renewal_enabled(!seat.canceled);
        info->set_renewal_status(seat.canceled ? "canceled" : "scheduled");
    }
    state.set_included_limit(kIncludedDevices);
    state.set_paid_extra_seats(paid);
    state.set_effective_limit(kIncludedDevices + paid);
    // Whole roubles: a price with kopecks is what the client reads as the trial plan's lock.
    state.set_extra_seat_price_rub(std::to_string(kSeatPriceKopecks / 100));
    for (const DemoDevice& device : devicesOf(user)) {
        auto* info = state.add_devices();
        info->set_device_id(device.deviceId);
        info->set_client_device_id(device.deviceId);
        info->set_device_name(device.name);
        info->set_platform(device.platform);
        info->set_current(device.current);
    }
    state.set_active_device_count(state.devices_size());
    return state;
}

// Takes the response by value and adds the error to it, so whatever the caller has already filled
// in, such as the device state or the balances, goes out with the refusal.
template <class Response>
Answer refused(Response resp, const char* code, const char* message) {
    resp.set_success(false);
    resp.set_error_code(code);
    resp.set_message(message);
    return Answer::message(resp);
}

// Account security changes need a sign-in of the last ten minutes.
bool freshSession(const DemoUser& user) {
    // The limit is included: 600 seconds after the sign-in still passes, 601 does not.
    return DemoStore::nowUnix() - user.lastAuthenticatedAtUnix <= kFreshSessionSeconds;
}

// Handlers that change the user in place and answer with a full message. Those for account
// security call freshSession before they look at the request, so an old session learns nothing
// about whether a login or an email is taken.
class DemoAccountActions {
public:
    explicit DemoAccountActions(std::shared_ptr<DemoStore> store) : m_store(std::move(store)) {}

    // ---- devices and seats ----

    Answer listDevices(const RecordedCall&, DemoUser& user) {
        usermanager::ListAccountDevicesResponse resp;
        resp.set_success(true);
        *resp.mutable_device_limit_state() = stateOf(user);
        return Answer::message(resp);
    }

    // Each outcome carries the device state, so a client can redraw its list after a refusal as
    // well as after a removal.
    Answer removeDevice(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::RemoveAccountDeviceRequest>();
        usermanager::RemoveAccountDeviceResponse resp;
        auto& devices = devicesOf(user);
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (it->deviceId != req.device_id()) continue;
            // The state is attached first because `refused` sends the response as it is at that
            // moment.
            if (it->current) {
                *resp.mutable_device_limit_state() = stateOf(user);
                return refused(resp, "cannot_remove_current_device",
                               "the current device cannot be removed");
            }
            // The erase invalidates the iterator, so the loop must not go on; the return below
            // sees to that. The state is built after it and no longer shows the device.
            devices.erase(it);
            resp.set_success(true);
            *resp.mutable_device_limit_state() = stateOf(user);
            return Answer::message(resp);
        }
        *resp.mutable_device_limit_state() = stateOf(user);
        return refused(resp, "device_not_found", "device was not found");
    }

    Answer purchaseSeat(const RecordedCall&, DemoUser& user) {
        usermanager::PurchaseExtraDeviceSeatResponse resp;
        resp.set_balance_before(DemoStore::roubles(user.balanceKopecks));
        // Tested before any change. A balance of exactly 9,900 is enough.
        if (user.balanceKopecks < kSeatPriceKopecks) {
            resp.set_insufficient_funds(true);
            resp.set_balance_after(resp.balance_before());
            return refused(resp, "insufficient_funds", "insufficient funds");
        }
        user.balanceKopecks -= kSeatPriceKopecks;
        DemoSeat seat;
        // Drawn from the same counter as the deposit ids.
        seat.seatId = "seat-" + std::to_string(++m_store->serial);
        seat.startsAtUnix = DemoStore::nowUnix();
        // 31 * 86,400 = 2,678,400 seconds after the start. Each seat has its own period, whenever
        // other seats began.
        seat.expiresAtUnix = seat.startsAtUnix + kSeatDays * 86'400;
        // Has to come before stateOf below, so that the answer already counts the new seat in the
        // limit.
        user.seats.push_back(seat);
        user.addTransaction("purchase", -kSeatPriceKopecks, "balance",
                            "extra device seat " + seat.seatId, seat.startsAtUnix);
        resp.set_success(true);
        resp.set_balance_after(DemoStore::roubles(user.balanceKopecks));
        resp.set_seat_expires_at_unix(seat.expiresAtUnix);
        *resp.mutable_device_limit_state() = stateOf(user);
        return Answer::message(resp);
    }

    // Sets the flag and nothing else: there is no refund, and the seat keeps its expiry.
    Answer cancelSeat(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::CancelExtraDeviceSeatRequest>();
        usermanager::CancelExtraDeviceSeatResponse resp;
        for (DemoSeat& seat : user.seats) {
            if (seat.seatId != req.seat_id()) continue;
            // A second cancel of the same seat is answered as an error, not as a repeated success.
            if (seat.canceled) {
                *resp.mutable_device_limit_state() = stateOf(user);
                return refused(resp, "seat_already_canceled", "seat already canceled");
            }
            seat.canceled = true;
            resp.set_success(true);
            *resp.mutable_device_limit_state() = stateOf(user);
            return Answer::message(resp);
        }
        *resp.mutable_device_limit_state() = stateOf(user);
        return refused(resp, "seat_not_found", "seat was not found");
    }

    // ---- referral, reward, promo ----

    Answer referral(const RecordedCall&, DemoUser& user) {
        // The code is derived from the user id and so stays the same without being stored. The
        // totals are fixed at zero.
        usermanager::GetReferralInfoResponse resp;
        resp.set_success(true);
        resp.set_referral_code("ZAVRO-" + user.userId);
        resp.set_referrals_total(0);
        resp.set_referrals_spent_rub("0.00");
        return Answer::message(resp);
    }

    Answer rewardStatus(const RecordedCall&, DemoUser& user) {
        usermanager::GetChannelSubscriptionRewardStatusResponse resp;
        resp.set_success(true);
        resp.set_claimed(user.channelRewardClaimed);
        return Answer::message(resp);
    }

    Answer claimReward(const RecordedCall&, DemoUser& user) {
        usermanager::ClaimChannelSubscriptionRewardResponse resp;
        // The Telegram test comes first, so a user without a link is told to link it. linkTelegram
        // sets this flag.
        if (!user.telegramLinked) {
            return refused(resp, "telegram_account_required", "telegram account required");
        }
        if (user.channelRewardClaimed) {
            return refused(resp, "channel_reward_already_claimed", "reward already claimed");
        }
        user.channelRewardClaimed = true;
        const int64_t now = DemoStore::nowUnix();
        // Has to be worked out before the id is replaced below. A running subscription keeps its
        // plan and gets 3 days, 259,200 seconds, added to its expiry; otherwise the days count
        // from now.
        const bool extend = !user.subscriptionId.empty() && user.subscriptionExpiresAtUnix > now;
        // The id has to match a row of the plan list in demo_account.cpp, where the profile looks
        // up the included traffic. An expired plan is replaced here too. No traffic is credited.
        if (!extend) user.subscriptionId = "zavro5g-month";
        user.subscriptionExpiresAtUnix =
            (extend ? user.subscriptionExpiresAtUnix : now) + kRewardDays * 86'400;
        resp.set_success(true);
        resp.set_claimed(true);
        resp.set_extended_existing_subscription(extend);
        return Answer::message(resp);
    }

    Answer applyPromo(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<paymentgateway::ApplyPromoCodeRequest>();
        paymentgateway::ApplyPromoCodeResponse resp;
        resp.set_code(req.code());
        // The match is exact, including upper and lower case. The code is echoed in the answer
        // even when it is refused.
        if (req.code() != kDemoPromoCode) {
            return refused(resp, "promo_code_invalid", "promo code is invalid");
        }
        resp.set_success(true);
        resp.set_balance_before(DemoStore::roubles(user.balanceKopecks));
        // A repeat is no error: the answer has `success` and `already_redeemed` but not `applied`,
        // and the balance is the same before and after. Redeemed codes are kept per user.
        if (user.redeemedPromoCodes.contains(req.code())) {
            resp.set_already_redeemed(true);
            resp.set_balance_after(resp.balance_before());
            return Answer::message(resp);
        }
        // Noted together with the credit, so that the next call takes the branch above. 10,000
        // kopecks are added, with a positive transaction.
        user.redeemedPromoCodes.insert(req.code());
        user.balanceKopecks += kPromoKopecks;
        user.addTransaction("promo_code", kPromoKopecks, "", "promo code " + req.code(),
                            DemoStore::nowUnix());
        resp.set_applied(true);
        resp.set_amount_rub(DemoStore::roubles(kPromoKopecks));
        resp.set_balance_after(DemoStore::roubles(user.balanceKopecks));
        return Answer::message(resp);
    }

    // ---- account security ----

    Answer setLoginPassword(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::SetAccountLoginPasswordRequest>();
        usermanager::SetAccountLoginPasswordResponse resp;
        if (!freshSession(user)) return staleSession(resp);
        // A login must not contain "@", which keeps logins distinct from email addresses.
        if (req.login().empty() || req.login().find('@') != std::string::npos) {
            return refused(resp, "invalid_login", "invalid login");
        }
        // size() counts bytes, so letters outside ASCII count more than once.
        if (req.password().size() < 6) return refused(resp, "invalid_password", "invalid password");
        auto known = m_store->logins.find(req.login());
        // A login that is already the user's own passes, which is how a password is changed under
        // the same login.
        if (known != m_store->logins.end() && known->second.userId != user.userId) {
            return refused(resp, "login_already_taken", "login already taken");
        }
        // Drops the old name when the login changes, or it would go on leading to this user. With
        // an unchanged login the entry is simply overwritten below.
        if (!user.login.empty() && user.login != req.login()) m_store->logins.erase(user.login);
        // The hash is made from login and password together, so a new login needs a new hash; this
        // is why the call takes both even if just one changes.
        m_store->logins[req.login()] = {user.userId,
                                        DemoStore::loginPasswordHash(req.login(), req.password())};
        user.login = req.login();
        resp.set_success(true);
        resp.set_login(user.login);
        return Answer::message(resp);
    }

    Answer requestEmailLinkCode(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::RequestAccountEmailLinkCodeRequest>();
        usermanager::RequestAccountEmailLinkCodeResponse resp;
        if (!freshSession(user)) return staleSession(resp);
        if (req.email().find('@') == std::string::npos) {
            return refused(resp, "invalid_email", "invalid email");
        }
        // Compares with the confirmed address of every other user. The user's own address is
        // skipped, so asking for it again is allowed.
        for (const auto& [id, other] : m_store->users) {
            if (id != user.userId && other.email == req.email()) {
                return refused(resp, "email_already_linked", "email already linked");
            }
        }
        // One pending address per user: a new request replaces the one before, and
        // confirmEmailLink then accepts just the latest.
        user.pendingEmailLink = req.email();
        resp.set_success(true);
        resp.set_expires_at_unix(DemoStore::nowUnix() + 600);
        return Answer::message(resp);
    }

    Answer confirmEmailLink(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::ConfirmAccountEmailLinkRequest>();
        usermanager::ConfirmAccountEmailLinkResponse resp;
        if (!freshSession(user)) return staleSession(resp);
        // The empty test is needed because an empty address in the request would otherwise equal
        // an empty pending one.
        if (user.pendingEmailLink.empty() || user.pendingEmailLink != req.email()) {
            return refused(resp, "email_code_not_found", "email code not found");
        }
        // A wrong code leaves the pending address in place, so the client can try again without a
        // new request.
        if (req.code() != kDemoEmailCode) {
            return refused(resp, "email_code_invalid", "email code invalid");
        }
        user.email = req.email();
        // Ends the pending link: confirming once more gets "email_code_not_found".
        user.pendingEmailLink.clear();
        resp.set_success(true);
        resp.set_email(user.email);
        return Answer::message(resp);
    }

    Answer linkTelegram(const RecordedCall& call, DemoUser& user) {
        const auto& req = call.requestAs<usermanager::LinkTelegramAccountRequest>();
        usermanager::LinkTelegramAccountResponse resp;
        if (!freshSession(user)) return staleSession(resp);
        // Points at the store's own challenge, so the status set below lasts. Null when the lookup
        // finds none, which is answered before the pointer is used.
        DemoTelegramChallenge* challenge =
            m_store->telegramChallenge(req.challenge_id(), req.challenge_secret());
        if (!challenge) return refused(resp, "challenge_not_found", "challenge not found");
        if (challenge->status != usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED) {
            return refused(resp, "challenge_not_confirmed", "challenge not confirmed");
        }
        // Uses up the challenge. A second link with it fails the test above, as its status is no
        // longer confirmed.
        challenge->status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED;
        user.telegramLinked = true;
        resp.set_success(true);
        resp.set_telegram_user_id("tg-" + user.userId);
        resp.set_telegram_username("demo_" + user.userId);
        return Answer::message(resp);
    }

private:
    // The shared refusal of the four security changes, so a client can react to one error code by
    // asking for a new sign-in.
    template <class Response>
    static Answer staleSession(Response resp) {
        return refused(resp, "fresh_session_required", "fresh session required");
    }

    // Gives access to what goes beyond one user: the serial counter, the login table, the other
    // users and the Telegram challenges.
    std::shared_ptr<DemoStore> m_store;
};

}  // namespace

// Binds the calls in the same way as installDemoAccount: one shared object, kept alive by the
// handlers that copy its pointer. Here all of them need a user, so all go through
// installAuthorised.
void installDemoAccountActions(DevBackend& backend, std::shared_ptr<DemoStore> store) {
    auto actions = std::make_shared<DemoAccountActions>(store);
    auto on = [&](Rpc rpc, Answer (DemoAccountActions::*method)(const RecordedCall&, DemoUser&)) {
        installAuthorised(backend, store, rpc,
                          [actions, method](const RecordedCall& call, DemoUser& user) {
                              return ((*actions).*method)(call, user);
                          });
    };
    on(Rpc::ListAccountDevices, &DemoAccountActions::listDevices);
    on(Rpc::RemoveAccountDevice, &DemoAccountActions::removeDevice);
    on(Rpc::PurchaseExtraDeviceSeat, &DemoAccountActions::purchaseSeat);
    on(Rpc::CancelExtraDeviceSeat, &DemoAccountActions::cancelSeat);
    on(Rpc::GetReferralInfo, &DemoAccountActions::referral);
    on(Rpc::GetChannelSubscriptionRewardStatus, &DemoAccountActions::rewardStatus);
    on(Rpc::ClaimChannelSubscriptionReward, &DemoAccountActions::claimReward);
    on(Rpc::ApplyPromoCode, &DemoAccountActions::applyPromo);
    on(Rpc::SetAccountLoginPassword, &DemoAccountActions::setLoginPassword);
    on(Rpc::RequestAccountEmailLinkCode, &DemoAccountActions::requestEmailLinkCode);
    on(Rpc::ConfirmAccountEmailLink, &DemoAccountActions::confirmEmailLink);
    on(Rpc::LinkTelegramAccount, &DemoAccountActions::linkTelegram);
}

}  // namespace zavro::dev
