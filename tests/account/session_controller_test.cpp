// The session controller against the local backend: restore, checks, failures, logout and the
// generation that drops stale answers.

#include "app/account/session_hooks.h"
#include "app/api/error_texts.h"
#include "tests/account/session_fixture.h"

#include <QTcpServer>

using namespace zavro;
using namespace zavro::account_test;
using namespace std::chrono_literals;

namespace {

// With nothing to check, the restore goes straight to unauthenticated without passing through
// checkingSubscription. It still raises the billing generation by exactly one.
TEST_F(SessionTest, RestoreWithoutTokensSignsOutAtOnceWithoutAnyCall) {
    const quint64 billingGeneration = billing->generation();
    awaitTask(session->restoreSession());
    EXPECT_EQ(statuses, QList<AuthGateStatus>({AuthGateStatus::unauthenticated}));
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_EQ(billing->generation(), billingGeneration + 1);
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(SessionTest, AnUnreadableSecureStoreEndsTheRestoreAtTheSignInForm) {
    storedTokens();
    // The read error is handled inside the restore: awaitTask would rethrow it otherwise. It ends
    // in the same single status as a store without tokens.
    secure->failing = true;
    awaitTask(session->restoreSession());
    EXPECT_EQ(statuses, QList<AuthGateStatus>({AuthGateStatus::unauthenticated}));
    EXPECT_TRUE(backend.calls().empty());
    // Nothing stored is lost: once the store answers again, the session is there.
    secure->failing = false;
    EXPECT_TRUE(secure->values.contains(SecureKeys::grpcAccessToken));
}

TEST_F(SessionTest, RestoreWithAStoredTokenAndTheBackendDownCountsAsSignedIn) {
    // Listening briefly lets the system pick a free port; once it is closed, connections to it are
    // refused and the backend counts as down.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    makeControllers(BackendEndpoint{"127.0.0.1", port, caDir.filePath("ca.pem")});
    // Written after makeControllers, and only to the store: the restore has to load the tokens
    // itself.
    storedTokens();
    awaitTask(session->restoreSession());
    // An unreachable backend says nothing against the stored token, so the check falls back to
    // authorized and leaves no error text.
    EXPECT_EQ(statuses, QList<AuthGateStatus>(
                            {AuthGateStatus::checkingSubscription, AuthGateStatus::authorized}));
    EXPECT_FALSE(session->errorText());
}

TEST_F(SessionTest, UnauthenticatedAfterTheRefreshAndRetryLogsOut) {
    storedTokens();
    usermanager::RefreshTokenResponse refreshed;
    refreshed.set_success(true);
    refreshed.set_access_token("a-2");
    refreshed.set_refresh_token("r-2");
    // The queue plays one full renewal: the snapshot is rejected, the refresh hands out a-2 and
    // r-2, and the repeated snapshot is rejected again. The counts below show that the policy
    // stops there instead of renewing in a loop.
    backend.enqueue(kSnapshot, Answer::error(16, "unauthorized"));
    backend.enqueue(kRefresh, Answer::message(refreshed));
    backend.enqueue(kSnapshot, Answer::error(16, "unauthorized"));
    awaitTask(session->restoreSession());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_EQ(callCount(kSnapshot), 2u);
    EXPECT_EQ(callCount(kRefresh), 1u);
    EXPECT_TRUE(session->isSignedOut());
    // The renewed access token must be gone as well, not just the one that was rejected first.
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcAccessToken));
}

TEST_F(SessionTest, ALogoutWhileSelfInfoIsHeldDropsItsAnswer) {
    signedIn();
    auto gate = backend.newGate();
    // A snapshot without a profile sends the check on to GetSelfInfo, which is the call to be
    // held.
    backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
    backend.enqueue(kSelfInfo, Answer::message(selfInfo(true)).heldBy(gate));
    auto refresh = start(session->refreshSession());
    // The logout must come after the backend has received the call, so that there is an open
    // answer to drop.
    ASSERT_TRUE(spinUntil([&] { return callCount(kSelfInfo) == 1; }));
    awaitTask(session->logout());
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return refresh->done; }));
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    // GetMe would be the next step after self info. No call to it means that the check stopped at
    // the stale answer instead of running on and discarding its result at the end.
    EXPECT_EQ(callCount(kGetMe), 0u);
    EXPECT_FALSE(session->subscriptionId());
}

