// Click to connected through the home connection driver, against its floor measured in the same
// run:
//   BM_RouteConfigRoundTrip   one GenerateRouteConnectionConfig round trip over TLS to the local
//                             backend (the demo's Standard route), configuration built;
//   BM_FullStart              the controller's full start alone, on a machine that answers
//                             at once (its own pauses and clean-ups included);
//   BM_ClickToConnected       the driver's connect: session and helper checks, conflict
//                             pre-check, the route configuration over TLS, the full start,
//                             remembering the location;
//   BM_PrewarmedClickToConnected  the same with the selection's configuration cached and a warm
//                             xray, so the controller takes the fast reconnect.
// The driver's 450 ms minimum visible connecting state is left out of the loops and printed
// apart; the ratio line divides click-to-connected by the floor (round trip + full start).
//   bench_home_connect [benchmark flags]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

#include "app/api/user_manager_calls.h"
#include "app/api/version_gate.h"
#include "app/api/xray_connection_service.h"
#include "app/core/console_log.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"
#include "app/screens/connection/windows_home_vpn_controller.h"
#include "app/vpn/home_connection_driver.h"
#include "app/vpn/route_connection_config.h"
#include "app/vpn/server_entry.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/support/fake_method_channel.h"
#include "tests/support/memory_secure_storage.h"
#include "tests/support/test_tasks.h"
#include "tests/vpn/fake_home_screen.h"
#include "tests/vpn_connect/healthy_machine.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/demo_routes.h"
#include "tools/dev_backend/dev_backend.h"

namespace {

using namespace zavro;
using testing::awaitTask;
using testing::FakeMethodChannel;

// The local proxy always answers: the probes' own cost is measured by their tests.
class AnsweringProbes : public ProxyProbes {
public:
    using ProxyProbes::ProxyProbes;
    // These overrides finish at once without opening a socket, so a start on this fixture waits
    // for no proxy and nothing has to listen on the ports in the configuration.
    QCoro::Task<bool> probeSocksGreeting(int, Millis, bool) override { co_return true; }
    QCoro::Task<bool> waitForLocalProxy(const XrayConfig&, LocalProxyWait) override {
        co_return true;
    }
    QCoro::Task<bool> probeHttpThroughSocks(int, HttpProbeLimits) override { co_return true; }
    QCoro::Task<void> warmRemotePath(const XrayConfig&, QString) override { co_return; }
};

// Builds the app's connection stack around a scripted machine and a real local backend, and keeps
// it for all benchmarks. Each part is declared after the ones it is built on: the controller after
// the channel, the port after the controller, the driver after the screen, port and session.
// Members are destroyed in reverse, so keep this order when adding one, or a part could outlive
// something it still refers to.
struct Fixture {
    QTemporaryDir dir;
    QTemporaryDir programDir;
    QTemporaryDir support;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    // The options are filled in by a lambda called on the spot, because the backend is built
    // before the constructor's body runs and that body already needs its port.
    dev::DevBackend backend{[] {
        dev::DevBackendOptions options;
        options.demo = true;
        options.exitPort = 41237;  // only written into the links: the channel answers for xray
        return options;
    }()};
    std::unique_ptr<UserManagerApi> api;
    std::unique_ptr<XrayConnectionService> xray;
    FakeMethodChannel channel;
    std::unique_ptr<WindowsVpnController> controller;
    std::unique_ptr<WindowsHomeVpnController> port;
    std::unique_ptr<vpn_test::FakeHomeScreen> screen;
    vpn_test::FakeSession session;
    std::unique_ptr<HomeConnectionDriver> driver;
    // The one server on the fake screen, and the source of the query used by the benchmarks that
    // bypass the driver.
    ServerEntry standard;

