/*
 * Drives the home screen's state against scripted fakes of the VPN, the session, the links and the
 * view, then checks its fields, its texts and what the fakes recorded. A test sets the scripted
 * answers first and starts the state, because starting already loads locations and checks the
 * session. It then calls the state or emits an event, lets the pending work run with pump, and
 * moves the time with step. The last test builds its own state in place of startState, to put a
 * real policy controller behind it. Snacks left over from the start are cleared where a test
 * compares the whole list.
 */
#include <gtest/gtest.h>

#include "app/vpn/vpn_conflict_error.h"
#include "tests/screens/connection/home_fakes.h"

namespace zavro::screens_test {
namespace {

const QString kCrashNotice =
    QStringLiteral("VPN connection stopped unexpectedly. Restoring internet access...");

// Saves into the shared SettingsStore and waits for the save to end. The tests call it before
// startState, so the setting is stored by the time the state starts.
void enableAutoReconnect() {
    testing::awaitTask(SettingsStore::instance().saveAutoReconnect(true));
}

TEST_F(HomeStateTest, StartLoadsLocationsAndPicksTheFirstConnectableOne) {
    // Three entries go in and two stay. The entry with id 3 keeps index 0, as its route label
    // below shows, yet the selection passes over it and lands on id 1.
    maps = {serverMap(3, "DE", "ZAVRO_5G", true, true), serverMap(1, "FR"), serverMap(0, "GB")};
    startState();
    EXPECT_FALSE(f().loadingServers);
    ASSERT_EQ(f().servers.size(), 2u);  // an id of 0 is no location
    ASSERT_TRUE(f().selectedServer);
    EXPECT_EQ(f().selectedServer->id, 1);
    EXPECT_EQ(state->headlineText(), "Tap to connect");
    EXPECT_EQ(state->routeModeLabel(f().servers[0]), "Zavro 5G");
    // Latencies were measured for the list and the selection.
    EXPECT_TRUE(f().selectedServer->latencyMeasured);
}

TEST_F(HomeStateTest, SnackRepeatWithinTwentySecondsIsDropped) {
    startState();
    view.snacks.clear();
    state->showSnackMessage("A");
    state->showSnackMessage("A");
    step(19s);
    // At 19 seconds the repeat is still inside the window, so one "A" has been shown so far. The
    // limit itself is outside: exactly 20 seconds after the later "A", the same text shows again.
    state->showSnackMessage("A");
    EXPECT_EQ(view.snacks, QStringList{"A"});
    EXPECT_TRUE(view.lastReplaced);
    EXPECT_EQ(view.lastDuration, 4000ms);
    state->showSnackMessage("B");
    state->showSnackMessage("A");  // a different text in between lets it show again
    step(20s);
    state->showSnackMessage("A");
    // Six calls give four snacks: the second and third "A" are the two that were dropped.
    EXPECT_EQ(view.snacks, (QStringList{"A", "B", "A", "A"}));
    // Direct snack bars are neither filtered nor replace the one showing.
    state->showSnackBar("A", 4000ms);
    EXPECT_EQ(view.snacks.size(), 5);
    EXPECT_FALSE(view.lastReplaced);
}

TEST_F(HomeStateTest, OnlyTheTwoTopUpLinksOpenTheProfileTopUp) {
    startState();
    // Four links are published and two openings are expected, so two of them must be ignored. The
    // first carries outer spaces, a line break and mixed case.
    links.publish("  ZAVRO://Balance/TopUp \n");
    links.publish("zavro://billing/topup?amount=5");
    links.publish("zavro://billing/topup");
    links.publish("zavro://balance");
    pump();
    EXPECT_EQ(view.events, (QStringList{"profile:10", "profile:10"}));
    state->dispose();
    links.publish("zavro://billing/topup");
    pump();
    // The count stays at two, because a disposed state no longer acts on links.
    EXPECT_EQ(view.events.size(), 2);
}

TEST_F(HomeStateTest, SignOutStopsTheVpnAsAUserStopWithoutReconnect) {
    enableAutoReconnect();
    startState();
    emit vpn.connectedStream(true);
    pump();
    ASSERT_TRUE(f().connected);
    // Set by hand so that its clearing at sign-out can be seen.
    state->fields().prewarmedServerId = 1;
    session.set(FakeSession::Status::unauthenticated);
    pump();
    EXPECT_TRUE(vpn.calls.contains("disconnect:user"));
    EXPECT_TRUE(f().userStopped);
    EXPECT_FALSE(f().prewarmedServerId);
    // The drop that follows the disconnect would start a reconnect, since that setting is on. The
    // stop was marked as the user's, so 30 seconds pass without an attempt; the failure test
    // further down sees one within 4 seconds.
    emit vpn.connectedStream(false);
    step(30s);
    EXPECT_FALSE(vpn.calls.contains("connect"));
}

TEST_F(HomeStateTest, PlansSheetOpensOnceAndOnlyOnTopWithoutASessionCheck) {
    // The fake view keeps the plans sheet open until this is completed, which gives the test time
    // to send another session change while the sheet is showing.
    ui::Completer<bool> closed;
    view.holdPlans = &closed;
    session.status = FakeSession::Status::noSubscription;
    view.topmost = false;
    startState();  // the first-frame check finds a page above home
    EXPECT_FALSE(view.events.contains("plans"));

    view.topmost = true;
    // Home is on top now, so the running session check is the one thing left that holds the sheet
    // back.
    state->fields().sessionCheckRunning = true;
    session.set(FakeSession::Status::noSubscription);
    EXPECT_FALSE(view.events.contains("plans"));

    state->fields().sessionCheckRunning = false;
    session.set(FakeSession::Status::noSubscription);
    // The second change arrives while the sheet is open and must not open another. Completing the
    // sheet later clears plansSheetOpen.
    session.set(FakeSession::Status::noSubscription);
    EXPECT_EQ(view.events.count("plans"), 1);
    EXPECT_TRUE(f().plansSheetOpen);
    closed.complete(true);
    pump();
    EXPECT_FALSE(f().plansSheetOpen);
}

TEST_F(HomeStateTest, StreamEventWhileConnectingKeepsConnectingThenTicksTheTime) {
    startState();
    state->toggleConnection();
    pump();
    EXPECT_EQ(state->headlineText(), "Connecting...");
    EXPECT_EQ(f().statusMessage, "Connecting...");
    emit vpn.connectedStream(false);  // a stale event while the road runs
    pump();
    EXPECT_TRUE(f().busy);
    EXPECT_EQ(state->headlineText(), "Connecting...");
    // Success has to come from the connecting road itself, since the stale event above neither
    // ended it nor changed the headline.
    ASSERT_TRUE(stepUntilConnected());
    EXPECT_FALSE(f().busy);
    EXPECT_EQ(state->headlineText(), "Connected");
    EXPECT_EQ(state->statusLine(), "");  // "Connected" is not repeated under the panel

    emit vpn.connectedStream(true);
    pump();
    step(3s);
    EXPECT_EQ(state->connectedTimeText(), "00:00:03");
    emit vpn.connectedStream(true);  // a second connected event does not reset the count
    pump();
    // Three seconds were counted before the repeated event. One more makes 4, where a restarted
    // count would give 1.
    step(1s);
    EXPECT_EQ(state->connectedSeconds(), 4);

    // Set before the event, so the drop is handled as a stop the user asked for. The counter goes
    // back to 0 and its timer ends.
    vpn.userStop = true;
    emit vpn.connectedStream(false);
    pump();
    EXPECT_EQ(state->connectedSeconds(), 0);
    EXPECT_FALSE(state->connectedTimerRunning());
    EXPECT_EQ(state->headlineText(), "Tap to connect");
}

TEST_F(HomeStateTest, FailedTapShowsTheErrorAfterTheConnectingMinimum) {
    startState();
    vpn.connectErrors = {"boom"};
    view.snacks.clear();
    state->toggleConnection();
    pump();
    step(100ms);
    // The connect fails early, but the connecting look is held for 450 ms. After 100 + 349 = 449
    // ms the state is still busy, and the last millisecond releases it.
    step(349ms);
    EXPECT_TRUE(f().busy);
    step(1ms);
    EXPECT_FALSE(f().busy);
    EXPECT_EQ(state->headlineText(), "Tap to connect");
    // The raw error "boom" is not shown. A text the state does not recognise becomes the general
    // message, the same in the field, the status line and the snack.
    EXPECT_EQ(f().statusMessage, "Could not connect. Try again.");
    EXPECT_EQ(state->statusLine(), "Could not connect. Try again.");
    EXPECT_EQ(view.snacks, QStringList{"Could not connect. Try again."});
}

TEST_F(HomeStateTest, AutoReconnectFailureShowsStatusButNoSnack) {
    enableAutoReconnect();
    startState();
    emit vpn.connectedStream(true);
    pump();
    view.snacks.clear();
    vpn.connectErrors = {"request timeout"};
    emit vpn.connectedStream(false);  // dropped while connected and idle
    pump();
    // Waits at most 40 steps of 100 ms, 4 seconds in all, and stops at the first attempt, so the
    // test does not depend on the exact reconnect delay.
    for (int i = 0; i < 40 && !vpn.calls.contains("connect"); ++i) step(100ms);
    ASSERT_TRUE(vpn.calls.contains("connect"));
    // One more second lets the failure be handled and the next countdown begin.
    for (int i = 0; i < 10; ++i) step(100ms);
    EXPECT_TRUE(view.snacks.isEmpty());
    // The beginning alone is compared, because the text goes on with the time left.
    EXPECT_TRUE(f().statusMessage.startsWith("Restoring VPN in "))
        << f().statusMessage.toStdString();
}

TEST_F(HomeStateTest, TwoCrashesTenSecondsApartReconnectTwiceWithOneNotice) {
    enableAutoReconnect();
    startState();
    emit vpn.connectedStream(true);
    pump();
    view.snacks.clear();
    emit vpn.unexpectedStopStream();
    pump();
    EXPECT_FALSE(f().connected);
    EXPECT_EQ(view.snacks, QStringList{kCrashNotice});
    EXPECT_TRUE(view.lastAlert);
    EXPECT_EQ(view.lastDuration, 6000ms);
    // 100 steps of 100 ms are the ten seconds between the crashes, long enough for the first
    // reconnect to be made.
    for (int i = 0; i < 100; ++i) step(100ms);
    EXPECT_EQ(vpn.calls.count("connect"), 1);
    emit vpn.unexpectedStopStream();
    pump();
    for (int i = 0; i < 50; ++i) step(100ms);
    EXPECT_EQ(vpn.calls.count("connect"), 2);
    EXPECT_EQ(view.snacks.count(kCrashNotice), 1);
    ASSERT_TRUE(state->lastCrashNoticeAt());
    // The second loop adds 50 steps, or 5 seconds. The stored time is therefore 10 + 5 = 15
    // seconds old: it still belongs to the first crash, and the second, silent one did not move
    // it.
    EXPECT_EQ(*state->lastCrashNoticeAt(), clock.now().addMSecs(-15000));
}

TEST_F(HomeStateTest, DropsShowTheBannerEachTimeAndTheDialogEveryTenMinutes) {
    startState();
    const QString drop = QStringLiteral("Connection dropped. Zavro is restoring protection.");
    testing::awaitTask(state->driver().onConnectionDropped());
    step(5min);
    testing::awaitTask(state->driver().onConnectionDropped());
    step(6min);
    testing::awaitTask(state->driver().onConnectionDropped());
    EXPECT_EQ(view.banners, (QStringList{drop, drop, drop}));
    // The drops come at 0, 5 and 11 minutes. The one at 5 falls inside the ten minutes after the
    // first dialog, the one at 11 is past them, so two dialogs stand against three banners.
    EXPECT_EQ(view.events.count(QStringLiteral("unstable:") + drop), 2);
}

TEST_F(HomeStateTest, PickingAndReloadingLocations) {
    startState();
    ASSERT_EQ(f().selectedServer->id, 1);
    state->openLocationPicker();  // dismissed: nothing changes
    pump();
    EXPECT_EQ(f().selectedServer->id, 1);
    EXPECT_FALSE(f().locationPickerOpen);

    view.pick = f().servers[1];
    state->openLocationPicker();
    pump();
    EXPECT_EQ(f().selectedServer->id, 2);
    EXPECT_EQ(state->headlineText(), "Tap to connect");

    state->reloadServers();  // a reload replaces the choice by the default pick
    pump();
    ASSERT_TRUE(f().selectedServer);
    EXPECT_EQ(f().selectedServer->id, 1);
    // One load from the start and one from the reload.
    EXPECT_EQ(loads, 2);

    emit vpn.connectedStream(true);
    pump();
    // Taken after connecting, as the picker was already opened twice. While connected, neither the
    // picker nor a reload may do anything, so both counts must stay.
    const int pickers = view.events.count("picker");
    state->openLocationPicker();
    state->reloadServers();
    pump();
    EXPECT_EQ(view.events.count("picker"), pickers);
    EXPECT_EQ(loads, 2);
}

TEST_F(HomeStateTest, ErrorsAreReadByTypeAndText) {
    startState();
    // The type alone makes this a conflict. The "Bad state: " prefix is cut from the details that
    // are shown.
    const auto conflict = std::make_exception_ptr(VpnConflictError("Bad state: route via eth9"));
    EXPECT_TRUE(state->isVpnConflictError(conflict));
    EXPECT_EQ(state->connectErrorText(conflict), "Another VPN app is blocking the connection.");
    EXPECT_EQ(state->conflictDetailsText(conflict), "route via eth9");
    // "happened" contains the letters "app", which must not turn an ordinary error into a conflict
    // with another app.
    const auto happened = std::make_exception_ptr(std::runtime_error("It happened again"));
    EXPECT_FALSE(state->isVpnConflictError(happened));
    const auto denied = std::make_exception_ptr(std::runtime_error("ACCESS IS DENIED"));
    EXPECT_TRUE(state->isAccessDeniedError(denied));
    // The next error carries the Russian request to choose a plan, so the view's language is
    // changed before it is tested.
    view.language = "ru";
    const auto plan = std::make_exception_ptr(std::runtime_error("Bad state: Выберите тариф."));
    EXPECT_TRUE(state->isSubscriptionRequiredError(plan));
}

TEST_F(HomeStateTest, DisposeEndsListenersButLeavesTheConnection) {
    startState();
    emit vpn.connectedStream(true);
    pump();
    ASSERT_TRUE(state->connectedTimerRunning());
    state->dispose();
    EXPECT_FALSE(state->mounted());
    EXPECT_FALSE(state->connectedTimerRunning());
    // In the tests above a crash shows a notice and a sign-out disconnects. After dispose both
    // must leave no trace, and the empty call list shows that dispose itself did not disconnect
    // either.
    emit vpn.unexpectedStopStream();
    session.set(FakeSession::Status::unauthenticated);
    pump();
    EXPECT_TRUE(view.snacks.isEmpty());
    EXPECT_TRUE(vpn.calls.isEmpty());
}

}  // namespace
}  // namespace zavro::screens_test

