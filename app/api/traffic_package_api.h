/*
 * Gives the account code two narrow classes over the connection service, one for buying a traffic
 * package from the balance and one for reading the app snapshot, each returning the service's own
 * task.
 */
#pragma once

// Facades over the XrayManager wrappers for the account code; each forwards unchanged.

#include "app/api/xray_connection_service.h"

namespace zavro {

// The service is borrowed and must outlive this object. The idempotency key is passed on as given;
// none is created here.
class TrafficPackageApi {
public:
    explicit TrafficPackageApi(XrayConnectionService& service = XrayConnectionService::instance())
        : m_service(&service) {}

    QCoro::Task<PurchaseTrafficPackageWithBalanceResponse> purchaseTrafficPackageWithBalance(
        QString packageId, QString idempotencyKey) {
        return m_service->purchaseTrafficPackageWithBalance(std::move(packageId),
                                                            std::move(idempotencyKey));
    }

private:
    XrayConnectionService* m_service;
};

class AppSnapshotApi {
public:
    explicit AppSnapshotApi(XrayConnectionService& service = XrayConnectionService::instance())
        : m_service(&service) {}

    QCoro::Task<GetClientAppSnapshotResponse> getClientAppSnapshot() {
        return m_service->getClientAppSnapshot();
    }

private:
    XrayConnectionService* m_service;
};

}  // namespace zavro
