// Cost of one recovery backup export's key derivation: PBKDF2-HMAC-SHA256 with the file's
// 120000 rounds for the two 32-byte keys.
//   bench_backup [benchmark flags]

#include <benchmark/benchmark.h>

#include "app/core/recovery_backup_codec.h"

namespace {

void BM_ExportKeyDerivation(benchmark::State& state) {
    const QByteArray salt(16, '\x5a');
    for (auto _ : state) {
        auto keys = zavro::RecoveryBackupCodec::deriveKeys("a backup password", salt,
                                                           zavro::RecoveryBackupCodec::kIterations);
        benchmark::DoNotOptimize(keys.encryption.constData());
    }
}
BENCHMARK(BM_ExportKeyDerivation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
