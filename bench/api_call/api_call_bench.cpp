// Cost of one authorised unary call to the local backend: a new channel, the TLS handshake,
// the call with the bearer token and the client headers, and the channel's shutdown.
//   bench_api_call [benchmark flags]
// gRPC reads its default roots once per process, so each trust runs in a child process of its
// own (the same program, ZV_BENCH_TRUST set):
//   platform  BM_AuthorisedGetMe: the backend's CA as a platform root (a deployed client);
//   extra-ca  BM_AuthorisedGetMeExtraCaFile: the extra CA file, installed at start-up as the
//             program does (the platform's roots plus the file, parsed once);
//             BM_AuthorisedGetMeExtraCaFileAsPem: a CA file other than the installed one,
//             given to every channel as PEM (the platform's roots parsed again per channel),
//             the cost every extra CA call had before the root set was installed.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/api/backend_endpoint.h"
#include "app/api/unary_call.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

namespace {

using namespace zavro;

struct Fixture {
    QTemporaryDir dir;
    dev::DevBackend backend{dev::DevBackendOptions{.demo = true}};
    QString caFile;
    QString otherCaFile;
    CallMetadata metadata;

    explicit Fixture(const QByteArray& trust) {
        caFile = dir.filePath("ca.pem");
        backend.writeCaFile(caFile.toStdString());
        // The same CA under another name: outside the installed set.
        otherCaFile = dir.filePath("other-ca.pem");
        QFile::copy(caFile, otherCaFile);
        if (trust == "platform") {
            // gRPC takes its default roots from here when it first needs them.
            qputenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", caFile.toLocal8Bit());
        } else {
            QString error;
            if (!installBackendTrust(caFile, &error)) qFatal("%s", qPrintable(error));
        }
        usermanager::AuthenticateRequest signIn;
        signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
        signIn.set_email("bench@example.com");
        signIn.set_code(dev::kDemoEmailCode);
        const BackendEndpoint endpoint = trust == "platform" ? platformTrust() : extraCaFile();
        auto answer = QCoro::waitFor(callRpc(endpoint, rpcs::Authenticate, signIn, {}));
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
    BackendEndpoint otherCa() const { return {"127.0.0.1", backend.port(), otherCaFile}; }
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
void BM_AuthorisedGetMeExtraCaFile(benchmark::State& state) {
    runCalls(state, g_fixture->extraCaFile());
}
void BM_AuthorisedGetMeExtraCaFileAsPem(benchmark::State& state) {
    runCalls(state, g_fixture->otherCa());
}

// Runs this program once per trust and passes its output on.
int runEachTrust(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    int failed = 0;
    for (const char* trust : {"platform", "extra-ca"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZV_BENCH_TRUST", trust);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray trust = qgetenv("ZV_BENCH_TRUST");
    if (trust.isEmpty()) return runEachTrust(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (trust == "platform") {
        benchmark::RegisterBenchmark("BM_AuthorisedGetMe", BM_AuthorisedGetMe)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    } else {
        benchmark::RegisterBenchmark("BM_AuthorisedGetMeExtraCaFile", BM_AuthorisedGetMeExtraCaFile)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_AuthorisedGetMeExtraCaFileAsPem",
                                     BM_AuthorisedGetMeExtraCaFileAsPem)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    Fixture fixture(trust);
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;
    return 0;
}
