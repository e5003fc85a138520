// Account actions of the session and billing controllers and the account security controller,
// against the local backend with scripted answers and test time.

#include "app/account/account_security_controller.h"
#include "app/account/channel_reward.h"
#include "app/api/payment_errors.h"
#include "tests/account/session_fixture.h"

using namespace zavro;
using namespace zavro::account_test;

namespace {

// The paths are the keys under which answers are scripted and calls are counted. They come from
// the descriptors, so a changed path needs no edit here.
const std::string kSetLoginPassword = rpcDescriptor(Rpc::SetAccountLoginPassword).path;
const std::string kConfirmEmail = rpcDescriptor(Rpc::ConfirmAccountEmailLink).path;
const std::string kRequestEmail = rpcDescriptor(Rpc::RequestAccountEmailLinkCode).path;
const std::string kLinkTelegram = rpcDescriptor(Rpc::LinkTelegramAccount).path;
const std::string kListDevices = rpcDescriptor(Rpc::ListAccountDevices).path;
const std::string kRemoveDevice = rpcDescriptor(Rpc::RemoveAccountDevice).path;
const std::string kBuySeat = rpcDescriptor(Rpc::PurchaseExtraDeviceSeat).path;
const std::string kCancelSeat = rpcDescriptor(Rpc::CancelExtraDeviceSeat).path;
const std::string kClaim = rpcDescriptor(Rpc::ClaimChannelSubscriptionReward).path;
const std::string kRewardStatus = rpcDescriptor(Rpc::GetChannelSubscriptionRewardStatus).path;
const std::string kReferral = rpcDescriptor(Rpc::GetReferralInfo).path;
const std::string kPromo = rpcDescriptor(Rpc::ApplyPromoCode).path;
const std::string kTransactions = rpcDescriptor(Rpc::ListMyAccountTransactions).path;

// The limit serves as a marker: each scripted answer carries a different number, which shows whose
// state the session ended up with.
usermanager::DeviceLimitState devicesState(int effectiveLimit) {
    usermanager::DeviceLimitState state;
    state.set_effective_limit(effectiveLimit);
    state.add_devices()->set_device_id("laptop");
    return state;
}

// The day is fixed and the text has no zone, so the result is local time; the tests only compare
// such times with one another.
QDateTime at(const char* time) {
    return QDateTime::fromString(QStringLiteral("2026-03-01T") + QLatin1String(time), Qt::ISODate);
}

// Adds the refresh script to the session fixture, whose backend, session, billing and test clock
// the tests below share.
class AccountActionsTest : public SessionTest {
protected:
    // Every reload a claim starts answers quietly.
    void quietRefresh() {
        // A handler answers however many calls come, while an enqueued answer serves one. The
        // errors also keep the reloads from bringing in figures of their own.
        backend.setHandler(kSnapshot, [](const auto&) { return Answer::error(14, "down"); });
        backend.setHandler(kSelfInfo, [](const auto&) { return Answer::error(14, "down"); });
        backend.setHandler(kReferral, [](const auto&) { return Answer::error(14, "down"); });
    }
};

// The window is ten minutes from confirmedAt, with the end itself outside it.
TEST(AccountSecurityStateTest, ConfirmationWindowCountsWholeMinutes) {
    AccountSecurityState state;
    // Without a confirmedAt no time counts as confirmed.
    EXPECT_FALSE(state.isSignInConfirmed(at("12:00:00")));
    state.confirmedAt = at("12:00:00");
    const struct {
        const char* now;
        bool confirmed;
    } cases[] = {{"12:00:00", true},
                 {"12:09:59", true},
                 {"12:10:00", false},
                 {"13:00:00", false},
                 {"11:00:00", true}};
    // 12:09:59 is nine whole minutes after the confirmation and passes; 12:10:00 is ten and fails.
    // The last row sets the time an hour before the confirmation: a negative age still counts as
    // confirmed.
    for (const auto& c : cases) {
        EXPECT_EQ(state.isSignInConfirmed(at(c.now)), c.confirmed) << c.now;
    }
    // Both fields are set to show that clearing wins over a new time given in the same change.
    AccountSecurityChanges clear;
    clear.clearConfirmation = true;
    clear.confirmedAt = at("12:00:00");
    EXPECT_FALSE(state.copyWith(clear).confirmedAt);
}

// Without a profile the auth method decides how the label is read: as an email, as a login, or as
// neither. Both login methods also imply a configured password, and "telegram" implies the link.
TEST_F(AccountActionsTest, StateFromTheSessionLabelsAndProfile) {
    const struct {
        const char* label;
        const char* method;
        std::optional<QString> email;
        std::optional<QString> login;
        bool password;
        bool telegram;
    } cases[] = {
        {" User@Example.ORG ", "email_otp", QString("user@example.org"), std::nullopt, false,
         false},
        {"Telegram", "telegram", std::nullopt, std::nullopt, false, true},
        {"seed_phrase", "seed_phrase", std::nullopt, std::nullopt, false, false},
        {"neo", "login_password", std::nullopt, QString("neo"), true, false},
        {"neo", "register_login_password", std::nullopt, QString("neo"), true, false},
    };
    // Each round overwrites both label and method, so no row depends on the one before it.
    for (const auto& c : cases) {
        session->setIdentityLabel(QString(c.label));
        session->setAuthMethod(QString(c.method));
        const AccountSecurityState state = AccountSecurityState::fromSession(*session);
        EXPECT_EQ(state.email, c.email) << c.label;
        EXPECT_EQ(state.login, c.login) << c.label;
        EXPECT_EQ(state.passwordConfigured, c.password) << c.label;
        EXPECT_EQ(state.telegramLinked, c.telegram) << c.label;
    }

    // A profile wins over the label; its flags count as they are.
    usermanager::GetMeResponse profile;
    profile.set_email(" Me@Mail.Org ");
    profile.set_login(" trinity ");
    profile.set_telegram_linked(true);
    // The loop leaves the label "neo" with a login method, which alone would give login "neo" and
    // a configured password. The false flag here must override that guess.
    profile.set_password_auth_configured(false);
    session->setProfile(profile);
    const AccountSecurityState state = AccountSecurityState::fromSession(*session);
    // The email is trimmed and lower-cased from a profile just as from a label.
    EXPECT_EQ(state.email, "me@mail.org");
    EXPECT_EQ(state.login, "trinity");
    EXPECT_FALSE(state.passwordConfigured);
    EXPECT_TRUE(state.telegramLinked);

    // A sync with a profile that lacks them keeps what is known.
    AccountSecurityController controller(*session);
    // The controller was built while the full profile was in place. The session now holds an empty
    // one, so the values that survive the sync come from the controller's own state.
    session->setProfile(usermanager::GetMeResponse());
    session->setIdentityLabel(QString("Telegram"));
    controller.syncFromSession(*session);
    EXPECT_EQ(controller.state().email, "me@mail.org");
    // The method is still a login method, yet the new label "Telegram" must not replace the known
    // login.
    EXPECT_EQ(controller.state().login, "trinity");
    EXPECT_TRUE(controller.state().telegramLinked);
}

// Walks one confirmation through its life: missing, one millisecond before its end, and expired.
// The steps share one clock, so their order matters.
TEST_F(AccountActionsTest, ChangesNeedAConfirmationOfTheLastTenMinutes) {
    authorise();
    AccountSecurityController controller(*session);
    // The guard throws before anything is sent; the count of exactly one call further down covers
    // this attempt as well.
    EXPECT_THROW(awaitTask(controller.setLoginPassword("neo", "secret1")),
                 SignInConfirmationRequired);
    controller.markConfirmed();

    usermanager::SetAccountLoginPasswordResponse saved;
    saved.set_success(true);
    backend.setHandler(kSetLoginPassword, [saved](const auto&) { return Answer::message(saved); });
    // 9 * 60,000 + 59,999 is 599,999 ms, the last millisecond inside the ten-minute window.
    clock.advance(std::chrono::milliseconds(9 * 60'000 + 59'999));
    const AccountActionResult result =
        awaitTask(controller.setLoginPassword("  neo  ", " pass word "));
    EXPECT_TRUE(result.success);
    ASSERT_EQ(callCount(kSetLoginPassword), 1u);
    const auto& sent = backend.calls(kSetLoginPassword)[0]
                           .requestAs<usermanager::SetAccountLoginPasswordRequest>();
    // The login is trimmed, but the password goes out as typed, since its spaces are part of it.
    EXPECT_EQ(sent.login(), "neo");
    EXPECT_EQ(sent.password(), " pass word ");
    EXPECT_EQ(controller.state().login, "neo");
    EXPECT_TRUE(controller.state().passwordConfigured);

    // Brings the age to exactly 600,000 ms. The change that just succeeded has not renewed the
    // confirmation.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_THROW(awaitTask(controller.confirmEmailLink("1", "a@b.c")), SignInConfirmationRequired);
    EXPECT_THROW(awaitTask(controller.linkTelegram(TelegramAuthChallenge{})),
                 SignInConfirmationRequired);
    // Counts cannot be negative, so a sum of zero means neither request left the client.
    EXPECT_EQ(callCount(kConfirmEmail) + callCount(kLinkTelegram), 0u);
}

TEST_F(AccountActionsTest, EmailLinkSendsTrimmedLowerCaseAndFailuresBecomeResults) {
    authorise();
    AccountSecurityController controller(*session);
    controller.markConfirmed();
    usermanager::ConfirmAccountEmailLinkResponse linked;
    linked.set_success(true);
    linked.set_message("Linked");
    backend.enqueue(kConfirmEmail, Answer::message(linked));
    // Code and address are both trimmed, and the address is lower-cased as well.
    const AccountActionResult ok =
        awaitTask(controller.confirmEmailLink(" 123456 ", "  New@Example.ORG "));
    EXPECT_EQ(ok.message, "Linked");
    const auto& sent =
        backend.calls(kConfirmEmail)[0].requestAs<usermanager::ConfirmAccountEmailLinkRequest>();
    EXPECT_EQ(sent.email(), "new@example.org");
    EXPECT_EQ(sent.code(), "123456");
    // The scripted answer names no address, so the new one in the state cannot have come from it.
    EXPECT_EQ(controller.state().email, "new@example.org");

    // A refusal reads through the account action texts; the code is the server's.
    usermanager::RequestAccountEmailLinkCodeResponse stale;
    // Success stays at its default of false, which makes this a refusal inside a call that itself
    // went through.
    stale.set_error_code("fresh_session_required");
    stale.set_message("fresh session required");
    backend.enqueue(kRequestEmail, Answer::message(stale));
    const AccountActionResult refused = awaitTask(controller.requestEmailLinkCode(" X@Y.Z "));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.code, "fresh_session_required");
    // The server's own message is replaced by the text chosen for its code, while the code is
    // passed on unchanged.
    EXPECT_EQ(refused.message, "Confirm your sign-in again before changing account security.");
    EXPECT_EQ(backend.calls(kRequestEmail)[0]
                  .requestAs<usermanager::RequestAccountEmailLinkCodeRequest>()
                  .email(),
              "x@y.z");

