// Cost of redacting a large diagnostic report and of the final scan of its JSON text. Both run
// on the UI loop before an upload.
//   bench_redaction [benchmark flags]

#include <benchmark/benchmark.h>

#include "app/support/sensitive_data_redactor.h"

#include <QString>

namespace {

using namespace zavro;
using Json = nlohmann::ordered_json;

// A report with `entries` probe-like results mixing plain texts, paths, addresses and numbers.
Json largeReport(int entries) {
    Json probes = Json::array();
    for (int i = 0; i < entries; ++i) {
        probes.push_back(Json{
            {"probe", "http_status"},
            {"status", i % 3 ? "passed" : "failed"},
            {"targetId", "target-" + std::to_string(i)},
            {"reason", "Target requires VPN context; direct baseline was skipped."},
            {"note", "C:\\Program Files\\Vendor " + std::to_string(i) + "\\app.exe at 10.0." +
                         std::to_string(i % 250) + ".1 for user" + std::to_string(i) +
                         "@example.com"},
            {"details", {{"statusCode", 200 + i % 300}, {"scheme", "https"}, {"durationMs", i}}},
        });
    }
    return Json{{"schema", "zavro-debug-report/v1"}, {"probes", std::move(probes)}};
}

void BM_RedactReport(benchmark::State& state) {
    const Json report = largeReport(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SensitiveDataRedactor::redactReport(report));
    state.counters["bytes"] = static_cast<double>(report.dump().size());
}
BENCHMARK(BM_RedactReport)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FinalScan(benchmark::State& state) {
    const QString text = QString::fromStdString(
        SensitiveDataRedactor::redactReport(largeReport(static_cast<int>(state.range(0)))).dump());
    for (auto _ : state) {
        const bool hit = SensitiveDataRedactor::containsSensitiveData(text);
        if (hit) state.SkipWithError("the redacted report still matched");
        benchmark::DoNotOptimize(hit);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FinalScan)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
