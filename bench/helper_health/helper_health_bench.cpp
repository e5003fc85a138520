// Round trip of checkHelperHealth, which the kill-switch watchdog sends every 5 s: the channel
// host's thread, the dispatcher, the runner's pipe client with its check of the pipe's server
// against the service manager, the pipe, and the real helper service on a temporary simulated
// machine; the answer comes back through the Qt loop.
//   bench_helper_health [benchmark flags]

#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "helper/caller_check.h"
#include "helper/tunnel_adapters.h"
#include "platform/sim/machine.h"
#include "runner/channel_host.h"
#include "runner/helper_service_control.h"
#include "runner/runner_helper_side.h"
#include "runner/vpn_channel_dispatcher.h"

namespace {

using namespace zavro;

bool HelperAnswers() {
    runner::HelperResultMap map;
    int32_t code = 0;
    return runner::CallHelper(u"health", map, code) && code == 0;
}

// A machine with the helper service installed and this program admitted as the runner.
struct Machine {
    std::filesystem::path root;
    runner::HelperServiceControl control{[] { return runner::WString(sim::kProgramFolder); }};
    runner::RunnerHelperSide side{control, {}};
    runner::ChannelHost channel{[this](const std::string& method, const ChannelValue& arguments) {
        return runner::HandleVpnChannelCall(side, method, arguments);
    }};
    bool ready = false;

    Machine() {
        char pattern[] = "/tmp/zv_bench_helper_XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        setenv("ZAVRO_SIM_ROOT", pattern, 1);
        setenv("ZAVRO_SIM_ELEVATED", "1", 1);
        const char* programDir = std::getenv("ZV_PROGRAM_DIR");
        sim::prepareFolders(programDir && *programDir ? programDir : ZV_PROGRAM_DIR_DEFAULT);
        if (!control.RunHelperElevated(u"--install")) return;
        if (helper::WriteInstalledRunnerPath(helper::GetModulePath()) != 0) return;
        for (int i = 0; i < 500 && !ready; ++i) {
            ready = HelperAnswers();
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~Machine() {
        const uint32_t pid = runner::HelperServiceProcessId();
        control.RunHelperElevated(u"--uninstall");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (pid != 0) kill(static_cast<pid_t>(pid), SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Machine* g_machine = nullptr;

// One call through the channel host, waited for on the Qt loop as the app's await does.
bool HealthThroughTheChannel() {
    bool done = false;
    bool success = false;
    g_machine->channel.invokeMethod("checkHelperHealth", nullptr, [&](ChannelAnswer answer) {
        success = answer.isSuccess();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return success;
}

void BM_CheckHelperHealthThroughTheChannel(benchmark::State& state) {
    if (!g_machine->ready) {
        state.SkipWithError("helper service did not start");
        return;
    }
    for (auto _ : state) {
        if (!HealthThroughTheChannel()) state.SkipWithError("helper did not answer");
    }
}
BENCHMARK(BM_CheckHelperHealthThroughTheChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealthOverThePipeAlone(benchmark::State& state) {
    if (!g_machine->ready) {
        state.SkipWithError("helper service did not start");
        return;
    }
    for (auto _ : state) {
        if (!HelperAnswers()) state.SkipWithError("helper did not answer");
    }
}
BENCHMARK(BM_HealthOverThePipeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the round trip spent asking the service manager for the service's process.
void BM_ServiceProcessLookup(benchmark::State& state) {
    if (!g_machine->ready) {
        state.SkipWithError("helper service did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runner::HelperServiceProcessId());
}
BENCHMARK(BM_ServiceProcessLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        Machine machine;
        g_machine = &machine;
        benchmark::RunSpecifiedBenchmarks();
        g_machine = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
