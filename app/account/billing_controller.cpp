/*
 * Holds the billing values that the interface observes and runs the gateway calls that fill them.
 * Loaders wait for an answer and write it through setters that emit change signals; the deposit
 * methods share runDeposit, which moves the flow state and then reloads the deposits and the
 * balance. reset() raises m_generation, and a loader that finds a different number after its wait
 * drops its answer. The deposit flow and most loaders write the same error text, so the last of
 * them to finish decides what it says.
 */
#include "app/account/billing_controller.h"

#include "app/account/amount_text.h"
#include "app/account/value_change.h"
#include "app/api/payment_errors.h"

#include <QSet>

#include <utility>

namespace zavro {

namespace {

// T brings its own conversion, T::from, so one loop serves deposits and transactions. The order of
// the answer is kept.
template <class T, class Field>
QList<T> recordsOf(const google::protobuf::RepeatedPtrField<Field>& entries) {
    QList<T> records;
    for (const auto& entry : entries) records.append(T::from(entry));
    return records;
}

}  // namespace

QString paymentFlowStateName(PaymentFlowState state) {
    switch (state) {
        case PaymentFlowState::idle:
            return QStringLiteral("idle");
        case PaymentFlowState::submitting:
            return QStringLiteral("submitting");
        case PaymentFlowState::awaitingPayment:
            return QStringLiteral("awaitingPayment");
        case PaymentFlowState::success:
            return QStringLiteral("success");
        case PaymentFlowState::error:
            return QStringLiteral("error");
        case PaymentFlowState::insufficientFunds:
            return QStringLiteral("insufficientFunds");
    }
    return {};
}

BillingController& BillingController::instance() {
    // Allocated once and not deleted, so no QObject destructor runs during static destruction,
    // when the application object may be gone.
    static BillingController* controller = new BillingController;
    return *controller;
}

// Both members are given the same api: m_gateway for the wrapped calls, m_api for the deposit
// calls made directly. Only a pointer is kept in m_api, so the api has to outlive the controller.
BillingController::BillingController(PaymentGatewayApi& api, QObject* parent)
    : QObject(parent), m_api(&api), m_gateway(api) {}

QStringList BillingController::defaultCryptoAssets() {
    return {QStringLiteral("BTC"), QStringLiteral("ETH"), QStringLiteral("USDT"),
            QStringLiteral("XMR")};
}

QStringList BillingController::cryptoAssetsFrom(const QList<PaymentMethod>& methods) {
    QSet<QString> named;
    for (const PaymentMethod& method : methods) {
        if (method.kind.toLower() != QLatin1String("crypto")) continue;
        for (const QString& currency : method.currencies)
            named.insert(currency.trimmed().toUpper());
    }
    QStringList assets;
    // Walking the default list fixes the order of the result and drops codes outside it. Crypto
    // methods naming "usdt", "DOGE" and " btc" give BTC, USDT; with no match the list is empty.
    for (const QString& code : defaultCryptoAssets()) {
        if (named.contains(code)) assets << code;
    }
    return assets;
}

// ---- observable values ----

void BillingController::setFlowState(PaymentFlowState state) {
    if (replaceIfChanged(m_flowState, state)) emit flowStateChanged();
}

void BillingController::setErrorText(std::optional<QString> text) {
    if (replaceIfChanged(m_errorText, std::move(text))) emit errorTextChanged();
}

void BillingController::setBalanceLoading(bool on) {
    if (replaceIfChanged(m_balanceLoading, on)) emit balanceLoadingChanged();
}

void BillingController::setDepositsLoading(bool on) {
    if (replaceIfChanged(m_depositsLoading, on)) emit depositsLoadingChanged();
}

void BillingController::setAccount(std::optional<AccountBalance> account) {
    if (replaceIfChanged(m_account, std::move(account))) emit accountChanged();
}

void BillingController::setDeposits(QList<DepositRecord> deposits) {
    // The list setters emit on each call without comparing, so a reload that brings equal records
    // still notifies listeners.
    m_deposits = std::move(deposits);
    emit depositsChanged();
}

void BillingController::setTransactions(QList<AccountTransaction> transactions) {
    m_transactions = std::move(transactions);
    emit transactionsChanged();
}

void BillingController::setPaymentMethods(QList<PaymentMethod> methods) {
    m_paymentMethods = std::move(methods);
    emit paymentMethodsChanged();
}

void BillingController::setCardBinding(std::optional<CardBindingStatus> binding) {
    if (replaceIfChanged(m_cardBinding, std::move(binding))) emit cardBindingChanged();
}

void BillingController::setCryptoAssets(QStringList assets) {
    m_cryptoAssets = std::move(assets);
    emit cryptoAssetsChanged();
}

void BillingController::setDepositAnswer(std::optional<QString> id, std::optional<QString> url,
                                         std::optional<QString> qr) {
    // The three values come from one answer but are announced one by one: a directly connected
    // slot on lastDepositIdChanged still sees the previous link and QR code.
    if (replaceIfChanged(m_lastDepositId, std::move(id))) emit lastDepositIdChanged();
    if (replaceIfChanged(m_paymentUrl, std::move(url))) emit paymentUrlChanged();
    if (replaceIfChanged(m_qrCode, std::move(qr))) emit qrCodeChanged();
}

// ---- life cycle ----

void BillingController::reset() {
    // Raised before the values are cleared, so loads still waiting drop their answers and cannot
    // refill what is emptied here.
    ++m_generation;
    resetPaymentFlow();
    setAccount(std::nullopt);
    setDeposits({});
    setTransactions({});
    setCardBinding(std::nullopt);
    setErrorText(std::nullopt);
    // A load dropped by the new generation returns without clearing its loading flag, so both
    // flags have to be cleared here.
    setBalanceLoading(false);
    setDepositsLoading(false);
}

void BillingController::resetPaymentFlow() {
    // Leaves the balance, the lists and the generation alone, so loads in progress still deliver
    // their answers.
    setFlowState(PaymentFlowState::idle);
    setErrorText(std::nullopt);
    setDepositAnswer(std::nullopt, std::nullopt, std::nullopt);
}

// ---- loaders ----

QCoro::Task<void> BillingController::refreshAccount() {
    // Remembered before the wait; the comparison afterwards tells whether reset() ran in between.
    const quint64 generation = m_generation;
    setBalanceLoading(true);
    std::exception_ptr failure;
    paymentgateway::GetMyAccountResponse answer;
    try {
        answer = co_await m_gateway.getMyAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before every write, the loading flag included: after a reset() that flag may
    // already belong to a newer load.
    if (generation != m_generation) co_return;
    if (failure) {
        // A failed refresh also removes the balance shown so far, so no outdated amount stands
        // beside the error.
        setAccount(std::nullopt);
        setErrorText(paymentErrorText(failure));
    } else {
        setAccount(AccountBalance::from(answer));
        setErrorText(std::nullopt);
    }
    setBalanceLoading(false);
}

QCoro::Task<void> BillingController::loadDeposits() {
    const quint64 generation = m_generation;
    setDepositsLoading(true);
    std::exception_ptr failure;
    paymentgateway::ListMyDepositsResponse answer;
    try {
        answer = co_await m_api->listMyDeposits();
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation != m_generation) co_return;
    if (failure) {
        // An empty list can mean a failed load or no deposits at all; the error text set next
        // tells them apart.
        setDeposits({});
        setErrorText(paymentErrorText(failure));
    } else {
        setDeposits(recordsOf<DepositRecord>(answer.deposits()));
        setErrorText(std::nullopt);
    }
    setDepositsLoading(false);
}

// Transactions have no loading flag. Listeners learn that a load has ended from
// transactionsChanged, which is emitted for an equal or empty list too.
QCoro::Task<void> BillingController::loadTransactions(int limit) {
    const quint64 generation = m_generation;
    std::exception_ptr failure;
    paymentgateway::ListMyAccountTransactionsResponse answer;
    try {
        answer = co_await m_gateway.listMyAccountTransactions(limit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation != m_generation) co_return;
    if (failure) {
        setTransactions({});
        setErrorText(paymentErrorText(failure));
    } else {
        setTransactions(recordsOf<AccountTransaction>(answer.transactions()));
        setErrorText(std::nullopt);
    }
}

QCoro::Task<void> BillingController::loadCardBindingStatus() {
    const quint64 generation = m_generation;
    std::exception_ptr failure;
    paymentgateway::PaymentGetCardBindingStatusResponse answer;
    try {
        answer = co_await m_gateway.getCardBindingStatus();
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation != m_generation) co_return;
    if (failure) {
        // After a failure the binding is unset, just as before the first load, so an unset value
        // does not say that no card is bound.
        setCardBinding(std::nullopt);
        setErrorText(paymentErrorText(failure));
    } else {
        setCardBinding(CardBindingStatus::from(answer));
        setErrorText(std::nullopt);
    }
}

QCoro::Task<void> BillingController::loadPaymentMethods() {
    const quint64 generation = m_generation;
    std::optional<paymentgateway::ListPaymentMethodsResponse> answer;
    try {
        // The gateway's status only has to answer; what it says is not used.
        co_await m_gateway.getPaymentGatewayStatus();
        answer = co_await m_gateway.listPaymentMethods();
    } catch (...) {
        // Both calls share this handler, so a failed status call also means that the methods are
        // not requested.
        answer.reset();
    }
    if (generation != m_generation) co_return;
    // A failed call and a refused answer end alike: the default assets, no methods, and the error
    // text left untouched. A successful answer without crypto methods gives an empty asset list
    // instead of the defaults.
    if (!answer || !answer->success()) {
        setCryptoAssets(defaultCryptoAssets());
        setPaymentMethods({});
        co_return;
    }
    QList<PaymentMethod> methods;
    for (const auto& info : answer->methods()) {
        if (info.active()) methods.append(PaymentMethod::from(info));
    }
    // Has to run before the next line, which moves the methods away.
    setCryptoAssets(cryptoAssetsFrom(methods));
    setPaymentMethods(std::move(methods));
}

QCoro::Task<void> BillingController::refreshAll() {
    // QCoro tasks start when they are called, so the five loads overlap and the awaits below just
    // wait for each to end. Awaiting each call on the spot would run them one after another. A
    // failed request does not stop the others, since each loader catches its own.
    auto account = refreshAccount();
    auto deposits = loadDeposits();
    auto transactions = loadTransactions(20);
    auto binding = loadCardBindingStatus();
    auto methods = loadPaymentMethods();
    co_await std::move(account);
    co_await std::move(deposits);
    co_await std::move(transactions);
    co_await std::move(binding);
    co_await std::move(methods);
}

// ---- deposits ----

QCoro::Task<void> BillingController::runDeposit(DepositCall call) {
    // The flow runs from submitting to awaitingPayment, success or error. The link and QR code of
    // an earlier deposit stay in place until a new answer replaces them.
    setFlowState(PaymentFlowState::submitting);
    setErrorText(std::nullopt);
    std::exception_ptr failure;
    try {
        auto request = call();
        const paymentgateway::InitDepositResponse answer = co_await std::move(request);
        // Checked before any field is read, so a refusal thrown here goes to the handler below and
        // no deposit id is stored for it.
        ensurePaymentSucceeded(answer);
        const QString url = QString::fromStdString(answer.payment_url());
        const QString qr = QString::fromStdString(answer.qr_code());
        setDepositAnswer(QString::fromStdString(answer.deposit_id()), url, qr);
        // A link or a QR code means that the user still has to pay. An answer with neither counts
        // as finished.
        setFlowState(!url.isEmpty() || !qr.isEmpty() ? PaymentFlowState::awaitingPayment
                                                     : PaymentFlowState::success);
        // The flow state is set by now, so the link can be shown without waiting for the reloads.
        // Both loaders turn a failed request into an error text instead of throwing, so it does
        // not move the flow to error.
        co_await loadDeposits();
        co_await refreshAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The text comes before the state, so a slot on flowStateChanged already finds the reason.
    setErrorText(paymentErrorText(failure));
    setFlowState(PaymentFlowState::error);
}

QCoro::Task<void> BillingController::depositByCard(QString amount) {
    PaymentGatewayApi* api = m_api;
    // Normalized before the request is built: "12,5" is sent as "12.50".
    const QString amountRub = formatAmountText(amount);
    // Named first: g++ 12 mishandles argument temporaries inside co_await.
    auto run = runDeposit([api, amountRub] { return api->initFiatDeposit(amountRub); });
    co_await std::move(run);
}

QCoro::Task<void> BillingController::depositByCrypto(QString amount, QString network) {
    PaymentGatewayApi* api = m_api;
    const QString amountRub = formatAmountText(amount);
    auto run = runDeposit(
        [api, amountRub, network] { return api->initCryptoDeposit(amountRub, network); });
    co_await std::move(run);
}

QCoro::Task<void> BillingController::initDeposit(QString amount, QString purpose,
                                                 QString subscriptionId,
                                                 std::optional<QString> network,
                                                 bool telegramStars) {
    PaymentGatewayApi* api = m_api;
    const QString amountRub = formatAmountText(amount);
    // An unset network is sent as an empty string.
    const QString chosenNetwork = network.value_or(QString());
    auto run = runDeposit([api, amountRub, chosenNetwork, purpose, subscriptionId, telegramStars] {
        return api->initDeposit(amountRub, chosenNetwork, purpose, subscriptionId, telegramStars);
    });
    co_await std::move(run);
}

QCoro::Task<void> BillingController::payTrafficPackage(std::optional<QString> network,
                                                       TrafficPackageOffer offer,
                                                       bool telegramStars) {
    PaymentGatewayApi* api = m_api;
    const QString chosenNetwork = network.value_or(QString());
    // No amount is formatted here; the offer is copied into the lambda and passed on whole.
    auto run = runDeposit([api, chosenNetwork, offer, telegramStars] {
        return api->initTrafficPackageDeposit(chosenNetwork, offer, telegramStars);
    });
    co_await std::move(run);
}

// ---- promo codes ----

QCoro::Task<PromoCodeResult> BillingController::applyPromoCode(QString code) {
    // Unlike the loaders, this method lets a failed call throw to the caller and does not put it
    // into the error text.
    const quint64 generation = m_generation;
    auto call = m_gateway.applyPromoCode(code.trimmed());
    const paymentgateway::ApplyPromoCodeResponse answer = co_await std::move(call);
    PromoCodeResult result{answer.already_redeemed(), QString::fromStdString(answer.amount_rub())};
    // After a reset() the caller still gets the result of the code, but the account values are
    // left alone.
    if (generation != m_generation) co_return result;
    const QString balanceAfter = QString::fromStdString(answer.balance_after());
    // Shows the new balance ahead of the reload below. The ids are taken from the known account,
    // so without one, or with a blank balance in the answer, this step is skipped.
    if (m_account && !balanceAfter.trimmed().isEmpty()) {
        setAccount(AccountBalance{m_account->userId, m_account->accountId, balanceAfter});
    }
    // Both reloads are started before the first wait, so they overlap. Their failures end up in
    // the error text and do not change the returned result.
    auto account = refreshAccount();
    auto transactions = loadTransactions();
    co_await std::move(account);
    co_await std::move(transactions);
    co_return result;
}

}  // namespace zavro
