/*
 * Pins which sentence a user sees for a failed call. Failures reach the sign-in texts on three
 * paths: an ApiFailure together with a fallback and a key lookup, an exception pointer, or the
 * code and message of a response. Behind them stand key tables that answer per language with an
 * optional text, where no value leaves the caller to use its fallback. Each test but one is a
 * table of rows run in a loop, so a new case is usually one more row.
 */
#include "app/api/error_texts.h"
#include "app/api/app_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zavro;

namespace {

// Matches no sentence expected in these rows, so a result equal to it proves that the caller's
// fallback was used and not a table text.
const QString kFallback = QStringLiteral("FALLBACK");

const AppLocalizations& catalogue(const char* language) {
    return lookupAppLocalizations(AppLocale::language(QString::fromLatin1(language)));
}

// The returned function refers to the catalogue instead of copying it, so the catalogue has to
// outlive each use of the function.
ErrorKeyText signInKeys(const AppLocalizations& localizations) {
    return [&localizations](const QString& key) { return signInErrorKeyText(localizations, key); };
}

}  // namespace

// Status 16 gives its own text whatever the message says, while 14 and 2 hide theirs. A status 9
// message is read as a key after case and spaces are evened out: "Challenge Expired" finds the
// expired-code text. In a plain message the prefix "Exception: " is cut and the rest shown, but
// "SocketException: " leads to the fallback, and client_version_blocked is found even inside a
// longer sentence.
TEST(ErrorTexts, SignInTextsOfFailures) {
    struct Case {
        ApiFailure error;
        QString expected;
    } cases[] = {
        {ApiFailure::grpcStatus(16, "whatever"), "Sign in again."},
        {ApiFailure::grpcStatus(14, "connection refused"), kFallback},
        {ApiFailure::grpcStatus(2, "internal panic at line 3"), kFallback},
        {ApiFailure::message("Exception: Not enough funds in the account."),
         "Not enough funds in the account."},
        {ApiFailure::message("SocketException: Connection refused"), kFallback},
        {ApiFailure::message("   "), kFallback},
        {ApiFailure::message("server said client_version_blocked"),
         "This Zavro VPN build has been disabled. Install the current version."},
        {ApiFailure::grpcStatus(9, "Challenge Expired"),
         "Telegram sign-in code has expired. Request a new code."},
        {ApiFailure::grpcStatus(3, "bad"), "Check the entered data."},
        // A key without a sign-in text falls back.
        {ApiFailure::grpcStatus(9, "insufficient funds"), kFallback},
        {ApiFailure::foreign("std::bad_alloc"), kFallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            userFacingErrorText(c.error, kFallback, signInKeys(catalogue("en")), catalogue("en")),
            c.expected)
            << c.error.text.toStdString();
    }
}

// The exception type decides: what() of a standard exception is replaced by the general sentence,
// while the text of an AppError is shown as it is.
TEST(ErrorTexts, RuntimeExceptionsNeverReachTheUser) {
    const QString text = signInErrorText(std::make_exception_ptr(std::runtime_error(
        "basic_string::_M_create at /usr/include/c++/12/bits/basic_string.tcc:1")));
    // No catalogue is passed here, so the English wording depends on the language resolved in the
    // test process.
    EXPECT_EQ(text, QStringLiteral("Could not complete sign-in. Try again."));
    EXPECT_EQ(signInErrorText(std::make_exception_ptr(AppError("Not enough funds."))),
              QStringLiteral("Not enough funds."));
}

// Letter case counts in a code but not in a message: Invalid_Email as a code falls back, "Invalid
// Email" as a message finds the address text. Spaces around a code are ignored.
TEST(ErrorTexts, ResponseTextsUseCodesUnchangedThenTheMessageTable) {
    struct Case {
        const char* code;
        const char* message;
        QString expected;
    } cases[] = {
        {"invalid_email", "", "Enter a valid email address."},
        {"Invalid_Email", "", "Could not complete sign-in. Try again."},
        {"", "Invalid Email", "Enter a valid email address."},
        {"", "", "Could not complete sign-in. Try again."},
        {"", "something else", "Could not complete sign-in. Try again."},
        {"insufficient_funds", "", "Could not complete sign-in. Try again."},
        {" client_update_required ", "",
         "This version is no longer supported. Update Zavro VPN to continue."},
        {"telegram_challenge_invalid", "", "Confirmation code is incorrect."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signInResponseErrorText(c.code, c.message), c.expected) << c.code << c.message;
    }
}