// A check still waiting for the backend when the controller goes away (at shutdown, say) ends
// without touching it; under AddressSanitizer a touch is a use after free.
TEST_F(SessionTest, AControllerDestroyedDuringACheckIsLeftAlone) {
    // The snapshot carries a full profile, so a check that wrongly went on would have account data
    // to write into the destroyed controller.
    GetClientAppSnapshotResponse withProfile = snapshotWithoutProfile();
    *withProfile.mutable_profile() = me(true);
    // One way to be caught waiting: which check is started, which call is held open and how that
    // call ends once it is released.
    struct Case {
        const char* name;
        bool background;
        std::string heldPath;
        Answer heldAnswer;
    };
    const Case cases[] = {
        {"background check, snapshot answered", true, kSnapshot, Answer::message(withProfile)},
        {"background check, snapshot failed", true, kSnapshot, Answer::error(14, "unavailable")},
        {"full check, self info answered", false, kSelfInfo, Answer::message(selfInfo(true))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before destroyed its session, so each case needs controllers of its own.
        makeControllers(BackendEndpoint{"127.0.0.1", backend.port(), caDir.filePath("ca.pem")});
        authorise();
        auto gate = backend.newGate();
        // GetSelfInfo is asked only after a snapshot without a usable profile, so the case that
        // holds it needs this unheld answer first.
        if (c.heldPath != kSnapshot)
            backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
        backend.enqueue(c.heldPath, Answer(c.heldAnswer).heldBy(gate));
        auto check = start(c.background ? session->backgroundCheck() : session->refreshSession());
        ASSERT_TRUE(spinUntil([&] { return callCount(c.heldPath) == 1; }));
        // Only the session goes away. The API client and the backend stay, so the released answer
        // does arrive and resumes the check.
        session.reset();
        gate->release();
        ASSERT_TRUE(spinUntil([&] { return check->done; }));
        // The check ends normally even where the held answer was a failure.
        EXPECT_FALSE(check->error);
        backend.clearCalls();
    }
}

TEST_F(SessionTest, ASnapshotWithoutAUsableProfileFallsBackToSelfInfo) {
    GetClientAppSnapshotResponse failedProfile = snapshotWithoutProfile();
    failedProfile.mutable_profile()->set_success(false);
    // A profile that is absent and one marked as unsuccessful count the same: the check then asks
    // GetSelfInfo and GetMe.
    for (const auto& snapshot : {snapshotWithoutProfile(), failedProfile}) {
        // Without this the second round could pass on account data left by the first.
        session->clearAccountState();
        signedIn();
        backend.clearCalls();
        backend.enqueue(kSnapshot, Answer::message(snapshot));
        backend.enqueue(kSelfInfo, Answer::message(selfInfo(true)));
        backend.enqueue(kGetMe, Answer::message(me(true)));
        backend.enqueue(kListSubscriptions, Answer::message(plans()));
        awaitTask(session->refreshSession());
        EXPECT_EQ(session->status(), AuthGateStatus::authorized);
        EXPECT_EQ(callCount(kSelfInfo), 1u);
        // The label is the e-mail address from GetMe; self info carries none.
        EXPECT_EQ(session->identityLabel(), "user@example.org");
    }
}

TEST_F(SessionTest, ASnapshotSayingTheDeviceIsGoneEndsTheSessionWithTheReason) {
    // The code alone decides, also for a key the message table has no row for.
    for (const char* code : {"account_device_revoked", "account_device_not_found"}) {
        // The session ended in the round before, so the tokens have to be put back for each code.
        signedIn();
        GetClientAppSnapshotResponse refused;
        refused.set_error_code(code);
        refused.set_message("gone");
        // The refusal is an ordinary reply without success, not a failed call. It must not be
        // taken for a snapshot that merely lacks a profile, hence no call to GetSelfInfo below.
        backend.enqueue(kSnapshot, Answer::message(refused));
        awaitTask(session->refreshSession());
        EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated) << code;
        EXPECT_EQ(session->lastError(), signInResponseErrorText(code, "gone")) << code;
        EXPECT_TRUE(session->isSignedOut()) << code;
        EXPECT_EQ(callCount(kSelfInfo), 0u);
    }
}

