// The connect road on a simulated machine with its real parts (the runner's channel, the helper
// service, the libXray.dll stand-in, a loopback VLESS server), per road:
//   BM_FullStart              a full start on a fresh helper process, each "⏱️ Windows connect"
//                             phase averaged and printed beside its floor;
//   floor parts               the stand-in's core alone on the configuration the start wrote,
//                             one SOCKS greeting, one warm-path request, one applyTunRoutes
//                             round trip and one readiness pass, with the session up;
//   BM_PrewarmedConnect       the fast reconnect onto a prewarmed core;
//   BM_Disconnect             a user disconnect of a session;
//   BM_ConnectAfterDisconnect a connect after a disconnect, with the helper restart that the
//                             core's once-per-process start forces.
//   bench_connect_road [benchmark flags]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <vector>

#include "app/core/console_log.h"
#include "app/routing/windows_tun_rewrite.h"
#include "platform/stubs/xray/xray_core.h"
#include "tests/helper/net/sim_machine.h"
#include "tests/vpn/connect_road_machine.h"
#include "tools/loopback/loopback_servers.h"

namespace {

using namespace zavro;
using testing::awaitTask;

// Holds one simulated machine with its servers, helper and controller for the whole run, because
// laying it out per benchmark would be slow and each stage builds on what the last one left. The
// benchmarks reach it through g_road, put it into the state they need in an untimed step, then
// time one action. Full starts feed phaseMs from the captured log, the timed loops feed meanMs,
// and printPhases joins the two after the last benchmark. start() must succeed before anything
// else is called, since machine and controller are null until then.
struct Road {
    LogCapture log;  // quiet, and the source of the phase lines
    std::filesystem::path root;
    loopback::LocalVpnServer server;
    loopback::LoopbackHttpEchoServer echo;
    // The controller's support folder. A start leaves windows_xray_config.json here, which
    // BM_CoreStartAlone reads back.
    QTemporaryDir support;
    std::unique_ptr<testing::ConnectRoadMachine> machine;
    std::unique_ptr<WindowsVpnController> controller;
    XrayConfig config;
    // One sample per logged phase line, keyed by phase name, for example "xray-start" with {180,
    // 176, 191}. Samples add up over the run and are averaged only when printed.
    std::map<QString, std::vector<double>> phaseMs;
    // Mean per timed step, keyed by the name given to timed(). printPhases looks up the same
    // strings, so a renamed step must be renamed there too or its floor reads 0.
    std::map<std::string, double> meanMs;

    bool start(std::string* error) {
        if (!helper::testing::prepareSimMachine(&root)) {
            *error = "the simulated machine could not be laid out";
            return false;
        }
        // Both servers must listen before the controller and the configuration are made:
        // makeController takes the echo server's port and configFor takes the proxy's URI.
        if (!server.start(error) || !echo.start()) return false;
        machine = std::make_unique<testing::ConnectRoadMachine>(
            QString::fromStdString(helper::testing::simProgramDir().string()));
        if (!machine->installHelper(error)) return false;
        controller = machine->makeController(support.path(), echo.port(),
                                             std::make_shared<std::atomic<bool>>(false));
        config = machine->configFor(server.proxyUri());
        return true;
    }
    ~Road() {
        // The controller goes before the machine that made it, and both go before the folder tree
        // is deleted, so neither is still using files under root. The member order alone would not
        // do this, as members are destroyed after this body.
        controller.reset();
        machine.reset();
        std::error_code ignored;
        // The overload with an error code reports failure without throwing a filesystem error,
        // which would end the program if it left a destructor.
        std::filesystem::remove_all(root, ignored);
    }

