/*
 * Checks the texts users see when a payment fails, and the names shown for subscription plans. A
 * refusal can arrive as a code and message in an answer, as a gRPC failure or as an exception, and
 * these routes end in the payment key table or its general "Could not process the payment"
 * sentence. ensurePaymentSucceeded links the first route to the last by turning a refused answer
 * into an exception that already holds its user text. Plan names follow a separate path, from plan
 * id to supplied name to a generic label.
 */
#include "app/api/payment_errors.h"

#include <gtest/gtest.h>

#include <string>

using namespace zavro;

namespace {

// Accepts full locale tags with script or region, such as "zh_Hans_CN" and "ru-RU", with either
// separator. The plan name cases depend on this.
const AppLocalizations& catalogue(const char* tag) {
    return lookupAppLocalizations(AppLocale::fromTag(QString::fromLatin1(tag)));
}

}  // namespace

// The code takes precedence over the message. With an empty code, "promo code is invalid" is
// turned into a key and finds its text. With "unknown_code", the message "insufficient funds"
// would match a key, yet the result is the general sentence, because a code that is present stops
// the message from being used. Case counts in codes: "Insufficient_Funds" is not recognised.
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

// Some keys own a text that equals the general sentence, such as "payment_payload_invalid". The
// direct call shows that the table itself answers for them, which describePaymentError alone could
// not reveal.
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
        // An empty optional is unequal to the expected string, so a key missing from one language
        // fails here and the loop goes on to the next check.
        EXPECT_EQ(paymentErrorKeyText(catalogue("zh"), c.key), QString::fromUtf8(c.zh)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("ru"), c.key), QString::fromUtf8(c.ru)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("en"), c.key), QString::fromUtf8(c.en)) << c.key;
        EXPECT_EQ(paymentErrorKeyText(catalogue("ar"), c.key), QString::fromUtf8(c.ar)) << c.key;
    }
    // A sign-in key has no payment text, so the table reports nothing and leaves the choice of a
    // fallback to its caller.
    EXPECT_EQ(paymentErrorKeyText(catalogue("en"), "invalid_email"), std::nullopt);
}

namespace {

// The shape of a generated deposit answer.
struct FakeDepositAnswer {
    // The order of these three fields matters: the tests fill them by position, as in {false,
    // code, text}. The default is a refusal.
    bool ok = false;
    std::string code;
    std::string text;
    // ensurePaymentSucceeded accepts this local type, so it must be a template that relies on the
    // accessor names. Renaming one of them here or there breaks the build.
    bool success() const { return ok; }
    const std::string& error_code() const { return code; }
    const std::string& message() const { return text; }
};

}  // namespace

TEST(PaymentErrors, UnsuccessfulDepositBecomesPaymentApiExceptionShownAsIs) {
    const FakeDepositAnswer good{true, "", ""};
    // Comparing addresses shows that a successful answer comes back as the same object, not a
    // copy. The result must therefore not outlive the argument.
    EXPECT_EQ(&ensurePaymentSucceeded(good), &good);

    const FakeDepositAnswer refused{false, "invalid_amount", "invalid amount_rub"};
    try {
        ensurePaymentSucceeded(refused);
        // Reached when nothing was thrown. Without it the checks in the handler would be skipped
        // and the test would pass.
        FAIL() << "no exception";
    } catch (const PaymentApiException& e) {
        // The code "invalid_amount" chooses the text. The server's own "invalid amount_rub" does
        // not appear in it, and the raw code stays available through errorCode().
        EXPECT_EQ(e.message(), QStringLiteral("Enter a valid payment amount."));
        EXPECT_EQ(e.errorCode(), QStringLiteral("invalid_amount"));
        EXPECT_STREQ(e.what(), "Enter a valid payment amount.");
        // Must run inside the handler, since std::current_exception() is null outside it. The text
        // is already fit for users and is shown as it is, not looked up again as a key.
        EXPECT_EQ(paymentErrorText(std::current_exception()),
                  QStringLiteral("Enter a valid payment amount."));
    }
}