    Fixture() {
        // The stores are redirected before anything that might use them is built, so the run keeps
        // its preferences in the temporary folder and its secrets in memory. These settings are
        // process-wide, hence the destructor undoes them.
        PreferenceStore::useFileForTesting(dir.filePath("preferences.json"));
        SecureStore::setStorage(secure);
        setVersionGateHandler(nullptr);
        const QString caFile = dir.filePath("ca.pem");
        // The CA file has to be written before the first call, as the endpoint below carries only
        // its path.
        backend.writeCaFile(caFile.toStdString());
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        xray = std::make_unique<XrayConnectionService>(*api);
        usermanager::AuthenticateRequest signIn;
        signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
        signIn.set_email("bench@example.org");
        signIn.set_code(dev::kDemoEmailCode);
        // Later route configuration requests use the same api object and so follow this sign-in. A
        // failure aborts the process, because the figures would otherwise time refused calls.
        if (!awaitTask(UserManagerCalls(*api).authenticate(signIn)).success())
            qFatal("demo sign-in failed");

        // The program files are in place before the controller is given their folder.
        testing::writeProgramFiles(programDir.path());
        WindowsVpnSettings settings;
        settings.programDir = programDir.path();
        const VpnConnectSettings connect = testing::loopbackConnectSettings(support.path());
        controller = std::make_unique<WindowsVpnController>(channel, systemClock(), systemTimers(),
                                                            WindowsVpnTimings{}, settings);
        // Done after construction because the probes take their timings from the controller
        // itself. This is where the always-answering probes are handed to it.
        controller->setConnectRoad(
            connect, std::make_unique<AnsweringProbes>(systemTimers(), systemClock(),
                                                       controller->timings().connect));
        // The channel is a fake, so its answers must be scripted before the first connect.
        testing::scriptHealthyMachine(channel, *controller);
        port = std::make_unique<WindowsHomeVpnController>(controller.get());

        screen = std::make_unique<vpn_test::FakeHomeScreen>(systemClock());
        const auto maps = routeOptionsToServerMaps(dev::demoRouteOptions({}));
        // Takes the first demo route, so the demo must offer at least one.
        standard = ServerEntry::fromJson(maps.front());
        screen->f.servers = {standard};
        // Listed and selected are the same entry, so the driver connects without any choice being
        // made.
        screen->f.selectedServer = standard;
        HomeConnectionTimings timings;
        // Changes this copy only; main reads the default from a fresh object when it prints the
        // wait.
        timings.connectMinimumVisible = Millis(0);
        // Screen, port and session are owned by the fixture and must stay alive as long as the
        // driver. The callback captures this, so the fixture must stay where it was built. It uses
        // the same function and service as BM_RouteConfigRoundTrip, which makes that benchmark a
        // fair part of the floor.
        HomeConnectionDependencies deps{.screen = *screen,
                                        .controller = *port,
                                        .session = session,
                                        .settings = SettingsStore::instance(),
                                        .speedMonitor = ConnectionSpeedMonitor::instance(),
                                        .loadServerMaps = {},
                                        .requestRouteConfig =
                                            [this](RouteConfigQuery query) {
                                                return generateRouteConnectionConfig(
                                                    *xray, std::move(query));
                                            },
                                        .probe = {},
                                        .timings = timings,
                                        .timers = systemTimers(),
                                        .clock = systemClock()};
        driver = std::make_unique<HomeConnectionDriver>(std::move(deps));
    }
    ~Fixture() {
        // The driver goes first, while the screen, the port and the redirected stores it may use
        // are all still there.
        driver.reset();
        SecureStore::setStorage(nullptr);
        PreferenceStore::resetForTesting();
    }