    bool connect() {
        awaitTask(controller->connect(config));
        // Success is read from the controller's state after the task ends, so the callers' bodies
        // can return this directly to timed().
        return controller->connected;
    }
    void disconnect() {
        if (controller->connected) awaitTask(controller->disconnect());
    }
    // Disconnected, no warm core, and a helper process whose core has not run yet.
    void cold() {
        // The session ends first, then the warm core is dropped, and the helper is restarted last,
        // so the next connect meets a process in which no core has been started.
        disconnect();
        awaitTask(controller->resetSession(true));
        awaitTask(machine->channel().call("restartHelperService", nullptr));
    }
    void collectPhases() {
        // Matches lines such as "⏱️ Windows connect xray-start: +182ms", which adds 182 under
        // "xray-start". Other lines are passed over. A change to the log's wording must be made
        // here as well, or the phases print as 0.
        static const QRegularExpression phase(
            QStringLiteral("⏱️ Windows connect ([a-z-]+): \\+(\\d+)ms"));
        for (const QString& line : log.lines()) {
            const auto match = phase.match(line);
            if (match.hasMatch())
                phaseMs[match.captured(1)].push_back(match.captured(2).toDouble());
        }
        // Emptied so that a second call cannot count the same start twice.
        log.clear();
    }
    // The configuration the running core was started with (its ports are the start's own).
    const XrayConfig& running() const {
        // The reference points into the controller or into config, so use it at once and do not
        // keep it across a connect or a reset.
        return controller->warmConfig ? *controller->warmConfig : config;
    }
    // Gives 0 when the configuration has no SOCKS inbound.
    int socksPort() const { return socksInboundPort(running()).value_or(0); }
};

// Benchmark functions receive only the state, so they find the machine here. It is set just for
// the time the benchmarks run.
Road* g_road = nullptr;

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    // An empty list gives 0 instead of a division by zero.
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Times `body` per iteration after `prepare` (untimed); `body` answers whether it worked.
template <typename Prepare, typename Body>
void timed(benchmark::State& state, const char* name, Prepare prepare, Body body) {
    // A second clock beside the library's own: its mean is kept in meanMs for the closing table.
    // It counts whole milliseconds, so a 0.3 ms step reads as 0 or 1 in one iteration and only the
    // mean over many comes near it.
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        // Cleared after the preparation, so that lines logged by its own connects are not taken
        // for those of the timed body.
        g_road->log.clear();
        state.ResumeTiming();
        const qint64 started = systemClock().monotonicMs();
        const bool ok = body();
        totalMs += static_cast<double>(systemClock().monotonicMs() - started);
        if (!ok) {
            // The step's name doubles as the error text in the report.
            state.SkipWithError(name);
            break;
        }
    }
    if (state.iterations() > 0)
        g_road->meanMs[name] = totalMs / static_cast<double>(state.iterations());
}

void BM_FullStart(benchmark::State& state) {
    timed(
        state, "full start", [] { g_road->cold(); },
        [] {
            const bool ok = g_road->connect();
            // Read inside the body because the next iteration empties the log before its own
            // start. The phases of a start that failed are collected too.
            g_road->collectPhases();
            return ok;
        });
}

void BM_CoreStartAlone(benchmark::State& state) {
    // The session is taken down before its configuration is started a second time, since that
    // configuration carries the session's own ports.
    g_road->disconnect();
    QFile written(QDir(g_road->support.path()).filePath("windows_xray_config.json"));
    // The file exists only once a start has run with this support folder, which is why
    // BM_FullStart is registered ahead of this benchmark.
    if (!written.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no configuration written by a start");
        return;
    }
    const auto parsed = nlohmann::ordered_json::parse(written.readAll().toStdString());
    const xraystub::TranslateResult translated = xraystub::translateForV2ray(parsed);
    if (!translated.ok) {
        state.SkipWithError(translated.error.c_str());
        return;
    }
    const std::string datDir = g_road->support.path().toStdString();
    // Declared outside the loop so that the untimed step can stop the previous iteration's core;
    // the measured time then holds a start and no shutdown. The last core is stopped when the
    // function returns.
    std::unique_ptr<xraystub::CoreProcess> core;
    timed(
        state, "core start", [&core] { core.reset(); },
        [&] {
            core = std::make_unique<xraystub::CoreProcess>();
            return core->start(translated.config, datDir).ok;
        });
}

// `body` with the session up.
template <typename Body>
void whileConnected(benchmark::State& state, const char* name, Body body) {
    timed(
        state, name,
        [] {
            // Connects at most once for a run of iterations: later ones find the session still up,
            // and the connect stays outside the timing.
            if (!g_road->controller->connected) g_road->connect();
        },
        body);
}

void BM_Greeting(benchmark::State& state) {
    whileConnected(state, "greeting", [] {
        return awaitTask(g_road->controller->probes().probeSocksGreeting(g_road->socksPort()));
    });
}

void BM_WarmPath(benchmark::State& state) {
    whileConnected(state, "warm path", [] {
        // The warm-path request yields no value to judge, so the body always reports success and
        // only its duration counts.
        awaitTask(g_road->controller->probes().warmRemotePath(g_road->running(), "bench"));
        return true;
    });
}

void BM_ApplyTunRoutes(benchmark::State& state) {
    whileConnected(state, "applyTunRoutes", [] {
        // Applies the prefixes the controller already holds for the live session, so the round
        // trip carries the same list as the real start.
        awaitTask(g_road->controller->applyTunRoutes(g_road->controller->serverPrefixes));
        return true;
    });
}

void BM_ReadinessPass(benchmark::State& state) {
    whileConnected(state, "readiness pass", [] {
        awaitTask(g_road->controller->verifyPostRouteReadiness(g_road->running()));
        return true;
    });
}