TEST(ErrorTexts, TablesAnswerInFourLanguages) {
    struct Case {
        // One pointer type lets a single loop drive three tables; a table with another signature
        // would not compile as a row.
        std::optional<QString> (*table)(const AppLocalizations&, const QString&);
        const char* key;
        const char* zh;
        const char* ru;
        const char* en;
        const char* ar;
    } cases[] = {
        {commonErrorKeyText, "client_update_required",
         "当前版本已不再受支持。请更新 Zavro VPN 后继续。",
         "Эта версия больше не поддерживается. Обновите Zavro VPN, чтобы продолжить.",
         "This version is no longer supported. Update Zavro VPN to continue.",
         "هذا الإصدار لم يعد مدعوما. حدّث Zavro VPN للمتابعة."},
        {commonErrorKeyText, "service_uninitialized", "支付服务暂时不可用。",
         "Платёжный сервис временно недоступен.", "Payment service is temporarily unavailable.",
         "خدمة الدفع غير متاحة مؤقتا."},
        {challengeErrorKeyText, "unauthorized", "请重新登录。", "Войдите снова.", "Sign in again.",
         "سجّل الدخول مرة أخرى."},
        {challengeErrorKeyText, "email_code_invalid", "确认码不正确。",
         "Неверный код подтверждения.", "Confirmation code is incorrect.", "رمز التأكيد غير صحيح."},
        {signInErrorKeyText, "request_required", "请检查输入的数据。",
         "Проверьте введённые данные.", "Check the entered data.", "تحقق من البيانات المدخلة."},
        {signInErrorKeyText, "fresh_session_required", "更改账户安全设置前，请再次确认登录。",
         "Подтвердите вход ещё раз, прежде чем менять настройки безопасности аккаунта.",
         "Confirm your sign-in again before changing account security.",
         "أكّد تسجيل الدخول مرة أخرى قبل تغيير إعدادات أمان الحساب."},
    };
    for (const Case& c : cases) {
        // The result is an optional, and an empty one compares unequal to a string, so a missing
        // key shows up as a failed expectation and not as a crash.
        EXPECT_EQ(c.table(catalogue("zh"), c.key), QString::fromUtf8(c.zh)) << c.key;
        EXPECT_EQ(c.table(catalogue("ru"), c.key), QString::fromUtf8(c.ru)) << c.key;
        EXPECT_EQ(c.table(catalogue("en"), c.key), QString::fromUtf8(c.en)) << c.key;
        EXPECT_EQ(c.table(catalogue("ar"), c.key), QString::fromUtf8(c.ar)) << c.key;
    }
    // Keys outside a table give none; the challenge table is not part of the common one.
    EXPECT_EQ(commonErrorKeyText(catalogue("en"), "telegram_challenge_used"), std::nullopt);
    EXPECT_EQ(challengeErrorKeyText(catalogue("en"), "invalid_email"), std::nullopt);
    EXPECT_EQ(signInErrorKeyText(catalogue("en"), "insufficient_funds"), std::nullopt);
    EXPECT_EQ(signInFallbackText(catalogue("ru")),
              QStringLiteral("Не удалось выполнить вход. Попробуйте ещё раз."));
    EXPECT_EQ(signInFallbackText(catalogue("zh")), QStringLiteral("无法完成登录。请重试。"));
    EXPECT_EQ(signInFallbackText(catalogue("ar")),
              QStringLiteral("تعذر إكمال تسجيل الدخول. حاول مرة أخرى."));
}
