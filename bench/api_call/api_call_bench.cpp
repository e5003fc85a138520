// Cost of one authorised unary call to the local backend: a new channel, the TLS handshake,
// the call with the bearer token and the client headers, and the channel's shutdown.
//   bench_api_call [benchmark flags]
// BM_AuthorisedGetMe trusts the backend's CA as a platform root (the path of a deployed
// client); BM_AuthorisedGetMeExtraCaFile trusts it through the extra CA file setting, which
// makes gRPC parse the platform roots again for every channel.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/api/unary_call.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

namespace {

using namespace zavro;

struct Fixture {
    QTemporaryDir dir;
    dev::DevBackend backend{dev::DevBackendOptions{.demo = true}};
    QString caFile;
    CallMetadata metadata;

    Fixture() {
        caFile = dir.filePath("ca.pem");
        backend.writeCaFile(caFile.toStdString());
        // gRPC takes its default roots from here when it first needs them.
        qputenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", caFile.toLocal8Bit());
        usermanager::AuthenticateRequest signIn;
        signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
        signIn.set_email("bench@example.com");
        signIn.set_code(dev::kDemoEmailCode);
        auto answer = QCoro::waitFor(callRpc(platformTrust(), rpcs::Authenticate, signIn, {}));
        metadata = {
            {"authorization", "Bearer " + answer.access_token()},
            {"x-zavro-app-name", "zavro-vpn"},
            {"x-zavro-client-platform", "windows"},
            {"x-zavro-distribution-channel", "direct"},
            {"x-zavro-client-version", "1.0.0"},
            {"x-zavro-client-build", "5"},
            {"x-zavro-protocol-version", "1"},
            {"x-zavro-xray-config-schema-version", "1"},
            {"x-zavro-install-rollout-hash", "0123456789abcdef0123456789abcdef"},
            {"x-zavro-client-capabilities", "client_update_policy_v1,device_limit_v1"},
        };
    }

    BackendEndpoint platformTrust() const { return {"127.0.0.1", backend.port(), {}}; }
    BackendEndpoint extraCaFile() const { return {"127.0.0.1", backend.port(), caFile}; }
};

Fixture* g_fixture = nullptr;

void runCalls(benchmark::State& state, const BackendEndpoint& endpoint) {
    for (auto _ : state) {
        UnaryResult result = QCoro::waitFor(callUnary(
            endpoint, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(), g_fixture->metadata));
        if (!result.ok()) {
            state.SkipWithError(result.status.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.response);
    }
}

void BM_AuthorisedGetMe(benchmark::State& state) { runCalls(state, g_fixture->platformTrust()); }
BENCHMARK(BM_AuthorisedGetMe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthorisedGetMeExtraCaFile(benchmark::State& state) {
    runCalls(state, g_fixture->extraCaFile());
}
BENCHMARK(BM_AuthorisedGetMeExtraCaFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;
    return 0;
}
