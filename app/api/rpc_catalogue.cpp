/*
 * Expands the RPC table into an array of descriptors and indexes them by path. Both are built
 * together on first use and then only read: rpcDescriptor finds an entry by its enum value,
 * findRpcByPath by its full path. The index borrows both its keys and its values from the array.
 */
#include "app/api/rpc_catalogue.h"

#include <array>
#include <unordered_map>

namespace zavro {

std::string_view backendServiceName(BackendService service) {
    switch (service) {
        case BackendService::UserManager:
            return "usermanager.UserManager";
        case BackendService::PaymentGateway:
            return "paymentgateway.PaymentGateway";
        case BackendService::XrayManager:
            return "XrayManager";
        case BackendService::XrayServer:
            return "XrayServer";
    }
    // Reached only by a value that is none of the enumerators; a new service needs its own case
    // above, or its paths would start with "//".
    return {};
}

namespace {

struct Catalogue {
    std::array<RpcDescriptor, kRpcCount> rpcs;
    // Keys are views of each descriptor's path string, so the descriptors must not be moved,
    // copied elsewhere or renamed once indexed.
    std::unordered_map<std::string_view, const RpcDescriptor*> byPath;
};

RpcDescriptor makeDescriptor(Rpc id, BackendService service, const char* name, CallMode mode,
                             VersionGate gate, int seconds,
                             const google::protobuf::Message& request,
                             const google::protobuf::Message& response) {
    return RpcDescriptor{id,
                         service,
                         name,
                         "/" + std::string(backendServiceName(service)) + "/" + name,
                         mode,
                         gate,
                         std::chrono::seconds(seconds),
                         &request,
                         &response};
}

const Catalogue& catalogue() {
    // Never destroyed: descriptors live for the whole process and the path index points into them.
    static const Catalogue* instance = [] {
        auto* c = new Catalogue{{
#define ZV_RPC_ROW(service, name, mode, gate, seconds, request, response)                        \
    makeDescriptor(Rpc::name, BackendService::service, #name, CallMode::mode, VersionGate::gate, \
                   seconds, request::default_instance(), response::default_instance()),
                                    ZV_BACKEND_RPCS(ZV_RPC_ROW)
#undef ZV_RPC_ROW
                                },
                                {}};
        // Runs only after the array sits at its final heap address, because the index stores
        // addresses inside it.
        for (const RpcDescriptor& rpc : c->rpcs) c->byPath.emplace(rpc.path, &rpc);
        return c;
    }();
    return *instance;
}

}  // namespace

// No search and no bounds check: rows and enumerators come from the same list in the same order,
// so the value is the position.
const RpcDescriptor& rpcDescriptor(Rpc rpc) { return catalogue().rpcs[static_cast<size_t>(rpc)]; }

const RpcDescriptor* findRpcByPath(std::string_view path) {
    const auto& byPath = catalogue().byPath;
    auto it = byPath.find(path);
    return it == byPath.end() ? nullptr : it->second;
}

}  // namespace zavro
