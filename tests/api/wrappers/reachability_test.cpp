/*
 * Probes loopback ports for TCP reachability and drives a monitor that repeats such a probe,
 * counts failures in a row and raises a flag at the second. Connections are real, to sockets that
 * accept, refuse or hang, while time comes from a manual clock that the tests advance. A step
 * therefore has two halves: advancing the clock starts a probe or ends its limit, and turning the
 * event loop lets the result arrive. Checks on counts and flags must wait for that second half.
 */
#include "app/api/backend_reachability_monitor.h"
#include "app/api/tcp_reachability.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

using namespace zavro;
using zavro::testing::awaitTask;
using zavro::testing::capture;
using zavro::testing::Captured;
using zavro::testing::spinUntil;
using namespace std::chrono_literals;

namespace {

// A loopback TCP socket bound to a port of its own. Not listening, connects to it are refused;
// listening with a backlog of 0 and one connection already queued, further connects hang.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listenFull = false) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port in the zeroed address is 0, so the kernel picks a free one on bind. getsockname
        // then writes the chosen port back into the same structure.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a loopback socket");
        }
        m_port = ntohs(address.sin_port);
        // A socket that is bound but not listening keeps its port from being taken by others,
        // while connects to it are refused at once.
        if (!listenFull) return;
        if (::listen(m_fd, 0) != 0) throw std::runtime_error("cannot listen");
        // The one queued connection that fills the accept queue.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // This blocking connect succeeds although nobody accepts it, because the kernel completes
        // the handshake and queues the connection. Both descriptors have to stay open, or the
        // queue would empty and later connects would stop hanging.
        if (::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            throw std::runtime_error("cannot fill the accept queue");
        }
    }
    ~LoopbackSocket() {
        if (m_filler >= 0) ::close(m_filler);
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filler = -1;
    int m_port = 0;
};

const QString kLoopback = QStringLiteral("127.0.0.1");

// Something to connect to. The tests take no connection from the server, since a probe needs
// nothing more than an established one.
class Listener {
public:
    Listener() {
        // Port 0 asks the system for a free port, which port() then reports.
        if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no listener");
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

TEST(TcpReachability, ListenerIsReachableWithALatencyEverythingElseIsNot) {
    Listener listener;
    LoopbackSocket closed;

    const ReachabilityResult open = awaitTask(probeTcpReachability(kLoopback, listener.port()));
    EXPECT_TRUE(open.reachable);
    ASSERT_TRUE(open.latencyMs.has_value());
    EXPECT_GE(*open.latencyMs, 0);
    // On loopback the latency may well be 0 ms, which is still a valid measurement. The text is
    // therefore built from the measured value.
    EXPECT_EQ(open.toString(), QStringLiteral("%1 ms").arg(*open.latencyMs));

    struct Case {
        QString host;
        int port;
    };
    // A refused connect, port 0, a port above 65535 and a blank host must all give the same
    // default result, without a latency. The blank host comes with a live port, so that the host
    // alone is what makes it fail.
    for (const Case& c : {Case{kLoopback, closed.port()}, Case{kLoopback, 0},
                          Case{kLoopback, 70000}, Case{QString(" "), listener.port()}}) {
        SCOPED_TRACE(c.host.toStdString() + ":" + std::to_string(c.port));
        const ReachabilityResult result = awaitTask(probeTcpReachability(c.host, c.port));
        EXPECT_EQ(result, ReachabilityResult{});
        EXPECT_EQ(result.toString(), "unreachable");
    }
}

TEST(TcpReachability, ConnectThatHangsGivesUpAtTheLimit) {
    LoopbackSocket full(/*listenFull=*/true);
    ManualClock clock;
    Captured<ReachabilityResult> out;
    // The one manual clock is passed for both clock arguments, so the time limit cannot run out on
    // real time while the test is working.
    capture(probeTcpReachability(kLoopback, full.port(), TcpProbeTimings{}, clock, clock), out);
    // Turns the event loop a few times so that the connect gets under way before the clock moves.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // The limit is 5000 ms: at 4999 the probe must still be waiting, and the one millisecond added
    // below ends it.
    clock.advance(4999ms);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(out.done);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return out.done; }));
    EXPECT_EQ(*out.value, ReachabilityResult{});
    // A timer left behind would show that the probe did not clean up after giving up.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

class ReachabilityMonitorTest : public ::testing::Test {
protected:
    // Listeners are attached before any test calls start(), so the first change is counted too.
    // The flag listener stores the value of each change, which lets a test compare the whole
    // sequence.
    void SetUp() override {
        monitor.setOnUnreachable([this] { ++callbacks; });
        monitor.unreachable().addListener(
            [this] { flagChanges.push_back(monitor.unreachable().value()); });
        monitor.status().addListener([this] { ++statusChanges; });
    }
    // Probes still in flight are waited for while the monitor and the sockets exist, as the
    // members are destroyed after this.
    void TearDown() override { EXPECT_TRUE(settled()); }

    // Waits until no probe is in flight.
    bool settled() {
        return spinUntil([&] { return monitor.probesInFlight() == 0; });
    }
    // The next periodic probe, run to its end.
    void nextTick() {
        // 15 s is one probe period, so exactly one probe must be running afterwards. Use this with
        // no probe in flight, or the count of one will not hold.
        clock.advance(15s);
        EXPECT_EQ(monitor.probesInFlight(), 1);
        ASSERT_TRUE(settled());
    }
    bool lastProbeReachable() const {
        const auto& status = monitor.status().value();
        // Also false when no status has been published yet.
        return status && status->reachable;
    }

