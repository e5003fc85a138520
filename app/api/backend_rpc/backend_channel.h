#pragma once

// The backend channels: TLS credentials per trust set and one channel per call. gRPC types, so
// only the call module includes this.

#include <chrono>
#include <memory>

#include <QString>

#include "app/api/backend_endpoint.h"

namespace grpc {
class Channel;
class ChannelCredentials;
}  // namespace grpc

namespace zavro {

// Channel options; each channel serves one call, so none of these ever recycle a connection.
// That is also what bounds a connection's age for new calls (3000 s): gRPC C++ has no
// client-side setting for it, and a connection takes no call after its first.
struct ChannelTimings {
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
    // Keep-alive without pings: only the ping timeout is set, and no pings while no call runs.
    std::chrono::milliseconds keepAliveTimeout{std::chrono::seconds(20)};
};

// TLS with the platform's trusted roots plus the extra CA file when one is set: the installed
// root set when the endpoint names the installed file (or none is installed and it names none),
// else the roots given as PEM, which gRPC parses again for every channel. Fails (with a reason
// in *error) when such an extra CA file cannot be read or holds no certificate.
std::shared_ptr<grpc::ChannelCredentials> backendChannelCredentials(const BackendEndpoint& endpoint,
                                                                    QString* error);

// A fresh channel with its own subchannel pool, so no connection is shared with another call.
// Opening sends nothing; the first call connects.
std::shared_ptr<grpc::Channel> openBackendChannel(
    const BackendEndpoint& endpoint, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
    const ChannelTimings& timings = {});

}  // namespace zavro
