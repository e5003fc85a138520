#pragma once

// Where the backend lives and how a call reaches it: host, port, trust and channel options.

#include <chrono>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

class QSslCertificate;
class QSslConfiguration;

namespace grpc {
class Channel;
class ChannelCredentials;
}  // namespace grpc

namespace zavro {

// Deployment settings of the backend connection. The same host serves all four services.
struct BackendEndpoint {
    QString host;
    int port = 443;
    // PEM file of one more CA to trust besides the platform's roots (the local backend's test
    // CA); empty for none. Server certificates are always verified against the API host.
    QString extraCaFile;
};

// Channel options; each channel serves one call, so none of these ever recycle a connection.
struct ChannelTimings {
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
    // Keep-alive without pings: only the ping timeout is set, and no pings while no call runs.
    std::chrono::milliseconds keepAliveTimeout{std::chrono::seconds(20)};
    // A connection takes new calls for at most this long. gRPC C++ has no client-side knob for
    // it; a channel per call keeps every connection far below it.
    std::chrono::milliseconds maxConnectionAge{std::chrono::seconds(3000)};
};

// The "host:port" target, with brackets around an IPv6 literal.
std::string backendTarget(const BackendEndpoint& endpoint);

// Sets the one root set of the backend channels, once at start-up: the platform's roots plus
// the extra CA file when one is set. gRPC takes it as its default roots and parses it once, when
// the first channel needs it. Call before any channel is made. False (reason in *error) when the
// extra CA file cannot be used, or when another set was installed before.
bool installBackendTrust(const QString& extraCaFile, QString* error);

// TLS with the platform's trusted roots plus the extra CA file when one is set: the installed
// root set when the endpoint names the installed file (or none is installed and it names none),
// else the roots given as PEM, which gRPC parses again for every channel. Fails (with a reason
// in *error) when such an extra CA file cannot be read or holds no certificate.
std::shared_ptr<grpc::ChannelCredentials> backendChannelCredentials(const BackendEndpoint& endpoint,
                                                                    QString* error);

// The same trust for Qt's TLS clients (the support chat, the diagnostic HTTPS probes): the
// platform's roots plus the extra CA file, peers always verified. Made once per file; a file
// that cannot be used adds nothing.
QSslConfiguration backendTlsConfiguration(const QString& extraCaFile);

// Whether a server's certificate chain (leaf first, as the server sent it) leads to one of the
// same roots (the platform's plus the extra CA file) and names `host` (a name or an IP address),
// for a TLS server, valid now. For peers whose TLS stack checks against other roots.
bool chainVerifiesAgainstBackendTrust(const QList<QSslCertificate>& chain, const QString& host,
                                      const QString& extraCaFile);

// A fresh channel with its own subchannel pool, so no connection is shared with another call.
// Opening sends nothing; the first call connects.
std::shared_ptr<grpc::Channel> openBackendChannel(
    const BackendEndpoint& endpoint, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
    const ChannelTimings& timings = {});

}  // namespace zavro
