#pragma once

// The gRPC side of backend calls lives in a module of its own (zavro_backend_rpc.dll, beside the
// app module), loaded at the first call: gRPC and the fifty-odd libraries under it are not in the
// process before, so they cost a start nothing.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/api/backend_endpoint.h"
#include "app/api/grpc_status.h"

namespace zavro {

// Call headers in the order they are sent (lower-case names, text values).
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// What one exchange left: its status, how many response messages came, the first one's bytes.
struct WireOutcome {
    GrpcStatus status;
    int messageCount = 0;
    std::string firstMessage;
};

// The module's entry points.
struct BackendWire {
    // Sends `requestBytes` to `path` over a TLS channel of its own with `metadata`, the call
    // ending at `timeout` from its start; the channel is closed when the call ends. Never throws:
    // an endpoint whose trust cannot be set up is UNAVAILABLE. Must be called on a thread with a
    // running Qt event loop; completes on that thread.
    QCoro::Task<WireOutcome> (*exchange)(BackendEndpoint endpoint, std::string path,
                                         std::string requestBytes, CallMetadata metadata,
                                         std::chrono::milliseconds timeout);
};

inline constexpr const char* kBackendWireModule = "zavro_backend_rpc.dll";
// The module's one exported function: `const BackendWire* ()`.
inline constexpr const char* kBackendWireEntry = "zavroBackendWire";

// The module when it is loaded, else null.
const BackendWire* loadedBackendWire();

// Loads the module unless it is loaded (blocking; any thread). Null with the reason when it cannot
// (one console line says so); the next call tries again. Never unloaded.
const BackendWire* loadBackendWire(QString* error);

// Where the module is looked for: beside the app module unless a path is set here. Takes effect
// only while the module is not loaded.
void setBackendWireModulePath(const QString& path);

}  // namespace zavro
