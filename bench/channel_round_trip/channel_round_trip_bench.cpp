// Round trip of one channel call through the runner's channel host: queued to the host's
// thread, a no-op handler, the answer posted back and delivered on the Qt loop.
//   bench_channel_round_trip [benchmark flags]
// BM_NoOpCall waits for each answer before the next call; BM_QueuedCalls sends 100 at once.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "runner/channel_host.h"

namespace {

using namespace zavro;

runner::ChannelHost& host() {
    static runner::ChannelHost instance(
        [](const std::string&, const ChannelValue&) { return ChannelAnswer::success(nullptr); });
    return instance;
}

void waitFor(const int& answered, int wanted) {
    while (answered < wanted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_NoOpCall(benchmark::State& state) {
    int answered = 0;
    for (auto _ : state) {
        const int wanted = answered + 1;
        host().invokeMethod("isVpnRunning", nullptr, [&](ChannelAnswer) { ++answered; });
        waitFor(answered, wanted);
    }
}
BENCHMARK(BM_NoOpCall);

void BM_QueuedCalls(benchmark::State& state) {
    int answered = 0;
    const ChannelValue arguments = {{"alias", "Zavro VPN"}};
    for (auto _ : state) {
        const int wanted = answered + 100;
        for (int i = 0; i < 100; ++i)
            host().invokeMethod("getAdapterStats", arguments, [&](ChannelAnswer) { ++answered; });
        waitFor(answered, wanted);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_QueuedCalls);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
