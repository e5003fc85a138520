/*
 * Defines plain value types with Qt strings in place of protobuf ones, filled from the messages by
 * from() factories. Amounts stay text as the gateway sent them, so nothing is rounded on the way.
 * Member order matters, since the factories initialise by position.
 */
#pragma once

// What the billing controller keeps of the payment gateway's answers.

#include "app/api/proto/paymentgateway.pb.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zavro {

struct AccountBalance {
    QString userId;
    QString accountId;
    QString balance;

    static AccountBalance from(const paymentgateway::GetMyAccountResponse& answer);
    // The defaulted comparison covers all members, including ones added later, which lets a store
    // detect a changed record without a hand-written list.
    bool operator==(const AccountBalance&) const = default;
};

struct AccountTransaction {
    QString id;
    QString kind;
    QString amountRub;
    QString amountUsd;
    QString provider;
    QString reason;
    // Becomes 0 when the message has no time, because an unset protobuf integer reads as 0.
    int64_t createdAtUnix = 0;

    static AccountTransaction from(const paymentgateway::AccountTransactionInfo& info);
    bool operator==(const AccountTransaction&) const = default;
};

struct PaymentMethod {
    QString provider;
    QString kind;
    QString displayName;
    QStringList currencies;
    QStringList channels;
    bool active = false;

    static PaymentMethod from(const paymentgateway::PaymentMethodInfo& info);
    bool operator==(const PaymentMethod&) const = default;
};

struct DepositRecord {
    QString depositId;
    QString provider;
    QString kind;
    QString status;
    QString amountRequestedRub;
    QString amountFinalRub;
    QString paymentUrl;
    QString qrCode;
    QString network;
    QString subscriptionId;
    int64_t createdAtUnix = 0;
    int64_t updatedAtUnix = 0;

    static DepositRecord from(const paymentgateway::DepositInfo& info);
    bool operator==(const DepositRecord&) const = default;
};

// Has no from() and no equality: it is the return value of applyPromoCode(), not one of the
// observable values.
struct PromoCodeResult {
    bool alreadyRedeemed = false;
    // The credited amount as the backend wrote it.
    QString amountRub;
};

struct CardBindingStatus {
    bool cardBound = false;
    QString provider;
    QString maskedDetails;

    static CardBindingStatus from(
        const paymentgateway::PaymentGetCardBindingStatusResponse& answer);
    bool operator==(const CardBindingStatus&) const = default;
};

}  // namespace zavro
