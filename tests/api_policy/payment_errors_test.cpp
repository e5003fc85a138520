/*
 * Pins the sentences shown when a payment fails and the names shown for plans. A deposit answer
 * passes through ensurePaymentSucceeded, which hands a good one back and turns a refused one into
 * an exception that already carries the user's text; paymentErrorText then turns that exception, a
 * gRPC failure or an unrelated exception into one sentence. Codes are looked up in a table per
 * language, and a general sentence stands in where nothing matches.
 */
#include "app/account/payment_errors.h"

#include <gtest/gtest.h>

#include <string>

using namespace zavro;

namespace {

const AppLocalizations& catalogue(const char* tag) {
    return lookupAppLocalizations(AppLocale::fromTag(QString::fromLatin1(tag)));
}

}  // namespace

// A non-empty code wins over the message even when it is unknown: unknown_code with "insufficient
// funds" gives the general sentence, whereas an empty code lets "promo code is invalid" be read.
// Codes are case-sensitive, as Insufficient_Funds shows.
TEST(PaymentErrors, ResponseCodesAndMessages) {
    struct Case {
        const char* code;
        const char* message;
        const char* expected;
    } cases[] = {
        {"insufficient_funds", "", "Not enough balance on the account."},
        {"Insufficient_Funds", "", "Could not process the payment. Try again."},
        {"service_unavailable", "", "Payment service is temporarily unavailable."},
        {"", "promo code is invalid", "This promo code does not work."},
        {"", "", "Could not process the payment. Try again."},
        {"apple_iap_already_used", "", "Could not process the payment. Try again."},
        {"promo_code_subscription_mismatch", "", "This code is not available for this plan."},
        {"unknown_code", "insufficient funds", "Could not process the payment. Try again."},
        {"client_version_blocked", "",
         "This Zavro VPN build has been disabled. Install the current version."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describePaymentError(c.code, c.message), QString::fromUtf8(c.expected))
            << c.code << "/" << c.message;
    }
}

// The languages are not word-for-word translations: for unsupported_network two of them tell the
// user to choose another network and two say this one is not supported. payment_payload_invalid
// has an entry although its text equals the general sentence, so the table must return a value for
// it.
TEST(PaymentErrors, KeyTextsInFourLanguages) {
    struct Case {
        const char* key;
        const char* zh;
        const char* ru;
        const char* en;
        const char* ar;
    } cases[] = {
        {"insufficient_funds", "账户余额不足。", "Недостаточно средств на счёте.",
         "Not enough balance on the account.", "الرصيد في الحساب غير كاف."},
        {"provider_config_unavailable", "支付服务暂时不可用。",
         "Платёжный сервис временно недоступен.", "Payment service is temporarily unavailable.",
         "خدمة الدفع غير متاحة مؤقتا."},
        {"unsupported_network", "不支持此加密网络。", "Выберите другую сеть для оплаты.",
         "Choose another payment network.", "شبكة العملات المشفرة هذه غير مدعومة."},
        {"payment_payload_invalid", "无法处理支付。请重试。",
         "Не удалось обработать платёж. Попробуйте ещё раз.",
         "Could not process the payment. Try again.", "تعذرت معالجة الدفع. حاول مرة أخرى."},
        {"unauthorized", "请重新登录。", "Войдите снова.", "Sign in again.",
         "سجّل الدخول مرة أخرى."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paymentErrorKeyText(catalogue("zh"), c.key), QString::fromUtf8(c.zh)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("ru"), c.key), QString::fromUtf8(c.ru)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("en"), c.key), QString::fromUtf8(c.en)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("ar"), c.key), QString::fromUtf8(c.ar)) << c.key;
    }
    EXPECT_EQ(paymentErrorKeyText(catalogue("en"), "invalid_email"), std::nullopt);
}

namespace {

// The shape of a generated deposit answer.
struct FakeDepositAnswer {
    // The tests fill these by position as ok, code, text, so reordering the fields changes what
    // the answers mean.
    bool ok = false;
    std::string code;
    std::string text;
    bool success() const { return ok; }
    const std::string& error_code() const { return code; }
    const std::string& message() const { return text; }
};

}  // namespace

TEST(PaymentErrors, UnsuccessfulDepositBecomesPaymentApiExceptionShownAsIs) {
    const FakeDepositAnswer good{true, "", ""};
    // Comparing addresses shows that the caller gets its own answer back and not a copy.
    EXPECT_EQ(&ensurePaymentSucceeded(good), &good);

    const FakeDepositAnswer refused{false, "invalid_amount", "invalid amount_rub"};
    try {
        ensurePaymentSucceeded(refused);
        FAIL() << "no exception";
    } catch (const PaymentApiException& e) {
        // The code picks the sentence; the backend's raw message, which names amount_rub, is not
        // shown.
        EXPECT_EQ(e.message(), QStringLiteral("Enter a valid payment amount."));
        EXPECT_EQ(e.errorCode(), QStringLiteral("invalid_amount"));
        EXPECT_STREQ(e.what(), "Enter a valid payment amount.");
        // current_exception has a value only while an exception is being handled, so this check
        // must stay inside the catch block.
        EXPECT_EQ(paymentErrorText(std::current_exception()),
                  QStringLiteral("Enter a valid payment amount."));
    }
}

TEST(PaymentErrors, FailuresOfPaymentCalls) {
    EXPECT_EQ(paymentErrorText(ApiFailure::grpcStatus(9, "insufficient funds")),
              QStringLiteral("Not enough balance on the account."));
    EXPECT_EQ(paymentErrorText(ApiFailure::grpcStatus(14, "unavailable")),
              QStringLiteral("Could not process the payment. Try again."));
    EXPECT_EQ(
        paymentErrorText(std::make_exception_ptr(std::out_of_range("vector::_M_range_check"))),
        QStringLiteral("Could not process the payment. Try again."));
}

// A known id decides before the given name: sub-trial-week named Ignored shows Trial. Spaces
// around the id are dropped, so " sub-5g-quarter " becomes 3 months. An unknown id shows the name,
// and with a blank name the language's general plan title.
TEST(PaymentErrors, PlanNames) {
    struct Case {
        const char* locale;
        const char* id;
        const char* name;
        const char* expected;
    } cases[] = {
        {"ru", " sub-5g-quarter ", "", "3 месяца"},
        {"en", "sub-trial-week", "Ignored", "Trial"},
        {"zh_Hans_CN", "sub-year", "", "12 个月"},
        {"ar", "sub-5g-infinity", "", "1000 شهر"},
        {"ru-RU", "sub-2-years", "", "24 месяца"},
        {"en", "family", "Family", "Family"},
        {"en", "family", "   ", "Subscription plan"},
        {"ru", "", "", "Тариф"},
        {"zh", "x", "", "套餐"},
        {"ar", "x", "", "باقة اشتراك"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planDisplayName(catalogue(c.locale), c.id, c.name), QString::fromUtf8(c.expected))
            << c.locale << " " << c.id;
    }
}
