#include "app/api/backend_rpc/backend_channel.h"

#include <map>
#include <mutex>
#include <optional>

#include <grpc/grpc_security.h>
#include <grpc/support/string_util.h>

#include <grpcpp/grpcpp.h>

namespace zavro {

namespace {

// gRPC asks once, when the first channel needs its default roots, on the thread that opens it.
// Before a set is installed it takes its own roots, as without this callback.
grpc_ssl_roots_override_result installedRoots(char** pem) {
    const std::optional<InstalledBackendTrust> trust = installedBackendTrust();
    if (!trust) return GRPC_SSL_ROOTS_OVERRIDE_FAIL;
    *pem = gpr_strdup(backendRootsWithExtra(trust->extraPem).c_str());
    return GRPC_SSL_ROOTS_OVERRIDE_OK;
}

}  // namespace

std::shared_ptr<grpc::ChannelCredentials> backendChannelCredentials(const BackendEndpoint& endpoint,
                                                                    QString* error) {
    // Before any channel: gRPC reads its default roots from here.
    static std::once_flag rootsHandedOver;
    std::call_once(rootsHandedOver, [] { grpc_set_ssl_roots_override_callback(installedRoots); });

    // gRPC's default roots are parsed once per process: the installed set, or without one
    // (tests, tools) gRPC's own. Roots given as PEM are parsed again for every channel, tens of
    // milliseconds: only for a trust other than the installed one.
    bool defaultRoots = endpoint.extraCaFile.isEmpty();
    if (const std::optional<InstalledBackendTrust> trust = installedBackendTrust())
        defaultRoots = trust->extraCaFile == endpoint.extraCaFile;
    QByteArray extraPem;
    if (!defaultRoots) {
        std::optional<QByteArray> read = readBackendExtraCa(endpoint.extraCaFile, error);
        if (!read) return nullptr;
        extraPem = std::move(*read);
    }
    const QByteArray key = defaultRoots ? QByteArray() : "pem\n" + extraPem;

    // Credentials are kept per trust set; they hold no connection, every channel still makes
    // its own.
    // Never destroyed, so no gRPC object is released during static destruction at exit.
    static std::mutex mutex;
    static auto& cache = *new std::map<QByteArray, std::shared_ptr<grpc::ChannelCredentials>>();
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    grpc::SslCredentialsOptions options;
    // An empty text means gRPC's default roots.
    if (!defaultRoots) options.pem_root_certs = backendRootsWithExtra(extraPem);
    auto credentials = grpc::SslCredentials(options);
    cache.emplace(key, credentials);
    return credentials;
}

std::shared_ptr<grpc::Channel> openBackendChannel(
    const BackendEndpoint& endpoint, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
    const ChannelTimings& timings) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, static_cast<int>(timings.idleTimeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(timings.keepAliveTimeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    // One attempt per call: retrying is the call policy's decision, not the channel's.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    return grpc::CreateCustomChannel(backendTarget(endpoint), credentials, args);
}

}  // namespace zavro