// An expiry must lie strictly after the current second. With the clock at second 100, an expiry of
// 101 is authorized and one of 100 is not.
TEST_F(SessionTest, AnExpiryInTheCurrentSecondIsNotEntitled) {
    const struct {
        int64_t offset;
        AuthGateStatus expected;
    } cases[] = {{1, AuthGateStatus::authorized}, {0, AuthGateStatus::noSubscription}};
    for (const auto& c : cases) {
        signedIn();
        usermanager::GetMeResponse refusedMe;
        // GetMe is refused, so that it cannot add a subscription of its own and self info alone
        // decides.
        refusedMe.set_success(false);
        backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
        // The active flag is false in both cases, which leaves the expiry as the only ground for
        // access. Test time stands still, so the offset cannot shrink while the calls run.
        backend.enqueue(kSelfInfo, Answer::message(selfInfo(false, nowUnix() + c.offset)));
        backend.enqueue(kGetMe, Answer::message(refusedMe));
        backend.enqueue(kListSubscriptions, Answer::message(plans()));
        awaitTask(session->refreshSession());
        EXPECT_EQ(session->status(), c.expected) << c.offset;
    }
}

TEST_F(SessionTest, AFailedProfileLeavesSubscriptionAndTrafficToSelfInfo) {
    authorise();
    // Kept for comparison: authorise() stored this profile, and the failed GetMe below must not
    // clear or change it.
    const auto profileBefore = session->profile();
    ASSERT_TRUE(profileBefore);
    // Marked inactive but with an hour left, which is enough to be authorized.
    usermanager::GetSelfInfoResponse info = selfInfo(false, nowUnix() + 3600);
    // The spaces are there to be trimmed; the session must report "plan-2".
    info.set_subscription_id(" plan-2 ");
    info.set_plan_mode("ZAVRO_5G");
    info.set_traffic_balance_bytes(42);
    backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
    backend.enqueue(kSelfInfo, Answer::message(info));
    backend.enqueue(kGetMe, Answer::error(14, "unavailable"));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->subscriptionId(), "plan-2");
    EXPECT_EQ(session->expiresAtUnix(), nowUnix() + 3600);
    EXPECT_EQ(session->traffic().balanceBytes, 42u);
    ASSERT_TRUE(session->profile());
    // Protobuf messages have no equality operator, so the serialized bytes are compared.
    EXPECT_EQ(session->profile()->SerializeAsString(), profileBefore->SerializeAsString());
}

