/*
 * Fetches the server list by wrapping one attempt in a callback and giving it to the authorised
 * retry policy, which supplies the call options for each attempt.
 */
#include "app/api/server_catalog_api.h"

namespace zavro {

ServerCatalogApi& ServerCatalogApi::instance() {
    static ServerCatalogApi api;
    return api;
}

QCoro::Task<GetServersListResponse> ServerCatalogApi::getServersListRpc(CallOptions options) {
    return m_api->callWithOptions(rpcs::GetServersList, GetServersListRequest(),
                                  std::move(options));
}

QCoro::Task<GetServersListResponse> ServerCatalogApi::getServersList() {
    // The callback keeps a bare this, so the object must outlive the returned task.
    std::function<QCoro::Task<GetServersListResponse>(CallOptions)> rpc =
        [this](CallOptions options) { return getServersListRpc(std::move(options)); };
    auto call = callWithAuthRetry<GetServersListResponse>(std::move(rpc));
    co_return co_await std::move(call);
}

}  // namespace zavro
