#include "app/api/backend_endpoint.h"

#include <map>
#include <mutex>

#include <grpcpp/grpcpp.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace zavro {

namespace {

// The platform's trusted roots as one PEM text; read once, they do not change while we run.
const std::string& systemRootsPem() {
    static const std::string pem = [] {
        std::string out;
        for (const QSslCertificate& cert : QSslConfiguration::systemCaCertificates()) {
            out += cert.toPem().toStdString();
        }
        return out;
    }();
    return pem;
}

}  // namespace

std::string backendTarget(const BackendEndpoint& endpoint) {
    std::string host = endpoint.host.toStdString();
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port);
}

std::shared_ptr<grpc::ChannelCredentials> backendChannelCredentials(const BackendEndpoint& endpoint,
                                                                    QString* error) {
    QByteArray extraPem;
    if (!endpoint.extraCaFile.isEmpty()) {
        QFile file(endpoint.extraCaFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error) *error = "cannot read the extra CA file " + endpoint.extraCaFile;
            return nullptr;
        }
        extraPem = file.readAll();
        if (QSslCertificate::fromData(extraPem, QSsl::Pem).isEmpty()) {
            if (error) *error = "the extra CA file holds no certificate: " + endpoint.extraCaFile;
            return nullptr;
        }
    }

    // Credentials are kept per trust set; they hold no connection, every channel still makes
    // its own.
    // Never destroyed, so no gRPC object is released during static destruction at exit.
    static std::mutex mutex;
    static auto& cache = *new std::map<QByteArray, std::shared_ptr<grpc::ChannelCredentials>>();
    std::lock_guard lock(mutex);
    if (auto it = cache.find(extraPem); it != cache.end()) return it->second;

    grpc::SslCredentialsOptions options;
    // Without an extra CA, gRPC's default trust is the platform's roots, parsed once per
    // process. With one, the roots and the CA go in as one PEM, which gRPC parses again for
    // every channel: tens of milliseconds on the calling thread, accepted for the local stack.
    if (!extraPem.isEmpty()) {
        options.pem_root_certs = systemRootsPem();
        if (!options.pem_root_certs.empty() && options.pem_root_certs.back() != '\n') {
            options.pem_root_certs += '\n';
        }
        options.pem_root_certs += extraPem.toStdString();
    }
    auto credentials = grpc::SslCredentials(options);
    cache.emplace(extraPem, credentials);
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