// The second check begins while the first has the status at checkingSubscription. If it took that
// as the status to return to after its failure, the session would stay in checking for good. Both
// must fall back to the authorized status from before.
TEST_F(SessionTest, OverlappingChecksWithATransientFailureEndInTheSettledStatus) {
    authorise();
    auto first = backend.newGate();
    auto second = backend.newGate();
    backend.enqueue(kSnapshot, Answer::error(14, "unavailable").heldBy(first));
    backend.enqueue(kSnapshot, Answer::error(14, "unavailable").heldBy(second));
    auto a = start(session->refreshSession());
    // Waiting for each call before going on fixes the order in which the two checks take their
    // queued answers, so each gate holds the check it was meant for.
    ASSERT_TRUE(spinUntil([&] { return callCount(kSnapshot) == 1; }));
    auto b = start(session->refreshSession());
    ASSERT_TRUE(spinUntil([&] { return callCount(kSnapshot) == 2; }));
    EXPECT_EQ(session->status(), AuthGateStatus::checkingSubscription);
    first->release();
    ASSERT_TRUE(spinUntil([&] { return a->done; }));
    second->release();
    ASSERT_TRUE(spinUntil([&] { return b->done; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
}

TEST_F(SessionTest, ADeniedCheckKeepsAnAuthorizedSessionUnlessTheSessionWasRevoked) {
    authorise();
    // Both refusals have status 7; the text tells them apart. A plain "forbidden" leaves the user
    // authorized, while "account_device_revoked" ends the session.
    backend.enqueue(kSnapshot, Answer::error(7, "forbidden"));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    backend.enqueue(kSnapshot, Answer::error(7, "account_device_revoked"));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
}

TEST_F(SessionTest, OtherFailuresLeaveTheUserWithoutSubscriptionAndLoadPlans) {
    signedIn();
    // Status 3 is neither a passing outage nor a rejected token, so the user stays signed in but
    // without a subscription, and the error is kept for display.
    backend.enqueue(kSnapshot, Answer::error(3, "bad request"));
    backend.enqueue(kListSubscriptions, Answer::message(plans()));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::noSubscription);
    EXPECT_TRUE(session->lastError());
    // The backend lists three plans; "free" and "standard" are filtered out and "month" is left.
    ASSERT_EQ(session->offeredPlans().size(), 1);
    EXPECT_EQ(session->offeredPlans()[0].id, "month");
}

// A failed list call answers the plans on offer, and keeps them on offer for the next one.
TEST_F(SessionTest, AFailedPlansCallAnswersTheOfferedPlansAndKeepsThem) {
    signedIn();
    backend.enqueue(kSnapshot, Answer::error(3, "bad request"));
    backend.enqueue(kListSubscriptions, Answer::message(plans()));
    awaitTask(session->refreshSession());
    ASSERT_EQ(session->offeredPlans().size(), 1);
    // Two failures in a row: the second shows that the first did not empty the list it answered
    // from.
    for (int call = 0; call < 2; ++call) {
        backend.enqueue(kListSubscriptions, Answer::error(3, "bad request"));
        const QList<SubscriptionPlan> answered = awaitTask(session->loadPlans());
        ASSERT_EQ(answered.size(), 1) << call;
        EXPECT_EQ(answered[0].id, "month");
        ASSERT_EQ(session->offeredPlans().size(), 1) << call;
        EXPECT_EQ(session->offeredPlans()[0].id, "month");
    }
}

TEST_F(SessionTest, OnlyFreeAndStandardPlansOfferNothing) {
    signedIn();
    backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
    backend.enqueue(kSelfInfo, Answer::message(selfInfo(false)));
    backend.enqueue(kGetMe, Answer::message(me(false)));
    // The backend does return two plans here, "free" and "standard", and both are filtered out.
    backend.enqueue(kListSubscriptions, Answer::message(plans(false)));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::noSubscription);
    // An empty result counts as loaded and does not cause a second call.
    EXPECT_EQ(callCount(kListSubscriptions), 1u);
    EXPECT_TRUE(session->offeredPlans().isEmpty());
    EXPECT_TRUE(session->allPlans().isEmpty());
}

TEST_F(SessionTest, AnAppliedSnapshotStoresProfilePlansRoutesAndQuota) {
    signedIn();
    int routeCalls = 0;
    SessionDependencies deps;
    deps.api = api.get();
    deps.billing = billing.get();
    deps.clock = &clock;
    // Stands in for the conversion of routes: it keeps just the id, and counts its calls so that a
    // repeated conversion would show.
    deps.routeOptionsToServerMaps = [&](const auto& options) {
        ++routeCalls;
        std::vector<nlohmann::ordered_json> maps;
        for (const auto& option : options) maps.push_back({{"id", option.route().route_id()}});
        return maps;
    };
    // Replaces the fixture's session to pass in the route hook. The tokens from signedIn() sit in
    // the API client and carry over. The new session is not connected to statuses, so that list
    // stays unused here.
    session = std::make_unique<SessionController>(deps);

    GetClientAppSnapshotResponse snapshot;
    snapshot.set_success(true);
    *snapshot.mutable_profile() = me(false, nowUnix() + 60);
    // The login is trimmed and preferred to the e-mail address that me() also sets.
    snapshot.mutable_profile()->set_login(" ALICE ");
    snapshot.set_auto_renew(true);
    *snapshot.mutable_subscriptions() = plans().subscriptions();
    snapshot.add_routes()->mutable_route()->set_route_id("r-de");
    snapshot.mutable_quota()->set_status(XRAY_QUOTA_STATUS_LOW);
    snapshot.mutable_quota()->set_balance_bytes(5);
    snapshot.set_channel_reward_status_available(true);
    snapshot.set_channel_reward_claimed(true);
    backend.enqueue(kSnapshot, Answer::message(snapshot));
    awaitTask(session->refreshSession());
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    // A usable snapshot is enough by itself: neither self info nor the plan list may be asked for
    // separately.
    EXPECT_EQ(callCount(kSelfInfo), 0u);
    EXPECT_EQ(callCount(kListSubscriptions), 0u);
    EXPECT_EQ(session->autoRenew(), true);
    EXPECT_EQ(session->channelRewardClaimed(), true);
    EXPECT_EQ(session->allPlans().size(), 1);
    // The plan is known but not on offer, because the user already has a subscription: its expiry
    // is 60 seconds ahead.
    EXPECT_TRUE(session->offeredPlans().isEmpty());
    EXPECT_EQ(routeCalls, 1);
    ASSERT_EQ(session->routes().size(), 1u);
    EXPECT_EQ(session->routes()[0]["id"], "r-de");
    EXPECT_EQ(session->traffic().quotaStatus, "low");
    EXPECT_EQ(session->traffic().routeMode, "ZAVRO_5G");
    EXPECT_EQ(session->identityLabel(), "ALICE");
    // The identity may be written after refreshSession has finished, so the preference is polled
    // instead of read once.
    EXPECT_TRUE(spinUntil([&] {
        auto* prefs = awaitTask(PreferenceStore::instance());
        return prefs->getString("auth_identity") == "ALICE";
    }));
}

TEST_F(SessionTest, LogoutClearsAccountAndCredentialsButKeepsReasonAndPlans) {
    authorise();
    // The identity lives apart from the tokens in the secure store, so its removal is checked on
    // its own at the end.
    awaitTask(AuthIdentityStore::saveIdentity(QStringLiteral("user@example.org")));
    session->setLastError(QStringLiteral("why"));
    awaitTask(session->logout());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_FALSE(session->profile());
    EXPECT_FALSE(session->identityLabel());
    // Logout leaves the last error and the plan list in place, so the reason for a sign-out can
    // still be read afterwards.
    EXPECT_EQ(session->lastError(), "why");
    EXPECT_FALSE(session->allPlans().isEmpty());
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcAccessToken));
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcRefreshToken));
    EXPECT_FALSE(awaitTask(AuthIdentityStore::loadIdentity()));
}

