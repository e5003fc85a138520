#pragma once

// The paymentgateway.PaymentGateway wrappers. Every call but GetStatus is authorised through the
// borrowed UserManagerApi policy, and an answer with success false becomes a
// PaymentApiException whose text is already localised. GetStatus goes without metadata and
// returns its answer as it is.

#include "app/api/traffic_package_offer.h"
#include "app/api/user_manager_api.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace zavro {

class PaymentGatewayApi {
public:
    static PaymentGatewayApi& instance();

    explicit PaymentGatewayApi(UserManagerApi& api = UserManagerApi::instance()) : m_api(&api) {}

    UserManagerApi& api() const { return *m_api; }

    // The borrowed authorised policy.
    template <class R>
    QCoro::Task<R> callWithAuthRetry(ApiMillis deadline,
                                     std::function<QCoro::Task<R>(CallOptions)> rpc) {
        return m_api->callWithAuthRetry<R>(deadline, std::move(rpc));
    }

    QCoro::Task<paymentgateway::GetMyAccountResponse> getMyAccount();
    QCoro::Task<paymentgateway::ListPaymentMethodsResponse> listPaymentMethods();
    QCoro::Task<paymentgateway::PaymentGatewayStatusResponse> getStatus();
    QCoro::Task<paymentgateway::PaymentGetCardBindingStatusResponse> getCardBindingStatus();
    // A limit outside 0..2^32-1 fails with std::invalid_argument before anything is sent.
    QCoro::Task<paymentgateway::ListMyAccountTransactionsResponse> listMyAccountTransactions(
        qint64 limit);
    QCoro::Task<paymentgateway::ListMyDepositsResponse> listMyDeposits();
    QCoro::Task<paymentgateway::ApplyPromoCodeResponse> applyPromoCode(QString code,
                                                                       QString subscriptionId);
    QCoro::Task<paymentgateway::InitDepositResponse> initFiatDeposit(QString amountRub);
    QCoro::Task<paymentgateway::InitDepositResponse> initCryptoDeposit(QString amountRub,
                                                                       QString network);
    // Payment data: Telegram Stars when the flag is set, else crypto on `network` when one is
    // named, else fiat. subscriptionId is sent only when given.
    QCoro::Task<paymentgateway::InitDepositResponse> initDeposit(
        QString amountRub, QString network, QString purpose, std::optional<QString> subscriptionId,
        bool telegramStars);
    // An InitDeposit for a mobile-traffic package: the offer's price, purpose "traffic_package"
    // and the six x-traffic-package-* headers.
    QCoro::Task<paymentgateway::InitDepositResponse> initTrafficPackageDeposit(
        QString network, TrafficPackageOffer offer, bool telegramStars);

private:
    UserManagerApi* m_api;
};

}  // namespace zavro