namespace zavro::screens_test {
namespace {

// The home's gate over the real policy controller with a scripted backend.
TEST_F(HomeStateTest, RefusedFeaturesTellThePolicyMessageOrTheFallback) {
    usermanager::ClientVersionPolicyDecision decision =
        usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED;
    ClientVersionPolicyDependencies policyDeps;
    policyDeps.clock = &clock;
    policyDeps.storedLocale = [] { return std::nullopt; };
    // Captures the decision by reference, so assigning the variable later changes what the next
    // fetch answers.
    policyDeps.fetch = [&decision](QString) -> QCoro::Task<ClientVersionPolicyResponse> {
        ClientVersionPolicyResponse response;
        response.set_decision(decision);
        // Spaces and capitals are put in on purpose: the feature must still match the plain key
        // "vpn_connection_v1".
        response.add_features_disabled(" VPN_connection_v1 ");
        co_return response;
    };
    ClientVersionPolicyController policy(policyDeps);
    auto deps = dependencies();
    deps.versionPolicy = &policy;
    state = std::make_unique<HomeScreenState>(deps);
    state->attach(&view);
    state->start();
    subject = state.get();
    pump();
    view.snacks.clear();

    auto allowed = [&](const char* key, bool showMessage = true) {
        auto check = testing::start(
            state->ensureFeatureAllowed(QString::fromLatin1(key), "Fallback text", showMessage));
        EXPECT_TRUE(check->done);
        // A check without a value counts as allowed, so it would fail the expectations of a
        // refusal instead of passing for one.
        return check->value.value_or(true);
    };
    EXPECT_TRUE(allowed("payment_v1"));
    EXPECT_FALSE(allowed("vpn_connection_v1", false));  // an automatic reconnect says nothing
    EXPECT_TRUE(view.snacks.isEmpty());
    EXPECT_FALSE(allowed("vpn_connection_v1"));
    // The response carries no message, so the caller's fallback text is shown.
    EXPECT_EQ(view.snacks, QStringList{"Fallback text"});
    decision = usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE;
    // Moves past the time for which the earlier answer was used, so the changed decision takes
    // effect. A soft update brings its own text, which wins over the fallback.
    step(21s);
    EXPECT_FALSE(allowed("vpn_connection_v1"));
    EXPECT_EQ(view.snacks.last(), "Update Zavro VPN to get the latest improvements.");
}

}  // namespace
}  // namespace zavro::screens_test
