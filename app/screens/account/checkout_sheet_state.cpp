/*
 * Moves a payment through the method, form, loading, success and error steps and emits changed()
 * so that the view can redraw. A deposit is only started here: its outcome comes back through the
 * billing controller's flowStateChanged signal, whereas a balance payment sets its steps straight
 * from the awaited result. Both paths share the amount, the method and the error text. The sheet
 * can be destroyed while a coroutine is suspended, so code that uses the object after a co_await
 * first checks a QPointer to it.
 */
#include "app/screens/account/checkout_sheet_state.h"

#include "app/account/amount_text.h"
#include "app/account/billing_controller.h"
#include "app/api/app_error.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/core/external_links.h"
#include "app/screens/account/account_routes.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace zavro {

namespace {

// Values of `method`, compared as plain strings. In submitDeposit() a value that is neither crypto
// nor stars takes the card path.
const QString kCard = QStringLiteral("card");
const QString kCrypto = QStringLiteral("crypto");
const QString kStars = QStringLiteral("telegram_stars");
const QString kBalance = QStringLiteral("balance");

// What a failed balance payment says in the sheet: an application failure's own text.
QString failureText(std::exception_ptr failure) {
    // Rethrowing is the only way to learn the type behind an exception_ptr. AppError has to be
    // caught first, because the catch-all would take it too and replace its own message with the
    // general payment text.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error.message();
    } catch (...) {
        return paymentErrorText(std::current_exception());
    }
}

}  // namespace

ui::RouteRequest checkoutSheetRoute() {
    ui::RouteRequest request;
    request.name = account_routes::kCheckoutSheet;
    request.kind = ui::RouteKind::bottomSheet;
    return request;
}

bool isOpenablePaymentLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("tg");
}