    // Declared before the monitor, which uses it, so it is constructed earlier and destroyed
    // later.
    ManualClock clock;
    // Port 443 is not probed in these tests: each passes an endpoint of its own to start(), which
    // replaces this one.
    BackendReachabilityMonitor monitor{kLoopback, 443, ReachabilityMonitorTimings{}, clock, clock};
    Listener listener;
    LoopbackSocket closed;
    int callbacks = 0;
    int statusChanges = 0;
    std::vector<bool> flagChanges;
};

// The first outage runs through failure counts 1, 2 and 3, with the callback count at 0, 1 and 1.
// The flag and the callback belong to the step from one to two, and a longer outage does not
// repeat them.
TEST_F(ReachabilityMonitorTest, SecondFailureInARowRaisesTheFlagOncePerOutage) {
    monitor.start(kLoopback, closed.port());
    EXPECT_TRUE(monitor.running());
    EXPECT_EQ(monitor.probesInFlight(), 1);  // the first probe runs at once
    ASSERT_TRUE(settled());
    EXPECT_FALSE(lastProbeReachable());
    EXPECT_EQ(monitor.consecutiveFailures(), 1);
    EXPECT_FALSE(monitor.unreachable().value());
    EXPECT_EQ(callbacks, 0);

    nextTick();
    EXPECT_TRUE(monitor.unreachable().value());
    EXPECT_EQ(callbacks, 1);
    nextTick();
    EXPECT_EQ(monitor.consecutiveFailures(), 3);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(flagChanges, std::vector<bool>{true});

    // A start while running only moves the endpoint: no probe now, the count stays.
    monitor.start(kLoopback, listener.port());
    EXPECT_EQ(monitor.probesInFlight(), 0);
    EXPECT_EQ(monitor.consecutiveFailures(), 3);
    EXPECT_EQ(monitor.port(), listener.port());
    // The move to the listening port takes effect with this tick. One success is enough to reset
    // the count from 3 to 0 and lower the flag.
    nextTick();
    EXPECT_TRUE(lastProbeReachable());
    EXPECT_EQ(monitor.consecutiveFailures(), 0);
    EXPECT_FALSE(monitor.unreachable().value());

    // One failure between successes is no outage; the next two in a row are a new one.
    monitor.start(kLoopback, closed.port());
    nextTick();
    EXPECT_FALSE(monitor.unreachable().value());
    nextTick();
    EXPECT_TRUE(monitor.unreachable().value());
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(flagChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(ReachabilityMonitorTest, StopClearsTheFlagAndCountButKeepsTheLastStatus) {
    monitor.start(kLoopback, closed.port());
    ASSERT_TRUE(settled());
    nextTick();
    ASSERT_TRUE(monitor.unreachable().value());
    // Kept because stop() and the time after it must not publish another status, whatever number
    // was reached by now.
    const int statusChangesBefore = statusChanges;

    monitor.stop();
    EXPECT_FALSE(monitor.running());
    EXPECT_FALSE(monitor.hasTimer());
    EXPECT_FALSE(monitor.unreachable().value());
    EXPECT_EQ(monitor.consecutiveFailures(), 0);
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(monitor.status().value().has_value());
    EXPECT_FALSE(lastProbeReachable());

    // Four probe periods pass, and a stopped monitor must not start a probe in any of them.
    clock.advance(60s);
    EXPECT_EQ(monitor.probesInFlight(), 0);
    EXPECT_EQ(statusChanges, statusChangesBefore);

    // A new start counts from zero and probes at once.
    monitor.start(kLoopback, listener.port());
    EXPECT_EQ(monitor.probesInFlight(), 1);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(lastProbeReachable());
    EXPECT_EQ(monitor.consecutiveFailures(), 0);
}

TEST_F(ReachabilityMonitorTest, ResultArrivingAfterStopPublishesNothing) {
    for (const int port : {listener.port(), closed.port()}) {
        monitor.start(kLoopback, port);
        ASSERT_EQ(monitor.probesInFlight(), 1);
        // The event loop has not turned since start(), so the probe is still open and its result
        // arrives after the stop. The two ports cover a late success and a late failure.
        monitor.stop();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(monitor.status().value().has_value());
        EXPECT_EQ(statusChanges, 0);
        EXPECT_EQ(monitor.consecutiveFailures(), 0);
        EXPECT_FALSE(monitor.unreachable().value());
    }
}

TEST_F(ReachabilityMonitorTest, ProbeOfAnEarlierRunCountsNothingInTheNextRun) {
    // The first run's probe hangs until its connect limit.
    LoopbackSocket full(/*listenFull=*/true);
    monitor.start(kLoopback, full.port());
    ASSERT_EQ(monitor.probesInFlight(), 1);
    monitor.stop();
    monitor.start(kLoopback, closed.port());
    // Two probes overlap here, the hanging one of the first run and the refused one of the second.
    // The count falls to one when the refused probe is done.
    ASSERT_TRUE(spinUntil([&] { return monitor.probesInFlight() == 1; }));
    EXPECT_EQ(monitor.consecutiveFailures(), 1);

    // The old probe gives up now; it belongs to the stopped run.
    clock.advance(5s);
    // The 5 s end the hanging connect but are shorter than the 15 s period, so no further probe
    // starts that could change the count.
    ASSERT_TRUE(settled());
    EXPECT_EQ(monitor.consecutiveFailures(), 1);
    EXPECT_FALSE(monitor.unreachable().value());
    EXPECT_EQ(callbacks, 0);
    // The one status came from the second run's probe.
    EXPECT_EQ(statusChanges, 1);
}

}  // namespace