    // A failed call never throws out of the API.
    backend.enqueue(kLinkTelegram, Answer::error(3, "bad"));
    TelegramAuthChallenge challenge;
    challenge.challengeId = "c-1";
    challenge.challengeSecret = "s-1";
    // Only a missing confirmation is thrown by these actions. A call that fails becomes a result
    // with a message to show, and the link flag stays off.
    const AccountActionResult failed = awaitTask(controller.linkTelegram(challenge));
    EXPECT_FALSE(failed.success);
    EXPECT_FALSE(failed.message.isEmpty());
    EXPECT_FALSE(controller.state().telegramLinked);
}

// The steps build on one another: the limit goes 3, 3, 3, 4, 5, and each check relies on the state
// the previous step left.
TEST_F(AccountActionsTest, DeviceAnswersReplaceTheStateAsEachOperationSays) {
    authorise();
    usermanager::ListAccountDevicesResponse listed;
    listed.set_success(true);
    *listed.mutable_device_limit_state() = devicesState(3);
    backend.enqueue(kListDevices, Answer::message(listed));
    // The assertion guards the dereference below: the state is optional and empty until a list has
    // been loaded.
    ASSERT_TRUE(awaitTask(session->loadAccountDevices()));
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 3);

    // A failing list keeps the last state.
    backend.enqueue(kListDevices, Answer::error(14, "down"));
    // The call hands back the last known state instead of an empty one, so a caller keeps its
    // device list while the backend is down.
    EXPECT_EQ(awaitTask(session->loadAccountDevices())->effective_limit(), 3);

    // A refused removal keeps the state, whatever it carries.
    usermanager::RemoveAccountDeviceResponse notRemoved;
    // The refusal carries a limit of 9 on purpose: taking it over would show at once as 9 instead
    // of 3.
    notRemoved.set_error_code("device_not_found");
    *notRemoved.mutable_device_limit_state() = devicesState(9);
    backend.enqueue(kRemoveDevice, Answer::message(notRemoved));
    // The device id is sent with its spaces, unlike logins, codes and addresses: it must match the
    // server's id exactly.
    EXPECT_FALSE(awaitTask(session->removeAccountDevice(" laptop ")).success());
    EXPECT_EQ(backend.calls(kRemoveDevice)[0]
                  .requestAs<usermanager::RemoveAccountDeviceRequest>()
                  .device_id(),
              " laptop ");
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 3);

    // A refused seat cancel replaces it.
    usermanager::CancelExtraDeviceSeatResponse notCanceled;
    // Success is false here too, but for this operation the carried state is taken over, moving
    // the limit from 3 to 4.
    notCanceled.set_error_code("seat_not_found");
    *notCanceled.mutable_device_limit_state() = devicesState(4);
    backend.enqueue(kCancelSeat, Answer::message(notCanceled));
    EXPECT_FALSE(awaitTask(session->cancelExtraDeviceSeat("seat-1")).success());
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 4);

    // A seat purchase carries the time-based key; two in the same millisecond share it.
    usermanager::PurchaseExtraDeviceSeatResponse bought;
    bought.set_success(true);
    *bought.mutable_device_limit_state() = devicesState(5);
    backend.setHandler(kBuySeat, [bought](const auto&) { return Answer::message(bought); });
    // The clock is not advanced between the two purchases, so both are made at the same
    // millisecond and must carry the same key.
    awaitTask(session->purchaseExtraDeviceSeat());
    awaitTask(session->purchaseExtraDeviceSeat());
    const auto seatCalls = backend.calls(kBuySeat);
    ASSERT_EQ(seatCalls.size(), 2u);
    const std::string key =
        seatCalls[0].requestAs<usermanager::PurchaseExtraDeviceSeatRequest>().idempotency_key();
    // The key depends only on the prefix and the clock, which is why the test can rebuild it
    // afterwards.
    EXPECT_EQ(key, "extra-device-seat-" + std::to_string(clock.nowMsSinceEpoch()));
    EXPECT_EQ(
        seatCalls[1].requestAs<usermanager::PurchaseExtraDeviceSeatRequest>().idempotency_key(),
        key);
    EXPECT_EQ(session->deviceLimitState()->effective_limit(), 5);
}

