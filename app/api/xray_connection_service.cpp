/*
 * Builds the protobuf requests for the app snapshot, the traffic-package purchase and the route
 * configuration and sends them through UserManagerApi. The first two use its plain call(); the
 * route request is built from a query and handed to callWithAuthRetry as a function that makes one
 * attempt per invocation. The only state is the borrowed API pointer, so that object must outlive
 * the service and its running calls.
 */
#include "app/api/xray_connection_service.h"

#include "app/core/console_log.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace zavro {

namespace {

std::string text(const QString& value) { return value.toStdString(); }

}  // namespace

XrayConnectionService& XrayConnectionService::instance() {
    static XrayConnectionService service;
    return service;
}

// Not a coroutine: the request is built during the call itself and the API's task is returned as
// it is.
QCoro::Task<GetClientAppSnapshotResponse> XrayConnectionService::getClientAppSnapshot() {
    GetClientAppSnapshotRequest request;
    request.set_locale("");
    request.add_capabilities("route_modes_v1");
    request.add_capabilities("app_snapshot_v1");
    return m_api->call(rpcs::GetClientAppSnapshot, std::move(request));
}

QCoro::Task<PurchaseTrafficPackageWithBalanceResponse>
XrayConnectionService::purchaseTrafficPackageWithBalance(QString packageId,
                                                         QString idempotencyKey) {
    const QString tag = QStringLiteral("XrayConnectionService");
    // The trimmed id is both logged and sent, so the log shows what the server gets. The
    // idempotency key is sent exactly as given and does not appear in the log.
    const QString id = packageId.trimmed();
    const BackendEndpoint& endpoint = m_api->endpoint();
    // The deadline counts milliseconds, so one of 10000 is printed as 10 s.
    devLog(tag,
           QStringLiteral("➡️ Request purchaseTrafficPackageWithBalance: packageId=%1 "
                          "host=%2 port=%3 timeout=%4s")
               .arg(id, endpoint.host)
               .arg(endpoint.port)
               .arg(rpcs::PurchaseTrafficPackageWithBalance.descriptor().deadline.count() / 1000));
    PurchaseTrafficPackageWithBalanceRequest request;
    request.set_package_id(text(id));
    request.set_idempotency_key(text(idempotencyKey));
    // The exception is kept so that it can be logged after the catch block and then rethrown with
    // its original type. An answer with success false does not come this way: it is logged below
    // and returned like any other.
    std::exception_ptr failure;
    PurchaseTrafficPackageWithBalanceResponse answer;
    try {
        auto call = m_api->call(rpcs::PurchaseTrafficPackageWithBalance, std::move(request));
        answer = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        devLog(tag, QStringLiteral("❌ purchaseTrafficPackageWithBalance failed: ") +
                        describeException(failure));
        devLog(tag, QStringLiteral("📍 Stack trace: ") + currentStack());
        std::rethrow_exception(failure);
    }
    devLog(tag, QStringLiteral("⬅️ Response purchaseTrafficPackageWithBalance: success=%1, "
                               "errorCode=\"%2\", insufficientFunds=%3")
                    .arg(answer.success() ? QStringLiteral("true") : QStringLiteral("false"),
                         QString::fromStdString(answer.error_code()),
                         answer.insufficient_funds() ? QStringLiteral("true")
                                                     : QStringLiteral("false")));
    co_return answer;
}

GenerateRouteConnectionConfigRequest XrayConnectionService::routeConnectionConfigRequest(
    const RouteConnectionConfigQuery& query) {
    // A protobuf enum can hold a number outside its schema, hence the check.
    // XRAY_ROUTE_MODE_UNSPECIFIED is part of the schema, so a query whose mode was left at its
    // default passes.
    if (!XrayRouteMode_IsValid(query.mode)) {
        throw std::invalid_argument("route mode " + std::to_string(static_cast<int>(query.mode)) +
                                    " is not a known route mode");
    }
    GenerateRouteConnectionConfigRequest request;
    request.set_country_code(text(query.countryCode));
    request.set_city(text(query.city.trimmed()));
    request.set_mode(query.mode);
    request.set_display_name(text(query.displayName.trimmed()));
    request.set_locale(text(query.locale.trimmed()));
    request.set_client_name("zavro-app");
    // Tags are copied untrimmed, in their given order and with duplicates kept.
    for (const QString& tag : query.preferredReliabilityTags) {
        request.add_preferred_reliability_tags(text(tag));
    }
    return request;
}

QCoro::Task<GenerateRouteConnectionConfigResponse>
XrayConnectionService::generateRouteConnectionConfigRpc(
    GenerateRouteConnectionConfigRequest request, CallOptions options) {
    return m_api->callWithOptions(rpcs::GenerateRouteConnectionConfig, std::move(request),
                                  std::move(options));
}

// Being a coroutine, it turns the exception of an invalid mode into a failed task, whereas calling
// routeConnectionConfigRequest directly throws at once.
QCoro::Task<GenerateRouteConnectionConfigResponse>
XrayConnectionService::requestRouteConnectionConfig(RouteConnectionConfigQuery query) {
    UserManagerApi* api = m_api;
    const GenerateRouteConnectionConfigRequest request = routeConnectionConfigRequest(query);
    // The request is captured by value and copied again for each invocation, so a retry sends the
    // same content although the previous attempt has consumed its copy. Only the call options
    // differ between attempts. The function also captures this, so the service must live until the
    // task ends.
    std::function<QCoro::Task<GenerateRouteConnectionConfigResponse>(CallOptions)> rpc =
        [this, request](CallOptions options) {
            return generateRouteConnectionConfigRpc(request, std::move(options));
        };
    auto call = api->callWithAuthRetry<GenerateRouteConnectionConfigResponse>(
        rpcs::GenerateRouteConnectionConfig.descriptor().deadline, std::move(rpc));
    co_return co_await std::move(call);
}

}  // namespace zavro
