#pragma once

// Where the list of locations comes from: the client app snapshot that the session keeps when
// it has routes, else the backend's server list. Nothing is cached between loads.

#include "app/api/server_catalog_api.h"
#include "app/routing/xray_json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <vector>

namespace zavro {

using ServerMapsProvider = std::function<std::vector<Json>()>;

struct ServerServiceTimings {
    ApiMillis catalogDeadline{std::chrono::seconds(8)};
};

class ServerService {
public:
    // The process-wide service over the process-wide catalogue API, made at first use.
    static ServerService& instance();

    explicit ServerService(ServerCatalogApi& api = ServerCatalogApi::instance(),
                           ServerMapsProvider snapshot = {}, ServerServiceTimings timings = {});

    // The session's server maps of the last client app snapshot; empty until one is wired in.
    void setSnapshotProvider(ServerMapsProvider snapshot) { m_snapshot = std::move(snapshot); }
    std::vector<Json> snapshotServerMaps() const;
    // One map per built-in location; their ids are country codes, not numbers.
    static std::vector<Json> fallbackServerMaps();

    // The snapshot's maps when there are any, else the backend's routes, else its logical
    // servers. Unusable entries are skipped; a list of only unusable entries fails with
    // "Server catalog contains no valid locations"; backend failures pass through.
    QCoro::Task<std::vector<Json>> load();
    // load, answering every failure with the fallback maps (and a log line that names it).
    QCoro::Task<std::vector<Json>> loadOrFallback();
    // GetServersList, authorised, empty request.
    QCoro::Task<GetServersListResponse> fetchServersList();

    // The log description of a load failure ("gRPC timeout while loading server list", ...).
    static QString loadFailureDescription(std::exception_ptr error);

private:
    ServerCatalogApi* m_api;
    ServerMapsProvider m_snapshot;
    ServerServiceTimings m_timings;
};

// load of the process-wide service; its failures reach the caller.
QCoro::Task<std::vector<Json>> loadServerList();

}  // namespace zavro
