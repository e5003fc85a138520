#pragma once

// Names of the routes the account and billing states open through their screen host, and the
// version policy's gate as those states ask it.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zavro::account_routes {

inline const QString kConfirmSignIn = QStringLiteral("confirm_sign_in");
inline const QString kTelegramSignIn = QStringLiteral("telegram_sign_in");
inline const QString kAccountSecurity = QStringLiteral("account_security");
inline const QString kPlansSheet = QStringLiteral("plans_sheet");
inline const QString kCheckoutSheet = QStringLiteral("checkout_sheet");
inline const QString kPaymentPage = QStringLiteral("payment_page");
inline const QString kBalanceHistory = QStringLiteral("balance_history");
inline const QString kProfile = QStringLiteral("profile");
inline const QString kDeviceLimit = QStringLiteral("device_limit");
// The recovery backup's password, to read a backup file and to write one.
inline const QString kBackupPassword = QStringLiteral("backup_password");
inline const QString kBackupPasswordExport = QStringLiteral("backup_password_export");

}  // namespace zavro::account_routes

namespace zavro {

inline constexpr const char* kPaymentFeature = "payment_v1";
inline constexpr const char* kPromoCodeFeature = "promo_code_v1";

// The client version policy: whether a feature may be used, and its own text for a refusal
// (empty when it has none). Unset parts allow everything.
struct AccountFeatureGate {
    std::function<QCoro::Task<bool>(QString featureKey)> isFeatureAllowed;
    std::function<QString()> refusalMessage;
};

}  // namespace zavro
