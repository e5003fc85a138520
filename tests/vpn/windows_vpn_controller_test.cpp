/*
 * Exercises the controller's building blocks one at a time: the chain that runs queued operations
 * in order, the generation counter that lets a newer request overtake an older one, the event
 * streams, and the rules for aliases, addresses and error texts. The chain tests hold the fake
 * channel's answers so that a body stops halfway, then turn the event loop with pump and look at
 * what ran. What a call changes at once is asserted before pump, what arrives later after it. The
 * last test works without the fixture because it creates and releases the process-wide controller
 * itself.
 */
#include <QSignalSpy>

#include "vpn_controller_fixture.h"

namespace zavro {
namespace {

using testing::Captured;
using testing::VpnControllerTest;
using Generation = WindowsVpnController::Generation;

class OperationChainTest : public VpnControllerTest {};

// Three bodies are queued back to back: one that suspends on a held answer, one that throws and
// one that returns text. The exception must end up in the outcome of its own operation and leave
// the third body free to run.
TEST_F(OperationChainTest, RunsInOrderOnLaterTurnsAndIsolatesFailures) {
    std::vector<std::string> trace;
    // While answers are held the first body stays suspended in invokeChannel, which keeps the
    // other two queued behind it.
    channel.holdAnswers(true);
    channel.answerValue("slow", true);

    auto first = testing::start(controller.enqueue<int>([&]() -> QCoro::Task<int> {
        trace.push_back("first begins");
        co_await controller.invokeChannel("slow");
        trace.push_back("first ends");
        co_return 1;
    }));
    auto failing = testing::start(controller.enqueue<void>([&]() -> QCoro::Task<void> {
        trace.push_back("failing");
        throw std::runtime_error("body broke");
        // Not reached, but a lambda needs a co_ keyword to be a coroutine. Without it the
        // exception would leave the plain call instead of being stored in the task.
        co_return;
    }));
    auto third = testing::start(controller.enqueue<QString>([&]() -> QCoro::Task<QString> {
        trace.push_back("third");
        co_return QStringLiteral("done");
    }));

    // Even an idle chain starts its body on a later turn.
    EXPECT_TRUE(trace.empty());
    VpnControllerTest::pump();
    EXPECT_EQ(trace, std::vector<std::string>{"first begins"});

    channel.releaseAll();
    VpnControllerTest::pump();
    EXPECT_EQ(trace, (std::vector<std::string>{"first begins", "first ends", "failing", "third"}));
    ASSERT_TRUE(first->done && failing->done && third->done);
    EXPECT_EQ(first->value, 1);
    ASSERT_TRUE(failing->error);
    EXPECT_EQ(errorText(failing->error), "body broke");
    EXPECT_EQ(third->value, QString("done"));
}

// The requests of a case are queued without a turn of the loop, so a later one overtakes an
// earlier one before its body runs. For connect then disconnect the counter rises by 2, and the
// body holding the lower number is skipped.
TEST_F(OperationChainTest, OnlyTheLatestGenerationActs) {
    struct Case {
        const char* name;
        std::vector<const char*> requests;
        std::vector<std::string> acted;
    } cases[] = {
        {"connect then disconnect at once", {"connect", "disconnect"}, {"disconnect"}},
        {"two connects", {"connect", "connect"}, {"connect"}},
        {"one request", {"disconnect"}, {"disconnect"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> acted;
        std::vector<std::shared_ptr<Captured<void>>> outcomes;
        // Read anew per case, because all cases share one controller and its counter keeps rising.
        const Generation before = controller.generation;
        for (const char* request : c.requests) {
            // The body runs inside pump, after this loop variable is gone, so request is captured
            // by value; acted lives to the end of the case and can be a reference.
            outcomes.push_back(testing::start(
                controller.enqueueNewGeneration([&acted, request](Generation) -> QCoro::Task<void> {
                    acted.push_back(request);
                    co_return;
                })));
        }
        // The generations are taken at call time, before any body runs.
        EXPECT_EQ(controller.generation, before + c.requests.size()) << c.name;
        VpnControllerTest::pump();
        EXPECT_EQ(acted, c.acted) << c.name;
        for (const auto& outcome : outcomes) {
            // An overtaken request still completes, and without an error, so its caller is not
            // left waiting.
            EXPECT_TRUE(outcome->done && !outcome->error) << c.name;
        }
    }
}

// The check made before a body starts cannot notice a request that arrives while the body waits.
// The body therefore receives its own number and asks again after its co_await.
TEST_F(OperationChainTest, BodyGetsItsGenerationForLaterChecks) {
    channel.holdAnswers(true);
    channel.answerValue("slow", true);
    // Starts as true, so the final check also proves that the body got past its wait and wrote the
    // answer.
    bool stillCurrent = true;
    auto connect =
        testing::start(controller.enqueueNewGeneration([&](Generation mine) -> QCoro::Task<void> {
            co_await controller.invokeChannel("slow");
            stillCurrent = controller.isCurrentGeneration(mine);
        }));
    VpnControllerTest::pump();
    controller.takeGeneration();  // a later request while the body waits
    channel.releaseAll();
    VpnControllerTest::pump();
    EXPECT_TRUE(connect->done);
    EXPECT_FALSE(stillCurrent);
}

// Equal values are not merged: true, true, false arrive as three events. The slots run on a later
// turn, whereas markUserStop sets its flag inside the call, so the flag is readable before pump.
TEST_F(VpnControllerTest, StreamsDeliverEveryPublishOnALaterTurn) {
    std::vector<bool> connectedEvents;
    int userStops = 0;
    int unexpectedStops = 0;
    QObject::connect(&controller, &WindowsVpnController::connectedStream,
                     [&](bool value) { connectedEvents.push_back(value); });
    QObject::connect(&controller, &WindowsVpnController::userStopStream, [&] { ++userStops; });
    QObject::connect(&controller, &WindowsVpnController::unexpectedStopStream,
                     [&] { ++unexpectedStops; });

    controller.publishConnected(true);
    controller.publishConnected(true);
    controller.publishConnected(false);
    controller.markUserStop();
    controller.publishUnexpectedStop();
    EXPECT_TRUE(connectedEvents.empty());
    EXPECT_EQ(userStops, 0);
    EXPECT_TRUE(controller.userStopRequested);

    pump();
    EXPECT_EQ(connectedEvents, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(userStops, 1);
    EXPECT_EQ(unexpectedStops, 1);
    controller.clearUserStop();
    EXPECT_FALSE(controller.userStopRequested);
}

TEST_F(VpnControllerTest, AdapterAliasRules) {
    // The rows agree with a running hash over UTF-16 code units, h * 31 + unit, whose low 16 bits
    // fill the last two octets once the two lowest bits are cleared and 1 is added. "Я" is 1071 =
    // 4 * 256 + 47, and 47 becomes 44 + 1, hence 4.45.
    const std::pair<const char*, const char*> addresses[] = {
        {"a", "172.19.0.97/30"},
        {"Zavro VPN", "172.19.215.65/30"},
        {"", "172.19.0.1/30"},
        {"Я", "172.19.4.45/30"},
        // Outside the basic plane a character is two UTF-16 code units.
        {"😀", "172.19.13.97/30"},
    };
    for (const auto& [alias, address] : addresses) {
        EXPECT_EQ(controller.tunAddressesForAlias(QString::fromUtf8(alias)), address) << alias;
    }

    // With the kill switch engaged, a stored alias that looks like one of our own is kept, trimmed
    // of blanks. A foreign name, or the same stored name with the kill switch off, gives the
    // default.
    struct Case {
        bool killSwitch;
        const char* alias;
        const char* resolved;
    } cases[] = {
        {true, "zavro_vpn-tun", "zavro_vpn-tun"},
        {true, " Zavro VPN 0042 ", "Zavro VPN 0042"},
        {true, "Ethernet", "Zavro VPN"},
        {false, "zavro_vpn-tun", "Zavro VPN"},
    };
    for (const auto& c : cases) {
        controller.killSwitchEngaged = c.killSwitch;
        controller.adapterAlias = c.alias;
        EXPECT_EQ(controller.resolveAdapterAlias(), c.resolved) << c.alias << " " << c.killSwitch;
    }

    // The clock starts at a whole multiple of 10 s.
    EXPECT_EQ(controller.generatedAdapterAlias(), "Zavro VPN 0000");
    clock.advance(Millis(42));
    EXPECT_EQ(controller.generatedAdapterAlias(), "Zavro VPN 0042");
    // The clock now stands 42 + 12,345 = 12,387 ms past its start, and the name keeps the last
    // four digits, 2387.
    clock.advance(Millis(12'345));
    EXPECT_EQ(controller.generatedAdapterAlias(), "Zavro VPN 2387");
}

// The classifiers go by the error text, whatever the case of its letters. No row satisfies more
// than one of them, so for these texts the order in which a caller asks does not matter. A bare
// "bind:" without a listen part is not taken for a reserved port.
TEST_F(VpnControllerTest, StartFailureClassifiers) {
    using C = WindowsVpnController;
    struct Case {
        const char* error;
        bool helperUnavailable, reservedPort, alreadyInitialized, adapter;
    } cases[] = {
        {"ChannelError(HELPER_UNAVAILABLE, pipe gone, null)", true, false, false, false},
        {"Windows helper is NOT running", true, false, false, false},
        {"listen UDP 127.0.0.1:53: bind: taken", false, true, false, false},
        {"listen tcp 127.0.0.1:1080: bind failed", false, true, false, false},
        {"bind: something else", false, false, false, false},
        {"Address already in use", false, true, false, false},
        {"An attempt was made to access a socket in a way forbidden", false, true, false, false},
        {"Initialization has already been completed", false, false, true, false},
        {"intialization operation failed", false, false, true, false},
        {"xray ALREADY running", false, false, true, false},
        {"core already initialized", false, false, true, false},
        {"Wintun session failed", false, false, false, true},
        {"adapter missing", false, false, false, true},
        {"cannot open TUN device", false, false, false, true},
        {"timeout", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C::isHelperUnavailableError(c.error), c.helperUnavailable) << c.error;
        EXPECT_EQ(C::isReservedPortError(c.error), c.reservedPort) << c.error;
        EXPECT_EQ(C::isLibXrayAlreadyInitialized(c.error), c.alreadyInitialized) << c.error;
        EXPECT_EQ(C::isAdapterStartError(c.error), c.adapter) << c.error;
    }
}

// The message itself says nothing about a port; the cause stands in the details object. The
// exception's text has to carry those details, or the classifier would miss the case.
TEST_F(VpnControllerTest, ReservedPortFoundInXrayErrorDetails) {
    channel.answerError(
        "startHelperXray", "XRAY_ERROR", "Failed to start xray",
        Json{{"error", 10048},
             {"detail", "listen tcp 127.0.0.1:1080: bind: address already in use"}});
    auto start = run(controller.invokeChannel("startHelperXray", Json::object()));
    ASSERT_TRUE(start->done && start->error);
    EXPECT_TRUE(WindowsVpnController::isReservedPortError(errorText(start->error)))
        << errorText(start->error);
}

// The raw error stays in the message and advice is appended according to its words. The first row
// names both a denied access and wintun, and shows that the access advice wins.
TEST_F(VpnControllerTest, StartErrorMessages) {
    const QString helperAdvice = QStringLiteral(
        ".\n\nУстановите или восстановите Zavro VPN Helper в настройках, затем повторите "
        "подключение. UI не должен запускаться от имени администратора.");
    const QString driverAdvice = QStringLiteral(
        ".\n\nУстановите WinTun драйвер и убедитесь, что файл wintun.dll лежит рядом с "
        "zavro_vpn.exe.\nОфициальный пакет: https://wintun.test/");
    const std::pair<const char*, QString> cases[] = {
        {"ACCESS IS DENIED opening wintun", helperAdvice},
        {"Access denied", helperAdvice},
        {"permission denied", helperAdvice},
        {"wintun.dll missing", driverAdvice},
        {"Driver not loaded", driverAdvice},
        {"socket closed", QString()},
    };
    for (const auto& [error, advice] : cases) {
        EXPECT_EQ(controller.startErrorMessage(error),
                  QStringLiteral("Не удалось запустить VPN: ") + error + advice)
            << error;
    }
}

// The program that made the process-wide controller takes its channel with it: work the
// controller left running (a readiness probe, a helper restart) then fails at once instead of
// calling a channel that is gone, and the next program gets a controller on its own channel.
TEST(ProcessWideControllerTest, ReleasedChannelIsNeverCalledAgain) {
    testing::FakeMethodChannel firstChannel;
    firstChannel.answerValue("probe", true);
    WindowsVpnController& first = WindowsVpnController::createInstance(firstChannel);
    ASSERT_EQ(WindowsVpnController::instance(), &first);
    testing::FakeMethodChannel otherChannel;
    WindowsVpnController::releaseInstance(otherChannel);  // not its channel: nothing changes
    EXPECT_EQ(WindowsVpnController::instance(), &first);
    // The first controller must still reach its channel after a release that named another one.
    EXPECT_TRUE(testing::awaitTask(first.invokeChannel("probe")).get<bool>());

    WindowsVpnController::releaseInstance(firstChannel);
    EXPECT_EQ(WindowsVpnController::instance(), nullptr);
    // Forgets the probe answered above, so the zero expected below covers the released controller
    // alone.
    firstChannel.clearCalls();
    try {
        // The reference is still usable here: a release cuts the controller off from its channel
        // but does not destroy the object, since unfinished work may hold on to it.
        testing::awaitTask(first.invokeChannel("probe"));
        ADD_FAILURE() << "a released controller's call was answered";
    } catch (const ChannelErrorException& e) {
        EXPECT_EQ(e.error().code, "CHANNEL_CLOSED");
    }
    EXPECT_EQ(firstChannel.callCount("probe"), 0);

    testing::FakeMethodChannel secondChannel;
    secondChannel.answerValue("probe", true);
    WindowsVpnController& second = WindowsVpnController::createInstance(secondChannel);
    EXPECT_NE(&second, &first);
    EXPECT_TRUE(testing::awaitTask(second.invokeChannel("probe")).get<bool>());
    EXPECT_EQ(secondChannel.callCount("probe"), 1);
    // Leaves no process-wide controller behind that would refer to a local channel after the test.
    WindowsVpnController::releaseInstance(secondChannel);
}

}  // namespace
}  // namespace zavro
