/*
 * The controller's helper methods are run against scripted channel answers and a manual clock,
 * without a real service. A test first scripts what the channel will say, then starts the task,
 * moves the clock as far as the method waits, and compares the result, the channel calls and the
 * log. Answers scripted for one method are used up in order and the last one repeats, which is how
 * a poll can see the state change. Table tests reset the channel for every row, so calls from one
 * row do not count in the next.
 */
#include "vpn_controller_fixture.h"

namespace zavro {
namespace {

using testing::VpnControllerTest;

// A service running from this path is ready without further questions, and a stopped one here may
// be started. The other path leads to a health request when running and to a plain "not ready"
// when stopped.
constexpr const char* kInPlace = R"(C:\ProgramData\Zavro VPN\zavro_vpn_helper.exe)";
constexpr const char* kElsewhere = R"(C:\Tools\zavro_vpn_helper.exe)";

class HelperReadinessTest : public VpnControllerTest {};

// Walks through the decision: "installed" must be a true boolean, since the text "true" is not
// accepted. After that, running and place together choose between ready at once, a health request,
// a start, or giving up. The list of calls shows that no needless request is made on the way.
TEST_F(HelperReadinessTest, ReadinessFollowsStatusHealthAndStart) {
    // An unused health check is not scripted at all, and the expected calls prove that it was not
    // asked.
    enum class Health { unused, ok, old };
    struct Case {
        const char* name;
        Json status;
        Health health;
        // Empty when no start is expected. The row "stopped elsewhere" sets it to true on purpose:
        // a start would succeed, yet none may be tried.
        std::optional<bool> startAnswer;
        bool ready;
        std::vector<std::string> calls;
    } cases[] = {
        {"no installed key", Json::object(), Health::unused, {}, false, {"getHelperStatus"}},
        {"installed as text",
         Json{{"installed", "true"}, {"running", true}, {"servicePath", kInPlace}},
         Health::unused,
         {},
         false,
         {"getHelperStatus"}},
        {"running in place",
         Json{{"installed", true}, {"running", true}, {"servicePath", kInPlace}},
         Health::unused,
         {},
         true,
         {"getHelperStatus"}},
        {"running elsewhere, healthy",
         Json{{"installed", true}, {"running", true}, {"servicePath", kElsewhere}},
         Health::ok,
         {},
         true,
         {"getHelperStatus", "checkHelperHealth"}},
        {"running elsewhere, outdated",
         Json{{"installed", true}, {"running", true}, {"servicePath", kElsewhere}},
         Health::old,
         {},
         false,
         {"getHelperStatus", "checkHelperHealth"}},
        {"stopped in place, started",
         Json{{"installed", true}, {"running", false}, {"servicePath", kInPlace}},
         Health::unused,
         true,
         true,
         {"getHelperStatus", "startHelperService"}},
        {"stopped in place, not started",
         Json{{"installed", true}, {"servicePath", kInPlace}},
         Health::unused,
         false,
         false,
         {"getHelperStatus", "startHelperService"}},
        {"stopped elsewhere",
         Json{{"installed", true}, {"servicePath", kElsewhere}},
         Health::unused,
         true,
         false,
         {"getHelperStatus"}},
        {"status not a map", Json::array({true}), Health::unused, {}, false, {"getHelperStatus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetChannel();
        channel.answerValue("getHelperStatus", c.status);
        if (c.health == Health::ok) channel.answerValue("checkHelperHealth", true);
        if (c.health == Health::old) {
            // An outdated helper is reported as a channel error and not as false, so the
            // controller has to turn that error into "not ready".
            channel.answerError("checkHelperHealth", "HELPER_OLD", "Helper is outdated");
        }
        if (c.startAnswer) channel.answerValue("startHelperService", *c.startAnswer);

        auto ready = run(controller.isHelperReady());
        // A started service gets time to open its pipe before the answer.
        if (c.startAnswer == true && c.ready) {
            EXPECT_FALSE(ready->done);
            expectDoneAfter(ready, Millis(500));
        }
        ASSERT_TRUE(ready->done);
        // The value is optional too: a task that ended with an error holds none and fails here.
        EXPECT_EQ(ready->value, c.ready);
        EXPECT_EQ(methods(), c.calls);
    }
}

TEST_F(HelperReadinessTest, StatusFailureReadsAsNotInstalled) {
    channel.answerError("getHelperStatus", "SCM_ERROR", "OpenSCManager failed", 5);
    LogCapture log;
    auto status = run(controller.getHelperStatus());
    // An error from the service manager becomes an empty object, which has no "installed" key and
    // so leads to "not ready" below. Neither step logs anything.
    EXPECT_EQ(status->value, Json::object());
    auto ready = run(controller.isHelperReady());
    EXPECT_EQ(ready->value, false);
    EXPECT_TRUE(log.records().isEmpty());
}

TEST_F(HelperReadinessTest, FailedStartIsLoggedAsFalse) {
    channel.answerError("startHelperService", "SERVICE_START_FAILED", "access denied", 5);
    LogCapture log;
    // The failure does not reach the caller as an exception. It comes back as false, and the cause
    // is left in one warning.
    auto started = run(controller.startHelperService());
    ASSERT_TRUE(started->done);
    EXPECT_EQ(started->value, false);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(
        "⚠️ Could not start Windows helper service without elevation: "));
    EXPECT_TRUE(log.lines()[0].contains("SERVICE_START_FAILED"));
}

// Only a boolean true from the installer counts as success. False, null and the text "true" all
// give ok=false, and a failed call gives false with a warning in place of the second status line.
TEST_F(HelperReadinessTest, InstallReportsTheInstallersAnswerBetweenTwoStatusLines) {
    struct Case {
        const char* name;
        std::optional<ChannelAnswer> answer;
        bool ok;
        const char* lastLine;
    } cases[] = {
        {"success", ChannelAnswer::success(true), true,
         "🪟 Windows helper installer finished: ok=true, status="},
        {"refused", ChannelAnswer::success(false), false,
         "🪟 Windows helper installer finished: ok=false, status="},
        {"no answer value", ChannelAnswer::success(nullptr), false,
         "🪟 Windows helper installer finished: ok=false, status="},
        {"text is no boolean", ChannelAnswer::success("true"), false,
         "🪟 Windows helper installer finished: ok=false, status="},
        {"installer failed",
         ChannelAnswer::failure("ELEVATION_FAILED", "The operation was canceled by the user"),
         false, "⚠️ Windows helper installer failed to start or complete: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetChannel();
        channel.answerValue("getHelperStatus", Json{{"installed", false}});
        // Given as a function because the row holds a finished answer, success or failure. It
        // refers to the current row and is replaced by the reset at the next one.
        channel.answerWith("installHelperService", [&](const ChannelValue&) { return *c.answer; });
        LogCapture log;
        auto installed = run(controller.installHelperService());
        ASSERT_TRUE(installed->done);
        // A cancelled elevation is an ordinary outcome for the caller, so it may not surface as an
        // error.
        EXPECT_FALSE(installed->error);
        EXPECT_EQ(installed->value, c.ok);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("🪟 Windows helper status before install: "));
        EXPECT_TRUE(lines[0].contains("installed")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8(c.lastLine))) << lines[1].toStdString();
    }
}

TEST_F(HelperReadinessTest, WaitChecksEveryPollUntilTheLimit) {
    channel.answerValue("getHelperStatus", Json::object());
    // With a poll every 700 ms and a limit of 10000 ms, the check at 14 x 700 = 9800 still falls
    // inside and the next one at 10500 does not. That makes 15 checks, and the wait ends at 15 x
    // 700 = 10500 ms.
    auto ready = run(controller.waitForHelperReady(Millis(10'000)));
    // The last check starts at 9800 ms; the poll after it ends the wait.
    expectDoneAfter(ready, Millis(10'500));
    ASSERT_TRUE(ready->done);
    EXPECT_EQ(ready->value, false);
    // Checks at 0, 700, ..., 9800 ms.
    EXPECT_EQ(channel.callCount("getHelperStatus"), 15);

    channel.clearCalls();
    // The limit is tested before the first check, so a limit of zero asks nothing.
    auto none = run(controller.waitForHelperReady(Millis(0)));
    ASSERT_TRUE(none->done);
    EXPECT_EQ(none->value, false);
    EXPECT_EQ(channel.callCount("getHelperStatus"), 0);
}

TEST_F(HelperReadinessTest, WaitEndsAtTheFirstReadyCheck) {
    // Two answers in a row: the check at 0 ms gets the empty status, the one at 700 ms gets the
    // ready one.
    channel.answerValue("getHelperStatus", Json::object());
    channel.answerValue("getHelperStatus",
                        Json{{"installed", true}, {"running", true}, {"servicePath", kInPlace}});
    auto ready = run(controller.waitForHelperReady());
    advance(Millis(700));
    ASSERT_TRUE(ready->done);
    EXPECT_EQ(ready->value, true);
    EXPECT_EQ(channel.callCount("getHelperStatus"), 2);
}

// The one text the caller gets for every kind of restart failure. What really went wrong goes to
// the log.
const QString kRestartFailure = QStringLiteral(
    "Не удалось перезапустить Windows VPN helper для сброса xray. Остановите и снова включите "
    "VPN или переустановите helper.");

TEST_F(HelperReadinessTest, RestartFailuresBecomeTheRestartText) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeMethodChannel&)> script;
        // How far the clock has to move before the failure shows. The first three rows fail at
        // once; the last needs the full readiness wait of 15 polls, 10500 ms.
        Millis runFor;
        const char* logged;
    } cases[] = {
        {"answered false", [](auto& ch) { ch.answerValue("restartHelperService", false); },
         Millis(0), "restartHelperService returned false"},
        {"answered nothing", [](auto& ch) { ch.answerValue("restartHelperService", nullptr); },
         Millis(0), "restartHelperService returned false"},
        {"channel error",
         [](auto& ch) {
             ch.answerError("restartHelperService", "SERVICE_RESTART_FAILED", "stuck");
         },
         Millis(0), "SERVICE_RESTART_FAILED"},
        {"never ready",
         [](auto& ch) {
             ch.answerValue("restartHelperService", true);
             ch.answerValue("getHelperStatus", Json::object());
         },
         Millis(10'500), "helper service did not become ready after restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetChannel();
        c.script(channel);
        controller.xrayWarm = true;
        controller.keepAliveTimer = clock.createTimer();
        // A running keep-alive timer, so that the test can see the restart drop it.
        controller.keepAliveTimer->start(Millis(20'000), true, [] {});
        LogCapture log;
        auto restart = run(controller.restartHelperService());
        // Checked before the clock moves: the timer goes at the start of the restart, whether or
        // not the restart succeeds later.
        EXPECT_EQ(controller.keepAliveTimer, nullptr);
        advance(c.runFor);
        ASSERT_TRUE(restart->done);
        ASSERT_TRUE(restart->error);
        EXPECT_EQ(errorText(restart->error), kRestartFailure);
        ASSERT_FALSE(log.lines().isEmpty());
        // The last line is taken because other lines may come before it.
        EXPECT_TRUE(
            log.lines().last().startsWith("⚠️ Windows helper service restart failed: "));
        EXPECT_TRUE(log.lines().last().contains(c.logged)) << log.lines().last();
    }
}

TEST_F(HelperReadinessTest, RestartTimesOutAfterTwelveSecondsAndDropsTheLateAnswer) {
    // The answer is scripted but kept back, so that the 12 second limit runs out first.
    channel.holdAnswers(true);
    channel.answerValue("restartHelperService", true);
    LogCapture log;
    auto restart = run(controller.restartHelperService());
    expectDoneAfter(restart, Millis(12'000));
    ASSERT_TRUE(restart->done);
    EXPECT_EQ(errorText(restart->error), kRestartFailure);
    EXPECT_TRUE(
        log.contains("⚠️ Windows helper service restart failed: Timed out after 12000 ms"));

    // The late "true" starts no readiness wait.
    channel.holdAnswers(false);
    // Delivers the answer to a call whose task has already ended. A continuation that went on from
    // here would ask for the helper status, which the count below would show.
    channel.releaseAll();
    pump();
    EXPECT_EQ(channel.callCount("getHelperStatus"), 0);
}

TEST_F(HelperReadinessTest, RestartWaitsForTheHelperAndLogsSuccess) {
    channel.answerValue("restartHelperService", true);
    channel.answerValue("getHelperStatus",
                        Json{{"installed", true}, {"running", true}, {"servicePath", kInPlace}});
    LogCapture log;
    auto restart = run(controller.restartHelperService());
    // The first status is already ready, so the restart ends without the clock being moved.
    ASSERT_TRUE(restart->done);
    EXPECT_FALSE(restart->error);
    EXPECT_EQ(channel.calls()[0].arguments, nullptr);
    EXPECT_EQ(log.lines(),
              QStringList{"✅ Windows helper service restarted; libXray runtime reset"});
}

}  // namespace
}  // namespace zavro
