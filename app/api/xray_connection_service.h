#pragma once

// The XrayManager calls: the client app snapshot, the traffic-package purchase from the balance
// and the request and call of the route connection configuration. All authorised, 10 s,
// through the borrowed UserManagerApi policy; answers come back unchanged.

#include "app/api/user_manager_api.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace zavro {

// What the connection engine asks a route configuration for.
struct RouteConnectionConfigQuery {
    QString countryCode;
    QString city;
    XrayRouteMode mode = XRAY_ROUTE_MODE_UNSPECIFIED;
    QString displayName;
    QString locale;
    QStringList preferredReliabilityTags;
};

class XrayConnectionService {
public:
    static XrayConnectionService& instance();

    explicit XrayConnectionService(UserManagerApi& api = UserManagerApi::instance())
        : m_api(&api) {}

    UserManagerApi& api() const { return *m_api; }

    // Locale empty, capabilities "route_modes_v1" and "app_snapshot_v1".
    QCoro::Task<GetClientAppSnapshotResponse> getClientAppSnapshot();
    QCoro::Task<PurchaseTrafficPackageWithBalanceResponse> purchaseTrafficPackageWithBalance(
        QString packageId, QString idempotencyKey);

    // countryCode as given; city, display name and locale trimmed; clientName "zavro-app";
    // expiresAtUnix unset. A mode the schema does not list throws std::invalid_argument.
    static GenerateRouteConnectionConfigRequest routeConnectionConfigRequest(
        const RouteConnectionConfigQuery& query);
    // One attempt with the given call options.
    QCoro::Task<GenerateRouteConnectionConfigResponse> generateRouteConnectionConfigRpc(
        GenerateRouteConnectionConfigRequest request, CallOptions options);
    // The request of `query`, sent authorised with the refresh and retry policy; an invalid
    // mode fails the task before anything is sent.
    QCoro::Task<GenerateRouteConnectionConfigResponse> requestRouteConnectionConfig(
        RouteConnectionConfigQuery query);

private:
    UserManagerApi* m_api;
};

}  // namespace zavro