// `inputs.billing` must not be null, since it is used at once. `host` is kept by reference and has
// to stay valid for as long as this object uses it.
CheckoutSheetState::CheckoutSheetState(CheckoutSheetInputs inputs, ui::ScreenHost& host,
                                       QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_host(host) {
    BillingController* billing = m_inputs.billing;
    m_cryptoAssets = billing->cryptoAssets();
    // With no assets the field still gets a code to show, but submitDeposit() does not start a
    // plain crypto deposit from it while the list is empty.
    selectedAsset = m_cryptoAssets.isEmpty() ? QStringLiteral("BTC") : m_cryptoAssets.first();
    amountText = startingAmount();
    connect(billing, &BillingController::flowStateChanged, this,
            &CheckoutSheetState::onFlowStateChanged);
    connect(billing, &BillingController::cryptoAssetsChanged, this,
            &CheckoutSheetState::onCryptoAssetsChanged);
}

// Used by startOver(). Unlike the starting amount, the text is not passed through
// formatAmountText() and a plan's price plays no part.
QString CheckoutSheetState::initialAmount() const {
    if (m_inputs.presetAmount) return *m_inputs.presetAmount;
    if (m_inputs.trafficPackage) return QString::number(m_inputs.trafficPackage->priceRub);
    return QStringLiteral("500");
}

// The first match wins: package price, non-blank preset, plan price above zero, then 500. A plan
// priced 0 therefore opens the form with 500.
QString CheckoutSheetState::startingAmount() const {
    if (m_inputs.trafficPackage)
        return formatAmountText(QString::number(m_inputs.trafficPackage->priceRub));
    // hasFixedAmount() is also true for a package, but that case has returned above, so
    // presetAmount holds a value here.
    if (hasFixedAmount()) return formatAmountText(*m_inputs.presetAmount);
    if (m_inputs.plan && m_inputs.plan->price > 0)
        return formatAmountText(QString::number(m_inputs.plan->price));
    return QStringLiteral("500");
}

bool CheckoutSheetState::hasFixedAmount() const {
    return m_inputs.trafficPackage ||
           (m_inputs.presetAmount && !m_inputs.presetAmount->trimmed().isEmpty());
}

bool CheckoutSheetState::canPayFromBalance() const {
    return m_inputs.payItemFromBalance || (m_inputs.plan && m_inputs.payPlanFromBalance);
}

// Joins the descriptive fields of an active method into one lower-case text and looks for a mark
// in it, so it doesn't matter which field names Stars. A method whose currencies hold "XTR"
// matches through "xtr" even if its display name says nothing of Stars.
bool CheckoutSheetState::hasTelegramStarsMethod() const {
    for (const PaymentMethod& entry : m_inputs.billing->paymentMethods()) {
        if (!entry.active) continue;
        const QString text = (QStringList{entry.provider, entry.kind, entry.displayName} +
                              entry.currencies + entry.channels)
                                 .join(QLatin1Char(' '))
                                 .toLower();
        for (const char* mark : {"telegram_stars", "telegram stars", "stars", "xtr"}) {
            if (text.contains(QLatin1String(mark))) return true;
        }
    }
    return false;
}

void CheckoutSheetState::chooseMethod(const QString& chosen) {
    method = chosen;
    m_step = PaymentStep::form;
    emit changed();
}

void CheckoutSheetState::showMethods() {
    m_step = PaymentStep::method;
    emit changed();
}

void CheckoutSheetState::tryAgain() {
    m_step = PaymentStep::form;
    emit changed();
}

QString trafficPackageLocalizedName(const TrafficPackageOffer& offer, const QString& localeName) {
    // Reduces the locale to its language part: "en_US" becomes "en-US", then "en". Blank names
    // count as missing, and the chosen name is returned untrimmed.
    const QString language =
        localeName.trimmed().replace(QLatin1Char('_'), QLatin1Char('-')).section('-', 0, 0);
    const bool english = language.toLower() == QLatin1String("en");
    if (english && !offer.displayNameEn.trimmed().isEmpty()) return offer.displayNameEn;
    if (!offer.displayName.trimmed().isEmpty()) return offer.displayName;
    if (!offer.displayNameEn.trimmed().isEmpty()) return offer.displayNameEn;
    return offer.packageId;
}

// Keeps the user's choice while it is still offered. With "ETH" selected and a new list of BTC and
// USDT, the selection moves to BTC.
void CheckoutSheetState::onCryptoAssetsChanged() {
    m_cryptoAssets = m_inputs.billing->cryptoAssets();
    if (m_cryptoAssets.isEmpty()) {
        selectedAsset = QStringLiteral("BTC");
    } else if (!m_cryptoAssets.contains(selectedAsset)) {
        selectedAsset = m_cryptoAssets.first();
    }
    emit changed();
}

// Translates the controller's flow into a step of the sheet.
void CheckoutSheetState::onFlowStateChanged() {
    const BillingController& billing = *m_inputs.billing;
    switch (billing.flowState()) {
        case PaymentFlowState::submitting:
            m_step = PaymentStep::loading;
            m_paymentCreated = false;
            break;
        // Shares the success step with a finished payment; m_paymentCreated tells them apart,
        // being true while the payment exists but still has to be made.
        case PaymentFlowState::awaitingPayment:
            m_step = PaymentStep::success;
            m_paymentCreated = true;
            // A Stars link opens without a button press, one frame later so that the step can be
            // shown first. The sheet may be gone by then, hence the QPointer. If this state is
            // signalled again with the same link, openPaymentLinkOnce() returns early.
            if (method == kStars) {
                QPointer<CheckoutSheetState> self(this);
                m_host.afterNextFrame([self] {
                    if (self) runDetached(self->openPaymentLinkOnce());
                });
            }
            break;
        case PaymentFlowState::success:
            m_step = PaymentStep::success;
            m_paymentCreated = false;
            break;
        case PaymentFlowState::error:
        case PaymentFlowState::insufficientFunds: {
            m_step = PaymentStep::error;
            const bool funds = billing.flowState() == PaymentFlowState::insufficientFunds;
            m_errorText = billing.errorText().value_or(
                funds ? AppLocalizations::current().notEnoughFunds()
                      : AppLocalizations::current().checkoutPaymentFailed());
            break;
        }
        // Leaves the step alone and emits nothing, so code that resets the flow has to set the
        // step and emit changed() itself, as startOver() does.
        case PaymentFlowState::idle:
            return;
    }
    emit changed();
}

// Normalises the amount, picks one billing call and awaits it. No step is set here; that is left
// to onFlowStateChanged(). An exception from the billing call passes on to the caller.
QCoro::Task<void> CheckoutSheetState::submitDeposit() {
    const QString raw = amountText.trimmed();
    const QString amount = formatAmountText(raw);
    if (raw.isEmpty() || amount.toDouble() <= 0) co_return;
    amountText = amount;
    emit changed();

    BillingController& billing = *m_inputs.billing;
    const QString purpose = m_inputs.purpose.trimmed();
    const std::optional<QString> network =
        method == kCrypto ? std::optional<QString>(selectedAsset) : std::nullopt;
    const bool stars = method == kStars;
    const QString noPlan;
    const std::optional<QString> asset = selectedAsset;
    const std::optional<QString> noNetwork;
    // Tasks are named first: g++ 12 mishandles argument temporaries inside co_await.
    std::optional<QCoro::Task<void>> deposit;
    // The order matters: a package wins over a plan, and both win over the method, which then only
    // sets `network` and `stars`. A package is passed whole and the typed amount is not sent with
    // it.
    if (m_inputs.trafficPackage) {
        deposit = billing.payTrafficPackage(network, *m_inputs.trafficPackage, stars);
    } else if (m_inputs.plan) {
        deposit = billing.initDeposit(amount, purpose, m_inputs.plan->id, network, stars);
    } else if (stars) {
        deposit = billing.initDeposit(amount, purpose, noPlan, noNetwork, true);
    } else if (method == kCrypto) {
        // selectedAsset is then just the BTC fallback rather than an offered asset, so no deposit
        // is started.
        if (m_cryptoAssets.isEmpty()) co_return;
        // The short call has no place for a purpose. A non-blank one, such as "extra_device_seat",
        // has to go through initDeposit() or it would be lost.
        deposit = purpose.isEmpty() ? billing.depositByCrypto(amount, selectedAsset)
                                    : billing.initDeposit(amount, purpose, noPlan, asset);
    } else {
        deposit = purpose.isEmpty() ? billing.depositByCard(amount)
                                    : billing.initDeposit(amount, purpose, noPlan);
    }
    co_await std::move(*deposit);
}

// Pays through the opener's callback. The item callback wins over the plan's; without it,
// canPayFromBalance() has already made sure that both the plan and its callback are set, so the
// plan can be dereferenced below.
QCoro::Task<void> CheckoutSheetState::payFromBalance() {
    const bool hasItem = static_cast<bool>(m_inputs.payItemFromBalance);
    if (!canPayFromBalance()) co_return;
    // Only for display: neither callback is given this text.
    if (m_inputs.trafficPackage) {
        amountText = formatAmountText(QString::number(m_inputs.trafficPackage->priceRub));
    } else if (m_inputs.presetAmount && !m_inputs.presetAmount->trimmed().isEmpty()) {
        amountText = formatAmountText(*m_inputs.presetAmount);
    } else if (m_inputs.plan) {
        amountText = formatAmountText(QString::number(m_inputs.plan->price));
    }
    method = kBalance;
    m_step = PaymentStep::loading;
    m_errorText.clear();
    m_paymentCreated = false;
    emit changed();

    QPointer<CheckoutSheetState> self(this);
    try {
        auto pay =
            hasItem ? m_inputs.payItemFromBalance() : m_inputs.payPlanFromBalance(*m_inputs.plan);
        const bool paid = co_await std::move(pay);
        if (!self || !m_host.mounted()) co_return;
        // A false result is no error: the user goes back to the choice of methods without a
        // message. Only an exception leads to the error step.
        m_step = paid ? PaymentStep::success : PaymentStep::method;
    } catch (...) {
        if (!self || !m_host.mounted()) co_return;
        m_step = PaymentStep::error;
        m_errorText = failureText(std::current_exception());
    }
    emit changed();
}

QCoro::Task<void> CheckoutSheetState::openPaymentLinkOnce() {
    const QString url = m_inputs.billing->paymentUrl().value_or(QString());
    if (url.isEmpty() || m_lastOpenedPaymentUrl == url) co_return;
    // Recorded before the wait, so a second call made while the link is still opening returns
    // early. A failure clears it again, which lets the same link be retried.
    m_lastOpenedPaymentUrl = url;
    QPointer<CheckoutSheetState> self(this);
    try {
        co_await openPaymentUrl(url, true);
    } catch (...) {
        if (self) m_lastOpenedPaymentUrl.reset();
        logFailure(QStringLiteral("⚠️ Could not open payment link: "),
                   std::current_exception());
    }
}

// `url` is taken by value because the coroutine may outlive the caller's string. The external path
// throws on failure and leaves the reporting to its callers.
QCoro::Task<void> CheckoutSheetState::openPaymentUrl(QString url, bool external) {
    const QUrl parsed(url.trimmed());
    if (external) {
        // Backend links reach the system only in the forms a payment uses.
        if (!isOpenablePaymentLink(parsed)) {
            throw std::invalid_argument("refused payment link scheme: " +
                                        parsed.scheme().toStdString());
        }
        const QUrl candidate = toTelegramAppUri(parsed).value_or(parsed);
        QPointer<CheckoutSheetState> self(this);
        bool opened = co_await openExternalUrl(candidate);
        // The second attempt calls a member function, so it needs the object to be alive; if the
        // sheet has gone, the failure is thrown instead.
        if (!opened && self) opened = co_await openExternalUrl(parsed);
        if (!opened) throw std::runtime_error("no application opened the payment link");
        co_return;
    }
    QPointer<CheckoutSheetState> self(this);
    // Set before the route opens, because the request carries only the route's name and no URL.
    m_paymentPageUrl = url;
    ui::RouteRequest request;
    request.name = account_routes::kPaymentPage;
    co_await m_host.openRoute(std::move(request));
    if (self) m_paymentPageUrl.reset();
}

QCoro::Task<void> CheckoutSheetState::openPaymentLinkFromButton(QString url) {
    QPointer<CheckoutSheetState> self(this);
    try {
        // Stars links leave the application; links of other methods open on the in-app payment
        // page.
        auto open = openPaymentUrl(std::move(url), method == kStars);
        co_await std::move(open);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logFailure(QStringLiteral("⚠️ Could not open payment link: "), failure);
        if (self && m_host.mounted()) {
            m_host.showSnack(paymentErrorText(failure), ui::SnackDurations::failure,
                             ui::SnackKind::error);
        }
    }
}

QString CheckoutSheetState::paymentRequestText() const {
    const BillingController& billing = *m_inputs.billing;
    if (!billing.paymentUrl().value_or(QString()).trimmed().isEmpty()) return {};
    return billing.qrCode().value_or(QString()).trimmed();
}

QCoro::Task<void> CheckoutSheetState::copyPaymentRequest() {
    const QString request = paymentRequestText();
    if (request.isEmpty()) co_return;
    QPointer<CheckoutSheetState> self(this);
    co_await m_host.setClipboardText(request);
    if (!self || !m_host.mounted()) co_return;
    m_host.showSnack(AppLocalizations::current().checkoutQrCopied());
}

QCoro::Task<bool> CheckoutSheetState::openExternalUrl(QUrl uri) {
    // Thrown rather than returned as false, so a closed sheet ends the attempt at once instead of
    // leading to a second try with the plain link.
    if (!m_host.mounted()) throw std::logic_error("the checkout sheet is closed");
    co_return co_await m_host.openLink(std::move(uri));
}

void CheckoutSheetState::startOver() {
    amountText = initialAmount();
    method = kCard;
    if (!m_cryptoAssets.isEmpty()) selectedAsset = m_cryptoAssets.first();
    m_step = PaymentStep::method;
    m_errorText.clear();
    m_paymentCreated = false;
    // Forgetting the last link allows the next payment to open the same URL again.
    m_lastOpenedPaymentUrl.reset();
    m_inputs.billing->resetPaymentFlow();
    emit changed();
}

void CheckoutSheetState::close() {
    // The reset comes first, so the billing flow is cleared whichever way the sheet then closes.
    startOver();
    if (m_inputs.onClose) {
        m_inputs.onClose();
    } else {
        m_host.close(QVariant());
    }
}

}  // namespace zavro
