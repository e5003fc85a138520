/*
 * Runs AutoReconnectPolicy on a manual clock against a simulated screen whose flags the test
 * flips. A request carries callbacks into the screen: the policy decides at once whether to take
 * it, announces the delay, and asks the screen again when the delay ends, before it reconnects. A
 * failing reconnect schedules the next attempt from inside itself, which forms the chain. The
 * attempt count lives in the policy and carries over between requests until it is reset or
 * cancelled.
 */
#include "app/vpn/auto_reconnect_policy.h"

#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using namespace std::chrono_literals;

// The screen's side of the policy: flags the test flips, a setting, a reconnect that fails
// (asking for the next attempt, as the connect handler does) or succeeds.
struct Screen {
    // Declared before the policy, which is constructed from it.
    ManualClock clock;
    AutoReconnectPolicy policy{clock};
    bool setting = true;
    bool mounted = true;
    bool busy = false;
    bool connected = false;
    bool stopped = false;
    bool selected = true;
    bool reconnectFails = true;
    QStringList statuses;
    QStringList logs;
    int reconnects = 0;

    // `enabled` is a copy taken now, while loadSetting reads the flag when it is called, so a
    // switch turned off during the delay is visible only through the latter. The callbacks hold
    // `this`, so the screen must stay in place while an attempt is pending.
    AutoReconnectRequest request(const QString& reason) {
        AutoReconnectRequest r;
        r.enabled = setting;
        r.giveUpText = QStringLiteral("Could not restore the connection");
        r.hasSelectedServer = [this] { return selected; };
        r.isBusy = [this] { return busy; };
        r.isConnected = [this] { return connected; };
        r.stopRequested = [this] { return stopped; };
        r.isMounted = [this] { return mounted; };
        r.loadSetting = [this]() -> QCoro::Task<bool> { co_return setting; };
        r.log = [this](const QString& line) { logs << line; };
        r.reason = reason;
        r.reconnect = [this]() -> QCoro::Task<void> {
            ++reconnects;
            // Called while the reconnect is still running. It is accepted only because the fired
            // timer no longer counts as pending.
            if (reconnectFails) policy.schedule(request(QStringLiteral("auto-reconnect-failed")));
            co_return;
        };
        r.delayText = [](Millis delay) {
            return QStringLiteral("Restoring VPN in %1 sec.").arg(delay.count() / 1000);
        };
        r.setStatus = [this](const QString& text) { statuses << text; };
        return r;
    }
};

TEST(AutoReconnectPolicyTest, SixGrowingDelaysThenGivesUp) {
    Screen s;
    EXPECT_TRUE(s.policy.schedule(s.request(QStringLiteral("status-disconnect"))));
    // Small steps let each failure schedule its successor before time moves on. The delays add up
    // to 2+4+6+10+10+10 = 42 s, well within the 60.
    for (int second = 0; second < 60; ++second) s.clock.advance(1s);
    EXPECT_EQ(s.reconnects, 6);
    EXPECT_EQ(s.statuses, (QStringList{"Restoring VPN in 2 sec.", "Restoring VPN in 4 sec.",
                                       "Restoring VPN in 6 sec.", "Restoring VPN in 10 sec.",
                                       "Restoring VPN in 10 sec.", "Restoring VPN in 10 sec.",
                                       "Could not restore the connection"}));
    EXPECT_EQ(s.logs.first(),
              QStringLiteral("Auto reconnect scheduled: reason=status-disconnect, attempt=1, "
                             "delay=2s"));
    EXPECT_TRUE(s.logs.contains(QStringLiteral("Auto reconnect attempt 6 started")));
    EXPECT_FALSE(s.policy.isPending());
    // Given up: every later request gives up the same way until a reset.
    EXPECT_TRUE(s.policy.schedule(s.request(QStringLiteral("xray-crash"))));
    // The request that gave up also returned true, so only the status text tells it from a
    // scheduled attempt.
    EXPECT_EQ(s.statuses.last(), QStringLiteral("Could not restore the connection"));
    // After the reset the delays start again from 2 s.
    s.policy.resetAttempts();
    s.policy.schedule(s.request(QStringLiteral("xray-crash")));
    EXPECT_EQ(s.statuses.last(), QStringLiteral("Restoring VPN in 2 sec."));
}

TEST(AutoReconnectPolicyTest, IgnoredRequestsDoNotCount) {
    struct Row {
        const char* name;
        std::function<void(Screen&)> change;
    };
    const Row rows[] = {
        {"setting off", [](Screen& s) { s.setting = false; }},
        {"stopped by the user", [](Screen& s) { s.stopped = true; }},
        {"busy", [](Screen& s) { s.busy = true; }},
        {"connected", [](Screen& s) { s.connected = true; }},
        {"nothing selected", [](Screen& s) { s.selected = false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Screen s;
        // Each row changes one flag from defaults that would be accepted, so that flag alone
        // explains the refusal. It is changed before the request is built, so `enabled` is already
        // false in the first row.
        row.change(s);
        EXPECT_FALSE(s.policy.schedule(s.request(QStringLiteral("status-disconnect"))));
        EXPECT_EQ(s.policy.attempt(), 0);
        EXPECT_TRUE(s.statuses.isEmpty());
        EXPECT_FALSE(s.policy.isPending());
    }
    // A second drop while one attempt is pending.
    Screen s;
    // The second request is refused rather than queued, and the count stays at 1.
    EXPECT_TRUE(s.policy.schedule(s.request(QStringLiteral("xray-crash"))));
    EXPECT_FALSE(s.policy.schedule(s.request(QStringLiteral("status-disconnect"))));
    EXPECT_EQ(s.policy.attempt(), 1);
}

TEST(AutoReconnectPolicyTest, FiringRechecksTheScreen) {
    struct Row {
        const char* name;
        std::function<void(Screen&)> change;
    };
    const Row rows[] = {
        {"setting switched off during the delay", [](Screen& s) { s.setting = false; }},
        {"screen gone", [](Screen& s) { s.mounted = false; }},
        {"user stop", [](Screen& s) { s.stopped = true; }},
        {"connected meanwhile", [](Screen& s) { s.connected = true; }},
        {"busy meanwhile", [](Screen& s) { s.busy = true; }},
        {"cancelled", [](Screen& s) { s.policy.cancel(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Screen s;
        s.policy.schedule(s.request(QStringLiteral("status-disconnect")));
        // Changed after the request was accepted, so the checks made on scheduling cannot catch
        // it. Advancing 3 s passes the first delay of 2 s.
        row.change(s);
        s.clock.advance(3s);
        EXPECT_EQ(s.reconnects, 0);
    }
    Screen s;
    // A failing reconnect would schedule its own successor, and the last request below would then
    // be refused as already pending.
    s.reconnectFails = false;
    s.policy.schedule(s.request(QStringLiteral("status-disconnect")));
    s.policy.cancel();
    // Cancelling clears the count as well as the timer, so the next attempt is due after 2 s
    // again.
    EXPECT_EQ(s.policy.attempt(), 0);
    EXPECT_FALSE(s.policy.isPending());
    s.policy.schedule(s.request(QStringLiteral("status-disconnect")));
    s.clock.advance(2s);
    EXPECT_EQ(s.reconnects, 1);
    // The fired timer is no longer pending, so the next drop schedules again.
    EXPECT_TRUE(s.policy.schedule(s.request(QStringLiteral("status-disconnect"))));
    // The policy does not clear its count after a reconnect that merely returned; the screen still
    // reports no connection.
    EXPECT_EQ(s.policy.attempt(), 2);
}

}  // namespace
}  // namespace zavro
