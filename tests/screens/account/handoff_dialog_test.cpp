/*
 * Exercises the handoff after sign-in and the device-limit dialog state with no real time and no
 * real session. The handoff tests fire the intro's callbacks by hand and move a manual clock, so
 * an ending comes from the intro's done callback or from the hold running out. The dialog tests
 * feed a prompt of three devices to the state and a fake session that records its calls, then read
 * the selection, error text, busy flag and finished signal.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/core/ui/completer.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/post_auth_handoff.h"
#include "tests/screens/account/fake_sign_in_session.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSignInSession;

TEST(HandoffTransform, AtStartThirdAndEnd) {
    struct Case {
        double v, t, opacity, dx, dy, scale;
    };
    // v = 0.3 eases to about 0.1874; the curve is symmetric around 0.5.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0, 0.0, 1.08},
        {0.3, 0.1874, 1.0, 11.24, -46.85, 1.155},
        {0.5, 0.5, 1.0, 30.0, -125.0, 1.12},
        {1.0, 1.0, 0.0, 60.0, -250.0, 0.92},
    };
    // The expected values are linear in t: at t = 0.1874 the offset is 60 * 0.1874 = 11.24 and
    // -250 * 0.1874 = -46.85. The scale climbs from 1.08 to 1.2 at t = 0.3, then falls to 0.92, so
    // t = 0.5 gives 1.2 - 0.28 * 0.2 / 0.7 = 1.12.
    for (const auto& c : cases) {
        const auto look = handoffTransform(c.v);
        EXPECT_NEAR(look.t, c.t, 1e-3) << c.v;
        EXPECT_NEAR(look.opacity, c.opacity, 1e-3) << c.v;
        EXPECT_NEAR(look.offset.x(), c.dx, 0.1) << c.v;
        EXPECT_NEAR(look.offset.y(), c.dy, 0.3) << c.v;
        EXPECT_NEAR(look.scale, c.scale, 2e-3) << c.v;
    }
    // The scale peaks at t = 0.3.
    double best = 0;
    for (double v = 0; v <= 1; v += 0.01) best = std::max(best, handoffTransform(v).scale);
    EXPECT_NEAR(best, 1.2, 1e-3);
}

// An intro driven by the test.
class ManualIntro : public HandoffAnimation {
public:
    // Both callbacks stay empty until start() has run; calling one earlier would throw
    // std::bad_function_call.
    std::function<void(double)> onValue;
    std::function<void()> onDone;
    void start(std::function<void(double)> value, std::function<void()> done) override {
        onValue = std::move(value);
        onDone = std::move(done);
    }
};

// Both states share the clock and the counter. The first ends through onDone, and passing its 2400
// ms hold must not count a second finish; the second never gets onDone and must end at exactly
// 2400 ms.
TEST(HandoffState, FinishesOnceAndAStalledIntroEndsAtTheHold) {
    ManualClock clock;
    auto intro = std::make_unique<ManualIntro>();
    // The state takes ownership of the intro, so this raw pointer is the test's way to drive it
    // and is valid only as long as the state keeps it.
    auto* driver = intro.get();
    PostAuthHandoffScreenState state(std::move(intro), clock);
    int finished = 0;
    QObject::connect(&state, &PostAuthHandoffScreenState::finished, [&] { ++finished; });
    state.startHold();
    driver->onValue(0.5);
    EXPECT_EQ(state.value(), 0.5);
    driver->onDone();
    clock.advance(2400ms);
    EXPECT_EQ(finished, 1);

    auto stalled = std::make_unique<ManualIntro>();
    PostAuthHandoffScreenState second(std::move(stalled), clock);
    QObject::connect(&second, &PostAuthHandoffScreenState::finished, [&] { ++finished; });
    second.startHold();
    clock.advance(2399ms);
    EXPECT_FALSE(second.done());
    clock.advance(1ms);
    EXPECT_TRUE(second.done());
    EXPECT_EQ(finished, 2);
}

TEST(HandoffScreen, HomeAfterTheIntroAndNoneWhenLeftEarly) {
    ManualClock clock;
    int homes = 0;
    auto makeHome = [&] {
        ++homes;
        return new QWidget;
    };
    {
        auto intro = std::make_unique<ManualIntro>();
        auto* driver = intro.get();
        PostAuthHandoffScreen screen(makeHome, clock, std::move(intro));
        EXPECT_EQ(screen.splashText()->objectName(), "post_auth_splash_text");
        EXPECT_EQ(screen.home(), nullptr);
        driver->onDone();
        EXPECT_NE(screen.home(), nullptr);
        // Three seconds go past the hold, so a leftover timer would build a second home here.
        clock.advance(3s);
        EXPECT_EQ(homes, 1);
    }
    { PostAuthHandoffScreen leaving(makeHome, clock, std::make_unique<ManualIntro>()); }
    // The screen above was destroyed before its intro or hold ended. Its timer must have gone with
    // it: no home is built, and the clock holds no active timer.
    clock.advance(3s);
    EXPECT_EQ(homes, 1);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

usermanager::AccountDeviceInfo device(const char* id, const char* name, const char* platform,
                                      bool current = false) {
    usermanager::AccountDeviceInfo info;
    info.set_device_id(id);
    info.set_device_name(name);
    info.set_platform(platform);
    info.set_current(current);
    return info;
}

// One device for each path: the current one, which the dialog leaves out, a fully described one,
// and one whose name and platform are only spaces, which has to fall back.
DeviceLimitPrompt promptWithDevices() {
    DeviceLimitPrompt prompt;
    prompt.deviceLimitTicket = "ticket";
    auto& state = prompt.deviceLimitState;
    state.set_effective_limit(2);
    *state.add_devices() = device("d-this", "This PC", "windows", true);
    *state.add_devices() = device("d-phone", "Phone", "android");
    *state.add_devices() = device("d-blank", "  ", " ");
    return prompt;
}

TEST(DeviceLimitDialogState, ListsOtherDevicesWithFallbackTitles) {
    FakeSignInSession session;
    DeviceLimitDialogState state(session, promptWithDevices(), "Unknown device", "fallback");
    ASSERT_EQ(state.devices().size(), 2);
    EXPECT_EQ(state.devices()[0].deviceId, "d-phone");
    EXPECT_EQ(state.devices()[0].subtitle, "android");
    EXPECT_EQ(state.devices()[1].title, "Unknown device");
    EXPECT_TRUE(state.devices()[1].subtitle.isEmpty());
    EXPECT_EQ(state.effectiveLimit(), 2);
    EXPECT_FALSE(state.canConfirm());
}

TEST(DeviceLimitDialogState, FailureKeepsSelectionAndShowsTheSessionText) {
    FakeSignInSession session;
    DeviceLimitDialogState state(session, promptWithDevices(), "Unknown device",
                                 "Could not update devices. Try again.");
    QList<bool> results;
    QObject::connect(&state, &DeviceLimitDialogState::finished, [&](bool ok) { results << ok; });
    EXPECT_FALSE(QCoro::waitFor(state.removeAndContinue()));  // nothing chosen: nothing sent
    EXPECT_TRUE(session.calls.isEmpty());
    state.select("d-phone");
    EXPECT_FALSE(QCoro::waitFor(state.removeAndContinue()));
    EXPECT_EQ(state.selected(), "d-phone");
    EXPECT_EQ(state.errorText(), "Could not update devices. Try again.");
    EXPECT_FALSE(state.busy());
    // A text from the session takes precedence over the fallback given to the constructor, which
    // was shown while the session had none.
    session.lastErrorValue = "Seat is busy";
    EXPECT_FALSE(QCoro::waitFor(state.removeAndContinue()));
    EXPECT_EQ(state.errorText(), "Seat is busy");
    session.resolveAnswer = true;
    EXPECT_TRUE(QCoro::waitFor(state.removeAndContinue()));
    // The two failures emitted nothing, so the dialog stays open for another try. The three calls
    // are the two failures and the success; the attempt with no selection sent none.
    EXPECT_EQ(results, QList<bool>{true});
    EXPECT_EQ(session.calls.size(), 3);
}

// A session whose resolution waits for the test.
class HeldSession : public FakeSignInSession {
public:
    ui::Completer<bool> gate;
    QCoro::Task<bool> resolveDeviceLimit(QString id) override {
        calls << "resolveDeviceLimit:" + id;
        co_return co_await gate;
    }
};

TEST(DeviceLimitDialogState, NothingReactsWhileBusy) {
    HeldSession session;
    DeviceLimitDialogState state(session, promptWithDevices(), "Unknown device", "fallback");
    state.select("d-phone");
    // The task runs up to its first suspension at once, so the state is already busy here although
    // nothing has awaited it yet.
    auto running = state.removeAndContinue();
    EXPECT_TRUE(state.busy());
    EXPECT_FALSE(state.canCancel());
    EXPECT_FALSE(state.canConfirm());
    state.select("d-blank");
    EXPECT_EQ(state.selected(), "d-phone");
    // This second call can be waited for while the gate is closed because it returns false before
    // reaching the session. The gate must be completed before waiting for the first one, which
    // would otherwise never end.
    EXPECT_FALSE(QCoro::waitFor(state.removeAndContinue()));
    EXPECT_EQ(session.calls.size(), 1);
    session.gate.complete(true);
    EXPECT_TRUE(QCoro::waitFor(std::move(running)));
}

}  // namespace
}  // namespace zavro
