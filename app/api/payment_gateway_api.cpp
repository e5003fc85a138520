/*
 * Builds the payment requests and sends them through the UserManagerApi that the object borrows.
 * Except for getStatus, the wrappers end in paymentCall, which loads the tokens, awaits the call
 * and turns an answer with success false into an exception, so their callers receive successful
 * answers only. Most wrappers are plain functions that hand back paymentCall's task. The two
 * deposit calls built on InitDepositRequest also share choosePaymentData for the means of payment.
 */
#include "app/api/payment_gateway_api.h"

// The payment texts and PaymentApiException live with the billing code, which owns them.
#include "app/api/message_access.h"
#include "app/api/payment_errors.h"

namespace zavro {

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// One authorised payment call: tokens loaded first, then the call; success false throws.
template <class Req, class Resp>
QCoro::Task<Resp> paymentCall(UserManagerApi* api, RpcMethod<Req, Resp> method, Req request,
                              CallExtras extras = {}) {
    // Loading finishes before the call is created; if it throws, no request is sent.
    auto load = api->loadTokens();
    co_await std::move(load);
    auto call = api->call(method, std::move(request), std::move(extras));
    Resp response = co_await std::move(call);
    // Needs success, error_code and message accessors on Resp, so a response type without them
    // does not compile here.
    ensurePaymentSucceeded(response);
    co_return response;
}

void choosePaymentData(paymentgateway::InitDepositRequest* request, const QString& network,
                       bool telegramStars) {
    // The order sets the priority: with telegramStars true, a network that was also given is
    // dropped.
    if (telegramStars) {
        // Calling the mutable accessor is enough, because it makes the sub-message present even
        // with no field set.
        request->mutable_telegram_stars();
    } else if (!network.isEmpty()) {
        request->mutable_crypto()->set_network(text(network));
    } else {
        request->mutable_fiat();
    }
}

}  // namespace

PaymentGatewayApi& PaymentGatewayApi::instance() {
    // Built on first use with the default argument, and so bound to UserManagerApi::instance().
    static PaymentGatewayApi api;
    return api;
}

QCoro::Task<paymentgateway::GetMyAccountResponse> PaymentGatewayApi::getMyAccount() {
    // This function returns before the call completes. That works because paymentCall takes its
    // request by value and keeps it in its own coroutine frame; a reference parameter would
    // dangle.
    return paymentCall(m_api, rpcs::GetMyAccount, paymentgateway::GetMyAccountRequest());
}

QCoro::Task<paymentgateway::ListPaymentMethodsResponse> PaymentGatewayApi::listPaymentMethods() {
    paymentgateway::ListPaymentMethodsRequest request;
    request.set_channel("");
    return paymentCall(m_api, rpcs::ListPaymentMethods, std::move(request));
}

QCoro::Task<paymentgateway::PaymentGatewayStatusResponse> PaymentGatewayApi::getStatus() {
    // Copied before the first suspension, so that nothing after it reads through this. The steps
    // are written out instead of using paymentCall, since the answer must come back without the
    // success check.
    UserManagerApi* api = m_api;
    auto load = api->loadTokens();
    co_await std::move(load);
    auto call = api->call(rpcs::GetStatus, paymentgateway::PaymentGatewayStatusRequest());
    co_return co_await std::move(call);
}

QCoro::Task<paymentgateway::PaymentGetCardBindingStatusResponse>
PaymentGatewayApi::getCardBindingStatus() {
    return paymentCall(m_api, rpcs::GetCardBindingStatus,
                       paymentgateway::PaymentGetCardBindingStatusRequest());
}

QCoro::Task<paymentgateway::ListMyAccountTransactionsResponse>
PaymentGatewayApi::listMyAccountTransactions(qint64 limit) {
    // Being a coroutine, this reports a bad limit through its task: for -1, uint32Arg throws and
    // the awaiting caller receives the exception. In a plain function it would be thrown straight
    // from the call.
    UserManagerApi* api = m_api;
    paymentgateway::ListMyAccountTransactionsRequest request;
    request.set_limit(uint32Arg(limit));
    auto call = paymentCall(api, rpcs::ListMyAccountTransactions, std::move(request));
    co_return co_await std::move(call);
}

QCoro::Task<paymentgateway::ListMyDepositsResponse> PaymentGatewayApi::listMyDeposits() {
    paymentgateway::ListMyDepositsRequest request;
    // Only the page size is set, so one request asks for at most one page of 20 deposits.
    request.set_page_size(20);
    return paymentCall(m_api, rpcs::ListMyDeposits, std::move(request));
}

QCoro::Task<paymentgateway::ApplyPromoCodeResponse> PaymentGatewayApi::applyPromoCode(
    QString code, QString subscriptionId) {
    paymentgateway::ApplyPromoCodeRequest request;
    request.set_code(text(code));
    request.set_subscription_id(text(subscriptionId));
    return paymentCall(m_api, rpcs::ApplyPromoCode, std::move(request));
}

QCoro::Task<paymentgateway::InitDepositResponse> PaymentGatewayApi::initFiatDeposit(
    QString amountRub) {
    paymentgateway::InitFiatDepositRequest request;
    // The amount is forwarded as text, with no parsing or range check on this side.
    request.set_amount_rub(text(amountRub));
    return paymentCall(m_api, rpcs::InitFiatDeposit, std::move(request));
}

QCoro::Task<paymentgateway::InitDepositResponse> PaymentGatewayApi::initCryptoDeposit(
    QString amountRub, QString network) {
    paymentgateway::InitCryptoDepositRequest request;
    request.set_amount_rub(text(amountRub));
    request.set_network(text(network));
    return paymentCall(m_api, rpcs::InitCryptoDeposit, std::move(request));
}

QCoro::Task<paymentgateway::InitDepositResponse> PaymentGatewayApi::initDeposit(
    QString amountRub, QString network, QString purpose, std::optional<QString> subscriptionId,
    bool telegramStars) {
    paymentgateway::InitDepositRequest request;
    request.set_amount_rub(text(amountRub));
    // Presence decides, not content: an optional holding an empty string still sets the field.
    if (subscriptionId) request.set_subscription_id(text(*subscriptionId));
    request.set_purpose(text(purpose));
    choosePaymentData(&request, network, telegramStars);
    return paymentCall(m_api, rpcs::InitDeposit, std::move(request));
}

QCoro::Task<paymentgateway::InitDepositResponse> PaymentGatewayApi::initTrafficPackageDeposit(
    QString network, TrafficPackageOffer offer, bool telegramStars) {
    paymentgateway::InitDepositRequest request;
    request.set_amount_rub(std::to_string(offer.priceRub));
    request.set_purpose("traffic_package");
    choosePaymentData(&request, network, telegramStars);
    // The body carries only price, purpose and payment data; which package is being bought travels
    // in these headers, so they must go with the request.
    CallExtras extras{trafficPackageHeaders(offer), {}};
    return paymentCall(m_api, rpcs::InitDeposit, std::move(request), std::move(extras));
}

}  // namespace zavro