// The claim is refused, then the reward status confirms that the reward was given earlier, and the
// two together are presented as a success.
TEST_F(AccountActionsTest, AnAlreadyClaimedRewardCountsAsIssued) {
    authorise();
    quietRefresh();
    usermanager::ClaimChannelSubscriptionRewardResponse already;
    // Success and claimed are left unset and so read as false; the true success seen below is put
    // in by the session.
    already.set_error_code("channel_reward_already_claimed");
    already.set_message("nope");
    backend.enqueue(kClaim, Answer::message(already));
    usermanager::GetChannelSubscriptionRewardStatusResponse status;
    status.set_success(true);
    status.set_claimed(true);
    backend.enqueue(kRewardStatus, Answer::message(status));

    const auto answer = awaitTask(session->claimChannelReward());
    EXPECT_TRUE(answer.success());
    // Claimed stays false and the error code is kept, so the outcome text can tell an earlier
    // grant from a new one.
    EXPECT_FALSE(answer.claimed());
    EXPECT_EQ(answer.error_code(), "channel_reward_already_claimed");
    EXPECT_EQ(session->channelRewardClaimed(), true);
    EXPECT_EQ(callCount(kSnapshot), 1u);  // the session was refreshed
    EXPECT_EQ(callCount(kRewardStatus), 1u);
    EXPECT_EQ(rewardOutcomeText(answer),
              "The 3-day channel bonus has already been issued for this account.");

    // A plain refusal passes through and changes nothing.
    session->setChannelRewardClaimed(std::nullopt);
    usermanager::ClaimChannelSubscriptionRewardResponse refused;
    refused.set_error_code(" telegram_channel_subscription_required ");
    backend.enqueue(kClaim, Answer::message(refused));
    const auto plain = awaitTask(session->claimChannelReward());
    EXPECT_FALSE(plain.success());
    // This checks that the optional is empty, not that it holds false: a refusal leaves the claim
    // state unknown.
    EXPECT_FALSE(session->channelRewardClaimed());
    // The code still has its surrounding spaces here; the text lookup trims them itself.
    EXPECT_EQ(rewardErrorText(QString::fromStdString(plain.error_code())),
              "Subscribe to Zavro News, then return and try again.");
}

