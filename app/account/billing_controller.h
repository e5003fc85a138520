/*
 * Declares a Qt object whose coroutines ask a payment gateway for balance, deposits, history and
 * payment methods and publish what they learn through getters paired with change signals.
 * Observers read a getter and listen to its signal; the setters are private, so outside code
 * changes the values through the public operations. A deposit is followed through the flow state
 * together with the error text, deposit id, payment URL and QR code. The session controller calls
 * reset() on logout, which readies the store for the next account.
 */
#pragma once

// The process-wide store for money: balance, history, deposits, payment methods, card binding
// and the deposit under way. Its operations never throw: outcomes land in the observable
// values, each of which signals only when it changes (a new list always does).

#include "app/account/billing_records.h"
#include "app/api/billing_gateway.h"
#include "app/api/traffic_package_offer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zavro {

// A shortage of funds has its own state beside error, so an observer can tell it from other
// failures without reading the text.
enum class PaymentFlowState {
    idle,
    submitting,
    awaitingPayment,
    success,
    error,
    insufficientFunds
};

QString paymentFlowStateName(PaymentFlowState state);

class BillingController : public QObject {
    Q_OBJECT
public:
    static BillingController& instance();

    explicit BillingController(PaymentGatewayApi& api = PaymentGatewayApi::instance(),
                               QObject* parent = nullptr);

    static QStringList defaultCryptoAssets();
    // The known asset codes named by crypto methods, in the fixed order BTC, ETH, USDT, XMR.
    static QStringList cryptoAssetsFrom(const QList<PaymentMethod>& methods);

    PaymentFlowState flowState() const { return m_flowState; }
    // The getters that return references point at live members, which a later answer or reset()
    // can replace; take a copy before a co_await or a return to the event loop.
    const std::optional<QString>& errorText() const { return m_errorText; }
    bool balanceLoading() const { return m_balanceLoading; }
    bool depositsLoading() const { return m_depositsLoading; }
    const std::optional<AccountBalance>& account() const { return m_account; }
    const QList<DepositRecord>& deposits() const { return m_deposits; }
    const QList<AccountTransaction>& transactions() const { return m_transactions; }
    const QList<PaymentMethod>& paymentMethods() const { return m_paymentMethods; }
    const std::optional<CardBindingStatus>& cardBinding() const { return m_cardBinding; }
    const std::optional<QString>& lastDepositId() const { return m_lastDepositId; }
    const std::optional<QString>& paymentUrl() const { return m_paymentUrl; }
    const std::optional<QString>& qrCode() const { return m_qrCode; }
    const QStringList& cryptoAssets() const { return m_cryptoAssets; }
    quint64 generation() const { return m_generation; }

    // Forgets the account's data; calls still running drop their answers.
    void reset();
    void resetPaymentFlow();

    QCoro::Task<void> refreshAccount();
    QCoro::Task<void> loadDeposits();
    QCoro::Task<void> loadTransactions(int limit = 20);
    QCoro::Task<void> loadCardBindingStatus();
    QCoro::Task<void> loadPaymentMethods();
    QCoro::Task<void> refreshAll();

    // The coroutines take their strings by value because the arguments then live on in the
    // coroutine frame; a reference could dangle once the caller has moved on past the first
    // suspension.
    QCoro::Task<void> depositByCard(QString amount);
    QCoro::Task<void> depositByCrypto(QString amount, QString network);
    QCoro::Task<void> initDeposit(QString amount, QString purpose, QString subscriptionId,
                                  std::optional<QString> network = std::nullopt,
                                  bool telegramStars = false);
    QCoro::Task<void> payTrafficPackage(std::optional<QString> network, TrafficPackageOffer offer,
                                        bool telegramStars);

    // Redeems a code for the balance, then reloads balance and history. A refused code throws
    // PaymentApiException with its user text.
    QCoro::Task<PromoCodeResult> applyPromoCode(QString code);

signals:
    void flowStateChanged();
    void errorTextChanged();
    void balanceLoadingChanged();
    void depositsLoadingChanged();
    void accountChanged();
    void depositsChanged();
    void transactionsChanged();
    void paymentMethodsChanged();
    void cardBindingChanged();
    void lastDepositIdChanged();
    void paymentUrlChanged();
    void qrCodeChanged();
    void cryptoAssetsChanged();

private:
    using DepositCall = std::function<QCoro::Task<paymentgateway::InitDepositResponse>()>;
    // A request is handed over as a callable, so one routine can drive different deposit calls as
    // long as they answer with InitDepositResponse.
    QCoro::Task<void> runDeposit(DepositCall call);

    void setFlowState(PaymentFlowState state);
    void setErrorText(std::optional<QString> text);
    void setBalanceLoading(bool on);
    void setDepositsLoading(bool on);
    void setAccount(std::optional<AccountBalance> account);
    void setDeposits(QList<DepositRecord> deposits);
    void setTransactions(QList<AccountTransaction> transactions);
    void setPaymentMethods(QList<PaymentMethod> methods);
    void setCardBinding(std::optional<CardBindingStatus> binding);
    void setCryptoAssets(QStringList assets);
    // Id, URL and QR code are passed together, with nullopt for a part that is absent, so a caller
    // has to account for all three parts of one deposit.
    void setDepositAnswer(std::optional<QString> id, std::optional<QString> url,
                          std::optional<QString> qr);

    // No destructor is declared, so the class does not free this object, which has to outlive the
    // controller.
    PaymentGatewayApi* m_api;
    BillingGateway m_gateway;
    PaymentFlowState m_flowState = PaymentFlowState::idle;
    std::optional<QString> m_errorText;
    bool m_balanceLoading = false;
    bool m_depositsLoading = false;
    std::optional<AccountBalance> m_account;
    QList<DepositRecord> m_deposits;
    QList<AccountTransaction> m_transactions;
    QList<PaymentMethod> m_paymentMethods;
    std::optional<CardBindingStatus> m_cardBinding;
    std::optional<QString> m_lastDepositId;
    std::optional<QString> m_paymentUrl;
    std::optional<QString> m_qrCode;
    // Starts from the default list, so the asset choice has a value before payment methods have
    // been loaded.
    QStringList m_cryptoAssets = defaultCryptoAssets();
    quint64 m_generation = 0;
};

}  // namespace zavro
