#pragma once

// The billing controller's road to the payment gateway; each method forwards unchanged.

#include "app/api/payment_gateway_api.h"

namespace zavro {

class BillingGateway {
public:
    explicit BillingGateway(PaymentGatewayApi& api = PaymentGatewayApi::instance()) : m_api(&api) {}

    QCoro::Task<paymentgateway::GetMyAccountResponse> getMyAccount() {
        return m_api->getMyAccount();
    }
    QCoro::Task<paymentgateway::ListPaymentMethodsResponse> listPaymentMethods() {
        return m_api->listPaymentMethods();
    }
    QCoro::Task<paymentgateway::PaymentGatewayStatusResponse> getPaymentGatewayStatus() {
        return m_api->getStatus();
    }
    QCoro::Task<paymentgateway::PaymentGetCardBindingStatusResponse> getCardBindingStatus() {
        return m_api->getCardBindingStatus();
    }
    QCoro::Task<paymentgateway::ListMyAccountTransactionsResponse> listMyAccountTransactions(
        qint64 limit) {
        return m_api->listMyAccountTransactions(limit);
    }

    // No plan: a code credits the balance. A refused code throws PaymentApiException.
    QCoro::Task<paymentgateway::ApplyPromoCodeResponse> applyPromoCode(QString code) {
        return m_api->applyPromoCode(std::move(code), QString());
    }

private:
    PaymentGatewayApi* m_api;
};

}  // namespace zavro