TEST_F(SessionTest, BackgroundCheckIsQuietAndRefreshesWhenNotAuthorized) {
    authorise();
    backend.enqueue(kSnapshot, Answer::error(14, "unavailable"));
    awaitTask(session->backgroundCheck());
    // authorise() cleared the list, so empty means that not even a passing checkingSubscription
    // was reported.
    EXPECT_TRUE(statuses.isEmpty());

    // Both the call and the token renewal are rejected, and that does end the session, even from a
    // background check.
    backend.enqueue(kSnapshot, Answer::error(16, "refresh token is invalid"));
    backend.enqueue(kRefresh, Answer::error(16, "refresh token is invalid"));
    awaitTask(session->backgroundCheck());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);

    // Puts the tokens back without changing the status, which is still unauthenticated from the
    // step before.
    signedIn();
    statuses.clear();
    backend.enqueue(kSnapshot, Answer::error(14, "unavailable"));
    awaitTask(session->backgroundCheck());
    // Not authorized: a full check, which falls back to where it started.
    EXPECT_EQ(statuses, QList<AuthGateStatus>({AuthGateStatus::checkingSubscription,
                                               AuthGateStatus::unauthenticated}));
}

// Labels are trimmed, and the placeholder address is recognised in either case and passed over for
// the next candidate.
TEST_F(SessionTest, IdentityLabelsSkipThePlaceholderAddress) {
    usermanager::GetMeResponse profile;
    profile.set_login(" NO-EMAIL@EXAMPLE.INVALID ");
    EXPECT_EQ(session->profileIdentityLabel(profile), "");
    profile.set_email(" bob@example.org ");
    EXPECT_EQ(session->profileIdentityLabel(profile), "bob@example.org");

    usermanager::AuthenticateResponse answer;
    answer.set_user_id("42");
    // "seed_phrase" names a way to sign in and is not shown itself. The label is built from the
    // user id or, without one, is a fixed text.
    EXPECT_EQ(session->identityLabelFor("seed_phrase", answer), "Профиль #42");
    answer.clear_user_id();
    EXPECT_EQ(session->identityLabelFor("seed_phrase", answer), "Seed аккаунт");
    (*answer.mutable_attrs())["user.id"] = " 7 ";
    EXPECT_EQ(session->identityLabelFor("", answer), "Профиль #7");
    // A typed address wins over the user id that is still in the attributes.
    EXPECT_EQ(session->identityLabelFor(" typed@example.org ", answer), "typed@example.org");
    (*answer.mutable_attrs())["email"] = "no-email@example.invalid";
    (*answer.mutable_attrs())["telegram_username"] = " tg_user ";
    // The placeholder e-mail is skipped here too, and the Telegram name is taken before the typed
    // "x".
    EXPECT_EQ(session->identityLabelFor("x", answer), "tg_user");
}

