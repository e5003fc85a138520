// Cost of normalising an app routing policy with many selected applications: trimming,
// checking each path and dropping later repeats without regard to case.
//   bench_app_routing_policy [benchmark flags]

#include <benchmark/benchmark.h>

#include "app/routing/app_routing_policy.h"

namespace {

using namespace zavro;

// `count` distinct executables, every tenth one repeated in another letter case.
AppRoutingPolicy policyWithApps(int count) {
    AppRoutingPolicy policy;
    policy.mode = AppBypassMode::bypassSelected;
    policy.apps.reserve(count);
    for (int i = 0; policy.apps.size() < count; ++i) {
        const QString path = QStringLiteral("C:\\Program Files\\Vendor %1\\App%1.exe").arg(i);
        policy.apps.append(path);
        if (i % 10 == 0 && policy.apps.size() < count) policy.apps.append(path.toUpper());
    }
    return policy;
}

void BM_NormaliseApps(benchmark::State& state) {
    const AppRoutingPolicy policy = policyWithApps(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AppRoutingPolicy normalised = policy.normalizedFor(AppBypassPlatform::windows);
        benchmark::DoNotOptimize(normalised);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormaliseApps)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
