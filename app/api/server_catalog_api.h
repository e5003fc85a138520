#pragma once

// The XrayServer call of the server list code: GetServersList, authorised with an 8 s deadline
// through the borrowed UserManagerApi policy.

#include "app/api/user_manager_api.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

namespace zavro {

class ServerCatalogApi {
public:
    static ServerCatalogApi& instance();

    explicit ServerCatalogApi(UserManagerApi& api = UserManagerApi::instance()) : m_api(&api) {}

    UserManagerApi& api() const { return *m_api; }

    // The authorised policy with the server list's deadline.
    template <class R>
    QCoro::Task<R> callWithAuthRetry(std::function<QCoro::Task<R>(CallOptions)> rpc) {
        return m_api->callWithAuthRetry<R>(rpcs::GetServersList.descriptor().deadline,
                                           std::move(rpc));
    }

    // One attempt: an empty request with the given call options.
    QCoro::Task<GetServersListResponse> getServersListRpc(CallOptions options);
    // getServersListRpc under callWithAuthRetry.
    QCoro::Task<GetServersListResponse> getServersList();

private:
    UserManagerApi* m_api;
};

}  // namespace zavro
