/*
 * Supplies the list of server maps from the first source that has one: the snapshot, then the
 * backend's routes, then its logical servers. Invalid records are logged and skipped one by one,
 * so a single bad entry does not cost the whole list. load() lets failures through to its caller,
 * while loadOrFallback() logs them and answers with the built-in locations.
 */
#include "app/vpn/server_service.h"

#include "app/api/grpc_status.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/vpn/server_info_mapper.h"
#include "app/vpn/server_location.h"

#include <utility>

namespace zavro {

namespace {

const QString kTag = QStringLiteral("ServerService");

// Only ServerFormatError is caught per entry; any other exception ends the whole mapping and
// reaches the caller of load().
template <class Info>
std::vector<Json> mapEach(const google::protobuf::RepeatedPtrField<Info>& entries,
                          Json (*toMap)(const Info&), const QString& skipText) {
    std::vector<Json> maps;
    for (const Info& entry : entries) {
        try {
            maps.push_back(toMap(entry));
        } catch (const ServerFormatError& error) {
            devLogWithStack(kTag, QStringLiteral("⚠️ ") + skipText + QStringLiteral(": ") +
                                      error.message());
        }
    }
    return maps;
}

}  // namespace

ServerService& ServerService::instance() {
    static ServerService service;
    return service;
}

ServerService::ServerService(ServerCatalogApi& api, ServerMapsProvider snapshot,
                             ServerServiceTimings timings)
    : m_api(&api), m_snapshot(std::move(snapshot)), m_timings(timings) {}

std::vector<Json> ServerService::snapshotServerMaps() const {
    // With no provider set the snapshot counts as empty, which sends load() on to the backend.
    return m_snapshot ? m_snapshot() : std::vector<Json>{};
}

std::vector<Json> ServerService::fallbackServerMaps() {
    std::vector<Json> maps;
    for (ServerLocation location : allServerLocations) {
        maps.push_back(serverLocationToServerMap(location));
    }
    return maps;
}

QCoro::Task<GetServersListResponse> ServerService::fetchServersList() {
    ServerCatalogApi* api = m_api;
    // Wrapped as a function of the call options so that callWithAuthRetry can issue the request
    // itself, and again if it retries.
    std::function<QCoro::Task<GetServersListResponse>(CallOptions)> rpc =
        [api](CallOptions options) { return api->getServersListRpc(std::move(options)); };
    auto call = api->api().callWithAuthRetry<GetServersListResponse>(m_timings.catalogDeadline,
                                                                     std::move(rpc));
    co_return co_await std::move(call);
}

QCoro::Task<std::vector<Json>> ServerService::load() {
    std::vector<Json> snapshot = snapshotServerMaps();
    if (!snapshot.empty()) co_return snapshot;

    const GetServersListResponse response = co_await fetchServersList();
    std::vector<Json> routes =
        mapEach(response.routes(), &ServerInfoMapper::routeOptionInfoToMap,
                QStringLiteral("Skipping invalid route option while loading server list"));
    // One valid route is enough to leave the logical servers out; the two kinds are never mixed in
    // a list.
    if (!routes.empty()) co_return routes;
    std::vector<Json> servers =
        mapEach(response.servers(), &ServerInfoMapper::serverInfoToMap,
                QStringLiteral("Skipping invalid logical server while loading server list"));
    // An answer without any records is a valid empty list. It is an error only when records came
    // and none survived, for example three routes, all without a country.
    if (servers.empty() && (response.routes_size() > 0 || response.servers_size() > 0)) {
        throw ServerFormatError(QStringLiteral("Server catalog contains no valid locations"));
    }
    co_return servers;
}

QString ServerService::loadFailureDescription(std::exception_ptr error) {
    try {
        // Rethrown so that the catch clauses can sort the failure by its type. A TimeoutException
        // and a deadline-exceeded status share one text.
        std::rethrow_exception(error);
    } catch (const TimeoutException&) {
        return QStringLiteral("gRPC timeout while loading server list");
    } catch (const GrpcStatusError& status) {
        if (status.code() == GrpcStatus::kDeadlineExceeded)
            return QStringLiteral("gRPC timeout while loading server list");
        return QStringLiteral("gRPC transport error while loading server list");
    } catch (const ServerFormatError&) {
        return QStringLiteral("gRPC payload mapping error while loading server list");
    } catch (...) {
        return QStringLiteral("Unexpected error while loading server list");
    }
}

QCoro::Task<std::vector<Json>> ServerService::loadOrFallback() {
    std::exception_ptr failure;
    try {
        co_return co_await load();
    } catch (...) {
        // Kept beyond the handler, since both the description and the log text below are made from
        // it.
        failure = std::current_exception();
    }
    devLogWithStack(kTag, QStringLiteral("⚠️ ") + loadFailureDescription(failure) +
                              QStringLiteral(": ") + describeException(failure));
    // Reached only after an exception: an empty list that load() returned normally goes to the
    // caller as it is.
    co_return fallbackServerMaps();
}

QCoro::Task<std::vector<Json>> loadServerList() { return ServerService::instance().load(); }

}  // namespace zavro
