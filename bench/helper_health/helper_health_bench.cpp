// Round trip of the helper's health request, which the kill-switch watchdog sends every 5 s:
// the runner's pipe client with its check of the pipe's server against the service manager,
// the pipe, and the real helper service on a temporary simulated machine.
//   bench_helper_health [benchmark flags]

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "helper/caller_check.h"
#include "helper/tunnel_adapters.h"
#include "platform/sim/machine.h"
#include "runner/helper_service_control.h"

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

Machine& TheMachine() {
    static Machine machine;
    return machine;
}

void BM_HealthThroughThePipe(benchmark::State& state) {
    if (!TheMachine().ready) {
        state.SkipWithError("helper service did not start");
        return;
    }
    for (auto _ : state) {
        if (!HelperAnswers()) state.SkipWithError("helper did not answer");
    }
}
BENCHMARK(BM_HealthThroughThePipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the round trip spent asking the service manager for the service's process.
void BM_ServiceProcessLookup(benchmark::State& state) {
    if (!TheMachine().ready) {
        state.SkipWithError("helper service did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runner::HelperServiceProcessId());
}
BENCHMARK(BM_ServiceProcessLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