    RouteConfigQuery standardQuery() const {
        // Copies the fields of the screen's server, so the requests made directly ask for the same
        // location that is selected for the driver.
        RouteConfigQuery query;
        query.city = standard.city;
        query.countryCode = standard.code;
        query.displayName = standard.displayLabel;
        query.modeText = standard.mode;
        return query;
    }
    // Disconnected, and with `cold` the warm xray and the cached configuration gone too.
    void settle(bool cold) {
        // Goes to the controller directly, past the driver, so the screen's own flag is not
        // handled here.
        if (controller->connected) awaitTask(controller->disconnect());
        if (cold) {
            // The session is already down at this point. Dropping the warm xray rules out the fast
            // reconnect, and clearing the cache makes the next click fetch its configuration over
            // TLS again. Leaving out either would make a cold click look cheaper than it is.
            awaitTask(controller->resetSession(true));
            screen->f.routeConfigCache.clear();
        }
    }
};

// Set by main only while the benchmarks run, as their functions take no argument but the state.
Fixture* g_fixture = nullptr;
// Filled by record() and read by main under the same names: "roundTrip", "fullStart", "click" and
// "prewarmed".
std::map<std::string, double> g_meanMs;

void record(benchmark::State& state, const char* name, double totalMs) {
    // For example, 1250 ms over 10 iterations is stored as 125. A later call under the same name
    // replaces the value, so when the library repeats a function to find its iteration count, the
    // last call's mean remains.
    if (state.iterations() > 0) g_meanMs[name] = totalMs / static_cast<double>(state.iterations());
}

void BM_RouteConfigRoundTrip(benchmark::State& state) {
    double totalMs = 0;
    for (auto _ : state) {
        const qint64 started = systemClock().monotonicMs();
        XrayConfig config =
            awaitTask(generateRouteConnectionConfig(*g_fixture->xray, g_fixture->standardQuery()));
        totalMs += static_cast<double>(systemClock().monotonicMs() - started);
        // Keeps the built configuration from being optimised away as unused.
        benchmark::DoNotOptimize(config);
    }
    record(state, "roundTrip", totalMs);
}

void BM_FullStart(benchmark::State& state) {
    // Fetched once ahead of the loop, so the request is not counted in the full start and is not
    // added twice to the floor.
    const XrayConfig config =
        awaitTask(generateRouteConnectionConfig(*g_fixture->xray, g_fixture->standardQuery()));
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Ends the previous iteration's session untimed. Without it the second connect would meet
        // a controller that is already connected.
        g_fixture->settle(true);
        state.ResumeTiming();
        const qint64 started = systemClock().monotonicMs();
        awaitTask(g_fixture->controller->connect(config));
        totalMs += static_cast<double>(systemClock().monotonicMs() - started);
        if (!g_fixture->controller->connected) {
            state.SkipWithError("not connected");
            break;
        }
    }
    record(state, "fullStart", totalMs);
}

void clickToConnected(benchmark::State& state, bool prewarmed, const char* name) {
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A prewarmed click only disconnects, keeping the warm xray and the cached configuration;
        // an ordinary one drops both.
        g_fixture->settle(!prewarmed);
        // The disconnect above bypassed the driver, so the screen may still show the last click's
        // result. Without this reset, the check after the connect could pass on that old value.
        g_fixture->screen->f.connected = false;
        state.ResumeTiming();
        const qint64 started = systemClock().monotonicMs();
        awaitTask(g_fixture->driver->connect());
        totalMs += static_cast<double>(systemClock().monotonicMs() - started);
        // Judged by what the screen shows, since that is where a click ends for the user.
        if (!g_fixture->screen->f.connected) {
            state.SkipWithError("the driver did not reach connected");
            break;
        }
    }
    record(state, name, totalMs);
}

void BM_ClickToConnected(benchmark::State& state) { clickToConnected(state, false, "click"); }
void BM_PrewarmedClickToConnected(benchmark::State& state) {
    // Relies on an earlier click having filled the cache and left a warm xray, so it has to stay
    // registered after BM_ClickToConnected.
    clickToConnected(state, true, "prewarmed");
}

// The round trip lets the library choose how often to run; the connects are held to 10 iterations
// each.
BENCHMARK(BM_RouteConfigRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ClickToConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PrewarmedClickToConnected)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Created ahead of the fixture, so the lines logged during its set-up are captured as well.
    LogCapture quiet;  // the connect road's log lines would drown the figures
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Built after the application object, which the awaited tasks need for their event loop, and
    // destroyed before it.
    Fixture fixture;
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;

    // A benchmark excluded by a filter reads as 0 here, since the map's operator inserts a zero
    // for a missing name.
    const double floor = g_meanMs["roundTrip"] + g_meanMs["fullStart"];
    std::printf("\nfloor (route configuration round trip + full start): %.1f ms\n", floor);
    // Guards the divisions below. With a round trip of 12 ms, a full start of 88 and a click of
    // 110, the floor is 100 and the ratio prints as 1.10.
    if (floor > 0) {
        std::printf("click to connected: %.1f ms, %.2f x the floor\n", g_meanMs["click"],
                    g_meanMs["click"] / floor);
        std::printf("prewarmed click to connected: %.1f ms, %.2f x the floor\n",
                    g_meanMs["prewarmed"], g_meanMs["prewarmed"] / floor);
    }
    // The cast matches %lld whatever integer type the duration counts in.
    std::printf("minimum visible connecting state on top of each click: %lld ms\n",
                static_cast<long long>(HomeConnectionTimings{}.connectMinimumVisible.count()));
    return 0;
}