// Each resume restarts a delay of 1500 ms. The resumes come at 0 and 1000, and nothing may be sent
// at 2400, although the first delay would have run out at 1500. The call comes at 2500.
TEST_F(SessionTest, TwoResumesASecondApartMakeOneCheckAfterTheSecond) {
    authorise();
    int disconnects = 0;
    SessionHooks hooks(*session, clock, nullptr, [&]() -> QCoro::Task<void> {
        ++disconnects;
        co_return;
    });
    backend.setHandler(kSnapshot, [](const auto&) { return Answer::error(14, "unavailable"); });
    hooks.onAppResumed();
    clock.advance(1000ms);
    hooks.onAppResumed();
    clock.advance(1400ms);
    // Lets pending events run before the count; otherwise a check that was due too early could go
    // unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount(kSnapshot), 0u);
    clock.advance(100ms);
    ASSERT_TRUE(spinUntil([&] { return callCount(kSnapshot) == 1; }));
    clock.advance(1000ms);
    // The condition is never met, so this just runs the event loop up to its limit, giving a
    // surplus check the chance to show.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(callCount(kSnapshot), 1u);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SessionTest, HooksCheckEvery30SecondsWhileAuthorizedAndDisconnectOnSignOut) {
    int disconnects = 0;
    int policyRefreshes = 0;
    SessionHooks hooks(
        *session, clock,
        [&]() -> QCoro::Task<void> {
            ++policyRefreshes;
            co_return;
        },
        [&]() -> QCoro::Task<void> {
            ++disconnects;
            // With no co_await or co_return in it, this lambda is an ordinary function, so the
            // exception leaves the call itself and not a task. The sign-out below must complete
            // all the same.
            throw std::runtime_error("VPN is already down");
        });
    signedIn();
    backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
    backend.enqueue(kSelfInfo, Answer::message(selfInfo(true)));
    backend.enqueue(kGetMe, Answer::message(me(true)));
    backend.enqueue(kListSubscriptions, Answer::message(plans()));
    awaitTask(hooks.startSessionRestore());
    EXPECT_EQ(policyRefreshes, 1);
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_TRUE(hooks.periodicCheckRunning());

    // From here each check fails with status 14, which leaves the session authorized and the timer
    // running.
    backend.setHandler(kSnapshot, [](const auto&) { return Answer::error(14, "unavailable"); });
    backend.clearCalls();
    // One millisecond short of the 30000 ms period; the single millisecond below completes it.
    clock.advance(29'999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount(kSnapshot), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return callCount(kSnapshot) == 1; }));

    awaitTask(session->logout());
    EXPECT_FALSE(hooks.periodicCheckRunning());
    // The disconnect may run after logout() has returned, hence the wait. It is counted before it
    // throws.
    EXPECT_TRUE(spinUntil([&] { return disconnects == 1; }));
}

}  // namespace