void BM_PrewarmedConnect(benchmark::State& state) {
    timed(
        state, "prewarmed connect",
        [] {
            g_road->disconnect();
            awaitTask(g_road->controller->refreshBypassFingerprint(g_road->config));
            // Prewarms with the same configuration that connect() passes, so the warm core is the
            // one the timed connect asks for.
            awaitTask(g_road->controller->prewarm(g_road->config));
        },
        [] { return g_road->connect(); });
}

void BM_Disconnect(benchmark::State& state) {
    timed(
        state, "disconnect",
        [] {
            if (!g_road->controller->connected) g_road->connect();
        },
        [] {
            awaitTask(g_road->controller->disconnect());
            return !g_road->controller->connected;
        });
}

void BM_ConnectAfterDisconnect(benchmark::State& state) {
    timed(
        state, "connect after disconnect",
        [] {
            if (!g_road->controller->connected) g_road->connect();
            // Leaves the helper running, unlike cold(), so a restart that the connect needs falls
            // inside the measured time.
            g_road->disconnect();
        },
        [] { return g_road->connect(); });
}

// Benchmarks run in the order registered here. A fixed iteration count also keeps the library from
// calling a function again with growing counts, which would add extra starts to phaseMs. Real time
// is used because the work is mostly waiting on other threads and processes.
BENCHMARK(BM_FullStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CoreStartAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Greeting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_WarmPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ApplyTunRoutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReadinessPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_PrewarmedConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Disconnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ConnectAfterDisconnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Looks up with count and at because the road is const. A benchmark left out by a filter counts as
// 0, which lowers the floor.
void printPhases(const Road& road) {
    // Each phase beside the floor parts it holds; the others are the controller's own steps.
    const std::map<QString, double> floorOf = {
        {"xray-start", road.meanMs.count("core start") ? road.meanMs.at("core start") : 0},
        {"proxy-warm", (road.meanMs.count("greeting") ? road.meanMs.at("greeting") : 0) +
                           (road.meanMs.count("warm path") ? road.meanMs.at("warm path") : 0)},
        {"routes-dns", road.meanMs.count("applyTunRoutes") ? road.meanMs.at("applyTunRoutes") : 0},
        {"core-readiness",
         road.meanMs.count("readiness pass") ? road.meanMs.at("readiness pass") : 0},
    };
    double floor = 0;
    for (const auto& [phase, ms] : floorOf) floor += ms;
    std::printf("\nfull start by phase (mean of %zu starts), beside its floor:\n",
                road.phaseMs.count("preflight") ? road.phaseMs.at("preflight").size() : 0);
    // Listed by hand in the order of a start, since the map would sort them by name. A phase that
    // was never logged prints as 0.0.
    for (const char* phase :
         {"preflight", "config", "app-routing-policy", "adapter", "bypass-plan", "geo-files",
          "xray-start", "proxy-warm", "routes-dns", "core-readiness"}) {
        const auto found = road.phaseMs.find(phase);
        const double ms = found == road.phaseMs.end() ? 0 : mean(found->second);
        const auto floorPart = floorOf.find(phase);
        if (floorPart == floorOf.end())
            std::printf("  %-20s %8.1f ms\n", phase, ms);
        else
            std::printf("  %-20s %8.1f ms   floor %8.1f ms\n", phase, ms, floorPart->second);
    }
    const double full = road.meanMs.count("full start") ? road.meanMs.at("full start") : 0;
    double phases = 0;
    // Sums every logged phase, also one missing from the printed list. With a full start of 450 ms
    // and phases adding up to 420, the line below shows 30 ms spent before them.
    for (const auto& [phase, values] : road.phaseMs) phases += mean(values);
    // The session's preparation: the clean-up of a previous session and the conflict check.
    std::printf("  %-20s %8.1f ms\n", "before the phases", full - phases);
    std::printf("  %-20s %8.1f ms   floor %8.1f ms", "total", full, floor);
    // A full start of 450 ms over a floor of 300 prints 1.50. Without any floor part there is no
    // ratio.
    if (floor > 0) std::printf(", %.2f x the floor", full / floor);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const char* dir = std::getenv("ZV_PROGRAM_DIR"); !dir || !*dir)
        setenv("ZV_PROGRAM_DIR", ZV_PROGRAM_DIR_DEFAULT, 1);
    benchmark::Initialize(&argc, argv);
    // Checked before the machine is laid out, so a mistyped flag ends the run at once.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Road road;
    std::string error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "bench_connect_road: %s\n", error.c_str());
        return 1;
    }
    g_road = &road;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends a session that the last benchmark left up, while the machine and the servers still
    // exist.
    road.disconnect();
    g_road = nullptr;
    printPhases(road);
    return 0;
}