TEST(PaymentErrors, FailuresOfPaymentCalls) {
    // Status 9 lets the message be read as a key: "insufficient funds" becomes the balance text.
    // Status 14 below gives the general sentence, not the "service_unavailable" one.
    EXPECT_EQ(paymentErrorText(ApiFailure::grpcStatus(9, "insufficient funds")),
              QStringLiteral("Not enough balance on the account."));
    EXPECT_EQ(paymentErrorText(ApiFailure::grpcStatus(14, "unavailable")),
              QStringLiteral("Could not process the payment. Try again."));
    EXPECT_EQ(
        paymentErrorText(std::make_exception_ptr(std::out_of_range("vector::_M_range_check"))),
        QStringLiteral("Could not process the payment. Try again."));
}

// The id decides first. " sub-5g-quarter " gives 3 months despite its spaces, "sub-2-years" gives
// 24, "sub-5g-infinity" gives 1000, and "sub-trial-week" is a trial even though a name is
// supplied. An id without a known period, such as "family", uses the supplied name, and a blank
// name leads to the generic label in the catalogue's language.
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

TEST(PaymentErrors, EveryPaymentKeyInEnglishAndPresentInAllLanguages) {
    const std::pair<const char*, const char*> rows[] = {
        {"insufficient_funds", "Not enough balance on the account."},
        {"invalid_amount", "Enter a valid payment amount."},
        {"promo_code_required", "Enter a promo code."},
        {"promo_code_invalid", "This promo code does not work."},
        {"promo_code_expired", "This promo code has expired."},
        {"promo_code_exhausted", "This promo code has already run out."},
        {"promo_code_subscription_mismatch", "This code is not available for this plan."},
        {"request_required", "Check the entered data."},
        {"validation_failed", "Check the entered data."},
        {"payment_method_unavailable", "No payment methods are available right now."},
        {"apple_iap_unavailable", "No payment methods are available right now."},
        {"provider_disabled", "This payment method is temporarily unavailable."},
        {"provider_unavailable", "Payment service is temporarily unavailable."},
        {"provider_config_unavailable", "Payment service is temporarily unavailable."},
        {"service_unavailable", "Payment service is temporarily unavailable."},
        {"service_uninitialized", "Payment service is temporarily unavailable."},
        {"provider_init_failed", "Could not open payment. Try again."},
        {"unsupported_network", "Choose another payment network."},
        {"deposit_not_found", "Payment was not found."},
        {"card_bind_failed", "Could not bind the card."},
        {"card_remove_failed", "Could not remove the card."},
        {"card_status_failed", "Could not check card binding."},
        {"subscription_not_found", "Subscription plan was not found."},
        {"subscription_required", "Choose a subscription plan."},
        {"free_subscription_only_new_users", "The free plan is available only to new users."},
        {"payment_publisher_unavailable", "Could not process the payment. Try again."},
        {"payment_provider_required", "Could not process the payment. Try again."},
        {"payment_payload_invalid", "Could not process the payment. Try again."},
        {"apple_iap_invalid", "Could not process the payment. Try again."},
        {"apple_iap_already_used", "Could not process the payment. Try again."},
    };
    for (const auto& [key, english] : rows) {
        EXPECT_EQ(paymentErrorKeyText(catalogue("en"), key), QString::fromUtf8(english)) << key;
        // The three translations must exist and differ from the English row, so a copied English
        // sentence is treated as untranslated. The ASSERT guards the dereference and ends the test
        // at the first gap.
        for (const char* language : {"zh", "ru", "ar"}) {
            const auto text = paymentErrorKeyText(catalogue(language), key);
            ASSERT_TRUE(text) << key;
            EXPECT_NE(*text, QString::fromUtf8(english)) << key << " " << language;
        }
    }
    // The table compares keys exactly. Normalising case is left to the code that derives a key
    // from a message.
    EXPECT_EQ(paymentErrorKeyText(catalogue("en"), "Insufficient_Funds"), std::nullopt);
}
