/*
 * Builds the billing records from the gateway's protobuf messages. Every factory copies the
 * strings through text() and passes numbers and flags on unchanged, so the records hold Qt values
 * that do not depend on the message's lifetime.
 */
#include "app/account/billing_records.h"

namespace zavro {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Order and duplicates are kept, and an empty field gives an empty list.
QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    QStringList list;
    for (const auto& value : values) list << text(value);
    return list;
}

}  // namespace

AccountBalance AccountBalance::from(const paymentgateway::GetMyAccountResponse& answer) {
    return {text(answer.user_id()), text(answer.account_id()), text(answer.balance())};
}

AccountTransaction AccountTransaction::from(const paymentgateway::AccountTransactionInfo& info) {
    // Values are matched to members by position, so this order must follow the struct's
    // declaration; two neighbouring strings swapped by mistake would still compile.
    return {text(info.id()),         text(info.kind()),     text(info.amount_rub()),
            text(info.amount_usd()), text(info.provider()), text(info.reason()),
            info.created_at_unix()};
}

PaymentMethod PaymentMethod::from(const paymentgateway::PaymentMethodInfo& info) {
    return {text(info.provider()),    text(info.kind()),      text(info.display_name()),
            texts(info.currencies()), texts(info.channels()), info.active()};
}

DepositRecord DepositRecord::from(const paymentgateway::DepositInfo& info) {
    return {text(info.deposit_id()),
            text(info.provider()),
            text(info.kind()),
            text(info.status()),
            text(info.amount_requested_rub()),
            text(info.amount_final_rub()),
            text(info.payment_url()),
            text(info.qr_code()),
            text(info.network()),
            text(info.subscription_id()),
            info.created_at_unix(),
            info.updated_at_unix()};
}

CardBindingStatus CardBindingStatus::from(
    const paymentgateway::PaymentGetCardBindingStatusResponse& answer) {
    return {answer.card_bound(), text(answer.provider()), text(answer.masked_details())};
}

}  // namespace zavro
