/*
 * Turns payment failures and plan ids into text in the user's language. A thrown failure goes
 * through paymentErrorText(), a response that reports an error through describePaymentError();
 * both give the shared helpers the same key lookup, which asks the common table first and the
 * payment table second, and the same general fallback sentence. ensurePaymentSucceeded() turns a
 * refused response into a PaymentApiException. planDisplayName() stands apart: it takes a locale
 * name from its caller and uses a table of its own.
 */
#include "app/account/payment_errors.h"

#include "app/api/localized_text.h"

#include <QHash>

namespace zavro {
namespace {

// The four strings of a LocalizedText are given by position: Chinese, Russian, English, Arabic. A
// new entry must keep this order, or users read another language than theirs. This sentence serves
// as the general fallback and is also listed in the table for codes that get no more precise text.
const LocalizedText kPaymentFallback = {"无法处理支付。请重试。",
                                        "Не удалось обработать платёж. Попробуйте ещё раз.",
                                        "Could not process the payment. Try again.",
                                        "تعذرت معالجة الدفع. حاول مرة أخرى."};

const LocalizedText kInsufficientFunds = {"账户余额不足。", "Недостаточно средств на счёте.",
                                          "Not enough balance on the account.",
                                          "الرصيد في الحساب غير كاف."};
const LocalizedText kInvalidAmount = {"请输入有效的支付金额。", "Введите корректную сумму платежа.",
                                      "Enter a valid payment amount.", "أدخل مبلغا صالحا للدفع."};
const LocalizedText kPromoRequired = {"请输入优惠码。", "Введите промокод.", "Enter a promo code.",
                                      "أدخل رمزا ترويجيا."};
const LocalizedText kPromoInvalid = {"此优惠码不可用。", "Этот промокод не сработал.",
                                     "This promo code does not work.",
                                     "هذا الرمز الترويجي غير صالح."};
const LocalizedText kPromoExpired = {"此优惠码已过期。", "Срок действия промокода истёк.",
                                     "This promo code has expired.",
                                     "انتهت صلاحية هذا الرمز الترويجي."};
const LocalizedText kPromoExhausted = {"此优惠码名额已用完。",
                                       "Лимит этого промокода уже закончился.",
                                       "This promo code has already run out.",
                                       "نفد حد استخدام هذا الرمز الترويجي."};
const LocalizedText kPromoMismatch = {"此代码不适用于当前套餐。",
                                      "Этот промокод не действует для выбранного тарифа.",
                                      "This code is not available for this plan.",
                                      "هذا الرمز غير متاح لهذه الخطة."};
// Shared by request_required and validation_failed, which both ask the user to look over the
// input.
const LocalizedText kCheckData = {"请检查输入的数据。", "Проверьте введённые данные.",
                                  "Check the entered data.", "تحقق من البيانات المدخلة."};
const LocalizedText kNoMethods = {"当前没有可用的支付方式。", "Сейчас нет доступных способов оплаты.",
                                  "No payment methods are available right now.",
                                  "لا توجد طرق دفع متاحة الآن."};
const LocalizedText kProviderDisabled = {"此支付方式暂时不可用。",
                                         "Этот способ оплаты сейчас недоступен.",
                                         "This payment method is temporarily unavailable.",
                                         "طريقة الدفع هذه غير متاحة مؤقتا."};
const LocalizedText kServiceUnavailable = {"支付服务暂时不可用。",
                                           "Платёжный сервис временно недоступен.",
                                           "Payment service is temporarily unavailable.",
                                           "خدمة الدفع غير متاحة مؤقتا."};
const LocalizedText kInitFailed = {"无法创建支付。请重试。",
                                   "Не получилось открыть оплату. Попробуйте ещё раз.",
                                   "Could not open payment. Try again.",
                                   "تعذر إنشاء الدفع. حاول مرة أخرى."};
const LocalizedText kUnsupportedNetwork = {"不支持此加密网络。", "Выберите другую сеть для оплаты.",
                                           "Choose another payment network.",
                                           "شبكة العملات المشفرة هذه غير مدعومة."};
const LocalizedText kDepositNotFound = {"未找到支付。", "Платёж не найден.",
                                        "Payment was not found.", "لم يتم العثور على الدفع."};
const LocalizedText kCardBindFailed = {"无法绑定银行卡。", "Не удалось привязать карту.",
                                       "Could not bind the card.", "تعذر ربط البطاقة."};
const LocalizedText kCardRemoveFailed = {"无法移除银行卡。", "Не удалось удалить карту.",
                                         "Could not remove the card.", "تعذر حذف البطاقة."};
const LocalizedText kCardStatusFailed = {"无法检查银行卡绑定状态。",
                                         "Не удалось проверить привязку карты.",
                                         "Could not check card binding.",
                                         "تعذر التحقق من ربط البطاقة."};
const LocalizedText kSubscriptionNotFound = {"未找到订阅套餐。", "Тариф не найден.",
                                             "Subscription plan was not found.",
                                             "لم يتم العثور على خطة الاشتراك."};
const LocalizedText kSubscriptionRequired = {"请选择订阅套餐。", "Выберите тариф.",
                                             "Choose a subscription plan.", "اختر خطة اشتراك."};
const LocalizedText kFreeOnlyNewUsers = {"免费套餐仅适用于新用户。",
                                         "Бесплатный тариф доступен только новым пользователям.",
                                         "The free plan is available only to new users.",
                                         "الخطة المجانية متاحة للمستخدمين الجدد فقط."};

// Maps backend error codes to texts. The rows hold pointers, so several codes can share one text,
// and the texts are namespace-scope constants, so the pointers stay valid while the program runs.
// The table is built on first use, which C++ guarantees to happen once even with several threads
// calling.
const QHash<QString, const LocalizedText*>& paymentTable() {
    // A code listed with kPaymentFallback counts as known: paymentErrorKeyText() returns a text
    // for it rather than nullopt.
    static const QHash<QString, const LocalizedText*> table = {
        {"insufficient_funds", &kInsufficientFunds},
        {"invalid_amount", &kInvalidAmount},
        {"promo_code_required", &kPromoRequired},
        {"promo_code_invalid", &kPromoInvalid},
        {"promo_code_expired", &kPromoExpired},
        {"promo_code_exhausted", &kPromoExhausted},
        {"promo_code_subscription_mismatch", &kPromoMismatch},
        {"request_required", &kCheckData},
        {"validation_failed", &kCheckData},
        {"payment_method_unavailable", &kNoMethods},
        {"apple_iap_unavailable", &kNoMethods},
        {"provider_disabled", &kProviderDisabled},
        {"provider_unavailable", &kServiceUnavailable},
        {"provider_config_unavailable", &kServiceUnavailable},
        {"service_unavailable", &kServiceUnavailable},
        {"service_uninitialized", &kServiceUnavailable},
        {"provider_init_failed", &kInitFailed},
        {"unsupported_network", &kUnsupportedNetwork},
        {"deposit_not_found", &kDepositNotFound},
        {"card_bind_failed", &kCardBindFailed},
        {"card_remove_failed", &kCardRemoveFailed},
        {"card_status_failed", &kCardStatusFailed},
        {"subscription_not_found", &kSubscriptionNotFound},
        {"subscription_required", &kSubscriptionRequired},
        {"free_subscription_only_new_users", &kFreeOnlyNewUsers},
        {"payment_publisher_unavailable", &kPaymentFallback},
        {"payment_provider_required", &kPaymentFallback},
        {"payment_payload_invalid", &kPaymentFallback},
        {"apple_iap_invalid", &kPaymentFallback},
        {"apple_iap_already_used", &kPaymentFallback},
    };
    return table;
}

const LocalizedText kTrial = {"试用套餐", "Пробный период", "Trial", "الخطة التجريبية"};
const LocalizedText kWeek = {"1 周", "1 неделя", "1 week", "أسبوع واحد"};
const LocalizedText kMonth = {"1 个月", "1 месяц", "1 month", "شهر واحد"};
const LocalizedText kQuarter = {"3 个月", "3 месяца", "3 months", "3 أشهر"};
const LocalizedText kHalfYear = {"6 个月", "6 месяцев", "6 months", "6 أشهر"};
const LocalizedText kYear = {"12 个月", "12 месяцев", "12 months", "12 شهرا"};
const LocalizedText kTwoYears = {"24 个月", "24 месяца", "24 months", "24 شهرا"};
const LocalizedText kInfinity = {"1000 个月", "1000 месяцев", "1000 months", "1000 شهر"};
const LocalizedText kPlanFallback = {"套餐", "Тариф", "Subscription plan", "باقة اشتراك"};

// Plan ids with and without the 5g part share a text, since the name shown states the duration
// alone: sub-quarter and sub-5g-quarter both read as 3 months. The lookup is exact and
// case-sensitive, so a new id needs its own row or the name supplied by the caller is shown.
const QHash<QString, const LocalizedText*>& planTable() {
    static const QHash<QString, const LocalizedText*> table = {
        {"sub-trial-week", &kTrial},       {"sub-week", &kWeek},
        {"sub-5g-week", &kWeek},           {"sub-month", &kMonth},
        {"sub-5g-month", &kMonth},         {"sub-quarter", &kQuarter},
        {"sub-5g-quarter", &kQuarter},     {"sub-half-year", &kHalfYear},
        {"sub-5g-half-year", &kHalfYear},  {"sub-year", &kYear},
        {"sub-5g-year", &kYear},           {"sub-2-years", &kTwoYears},
        {"sub-5g-2-years", &kTwoYears},    {"sub-infinity", &kInfinity},
        {"sub-5g-infinity", &kInfinity},
    };
    return table;
}

// "zh_Hans_CN" -> "zh".
QString languageOf(const QString& localeName) {
    // Both separators are accepted, so ru-RU and ru_RU give ru; a name without a separator comes
    // back whole in lower case, and an empty one stays empty.
    QString tag = localeName;
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    return tag.section(QLatin1Char('-'), 0, 0).toLower();
}

}  // namespace

QString paymentFallbackText(const TextLanguage& language) {
    return kPaymentFallback.in(language);
}

// A key known to the common table gets its text from there, so a row for the same key in the
// payment table has no effect. nullopt means that neither table knows the key, which leaves the
// choice to the caller.
std::optional<QString> paymentErrorKeyText(const TextLanguage& language, const QString& key) {
    if (auto text = commonErrorKeyText(language, key)) return text;
    const auto it = paymentTable().constFind(key);
    if (it == paymentTable().constEnd()) return std::nullopt;
    return (*it)->in(language);
}

QString paymentErrorText(const ApiFailure& error) {
    // The language is read once and used for the fallback, the lookup and the helper alike, so a
    // switch of language in between cannot mix two languages in one message. The lambda keeps its
    // own copy and needs no reference to this frame.
    const TextLanguage language = currentTextLanguage();
    return userFacingErrorText(
        error, paymentFallbackText(language),
        [language](const QString& key) { return paymentErrorKeyText(language, key); }, language);
}

// Accepts whatever a catch (...) block captured; ApiFailure::of() describes it first.
QString paymentErrorText(std::exception_ptr error) {
    return paymentErrorText(ApiFailure::of(error));
}

// For answers that arrived normally but carry an error: the code and message come from the
// response, where paymentErrorText() starts from an exception.
QString describePaymentError(const QString& errorCode, const QString& message) {
    const TextLanguage language = currentTextLanguage();
    return responseErrorText(
        errorCode, paymentFallbackText(language),
        [language](const QString& key) { return paymentErrorKeyText(language, key); }, language,
        message);
}

// Lets callers treat a refused response like a thrown failure. With success true the code and
// message are ignored; otherwise the exception carries the readable text and the raw code, so a
// handler can still branch on the code.
void ensurePaymentSucceeded(bool success, const QString& errorCode, const QString& message) {
    if (success) return;
    throw PaymentApiException(describePaymentError(errorCode, message), errorCode);
}

QString planDisplayName(const QString& localeName, const QString& planId, const QString& planName) {
    // The id decides first, then the name given by the caller, then a general word for a plan. For
    // id " sub-5g-month " and locale ru_RU the trimmed id finds kMonth and languageOf() gives ru,
    // so the result is the Russian text for 1 month, whatever planName says.
    const auto it = planTable().constFind(planId.trimmed());
    if (it != planTable().constEnd()) {
        const QString language = languageOf(localeName);
        // Unknown languages read English here, unlike the catalogue's Arabic fallback.
        static const QStringList known = {QStringLiteral("zh"), QStringLiteral("ru"),
                                          QStringLiteral("ar")};
        return (*it)->in(known.contains(language) ? language : QStringLiteral("en"));
    }
    // Reached for ids without a row: the caller's name is used as it stands apart from outer
    // spaces, and a blank one yields the general word.
    const QString name = planName.trimmed();
    if (!name.isEmpty()) return name;
    return kPlanFallback.in(languageOf(localeName));
}

}  // namespace zavro