TEST(ChannelRewardTest, AlreadyClaimedByCodeOrMessage) {
    const struct {
        const char* code;
        const char* message;
        bool already;
    } cases[] = {{" Already_Claimed ", "", true},
                 {"channel_subscription_reward_already_claimed", "", true},
                 {"", "Reward ALREADY CLAIMED today", true},
                 {"claimed", "done", false}};
    // A code is compared trimmed and without regard to case; otherwise the message is searched for
    // the phrase. The word "claimed" alone is not enough, as the last row shows.
    for (const auto& c : cases) {
        usermanager::ClaimChannelSubscriptionRewardResponse answer;
        answer.set_error_code(c.code);
        answer.set_message(c.message);
        EXPECT_EQ(isRewardAlreadyClaimed(answer), c.already) << c.code << c.message;
    }
    EXPECT_EQ(rewardErrorText(" telegram_account_required "),
              "Link or sign in with Telegram first.");
    // A code without a text of its own falls back to the general message.
    EXPECT_EQ(rewardErrorText("other"), "Could not grant the 3-day bonus. Try again in a moment.");
}

TEST_F(AccountActionsTest, PromoCodeBalanceFollowsTheAnswerThenTheRefresh) {
    authorise();
    paymentgateway::GetMyAccountResponse account;
    account.set_success(true);
    account.set_user_id("u-1");
    account.set_account_id("acc-1");
    account.set_balance("10.00");
    backend.enqueue(kGetMyAccount, Answer::message(account));
    // The first of three account reads in this test; the wait for size 3 below counts from here.
    awaitTask(billing->refreshAccount());

    // With balanceAfter the balance changes at once, before the reload answers.
    paymentgateway::ApplyPromoCodeResponse credited;
    credited.set_success(true);
    credited.set_amount_rub("150");
    credited.set_balance_after(" 160.00 ");
    backend.enqueue(kPromo, Answer::message(credited));
    // The gate holds back the reload's answer, which makes the moment between the promo answer and
    // the refresh visible.
    auto gate = backend.newGate();
    account.set_balance("160.00");
    backend.enqueue(kGetMyAccount, Answer::message(account).heldBy(gate));
    // Started without waiting: the task cannot finish before the gate opens, so awaiting it here
    // would hang.
    auto applied = start(billing->applyPromoCode("  SPRING  "));
    // The padded text is stored as the promo answer sent it, while the reload sends "160.00"
    // without spaces. That difference shows which of the two set the balance.
    ASSERT_TRUE(spinUntil([&] { return billing->account()->balance == " 160.00 "; }));
    EXPECT_EQ(backend.calls(kPromo)[0].requestAs<paymentgateway::ApplyPromoCodeRequest>().code(),
              "SPRING");
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return applied->done; }));
    EXPECT_EQ(applied->value->amountRub, "150");
    EXPECT_EQ(billing->account()->balance, "160.00");
    // A redeemed code also reloads the transaction list, once.
    EXPECT_EQ(callCount(kTransactions), 1u);

    // Without balanceAfter only the reload moves it.
    paymentgateway::ApplyPromoCodeResponse redeemed;
    redeemed.set_success(true);
    redeemed.set_already_redeemed(true);
    backend.enqueue(kPromo, Answer::message(redeemed));
    auto gate2 = backend.newGate();
    account.set_balance("170.00");
    backend.enqueue(kGetMyAccount, Answer::message(account).heldBy(gate2));
    auto again = start(billing->applyPromoCode("SPRING"));
    // The third account read means the promo answer has been handled and the reload is waiting, so
    // an unchanged 160.00 is a real result and not just an early look.
    ASSERT_TRUE(spinUntil([&] { return backend.calls(kGetMyAccount).size() == 3; }));
    EXPECT_EQ(billing->account()->balance, "160.00");
    gate2->release();
    ASSERT_TRUE(spinUntil([&] { return again->done; }));
    EXPECT_TRUE(again->value->alreadyRedeemed);
    EXPECT_EQ(billing->account()->balance, "170.00");

    // A refused code throws the payment text.
    paymentgateway::ApplyPromoCodeResponse unknown;
    unknown.set_error_code("promo_code_not_found");
    backend.enqueue(kPromo, Answer::message(unknown));
    // Unlike the account security actions, which return their refusals, this one throws, and the
    // caller has to catch it.
    EXPECT_THROW(awaitTask(billing->applyPromoCode("NOPE")), PaymentApiException);
}

}  // namespace
