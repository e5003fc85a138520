/*
 * Checks how failures and server answers become text a user may read. Errors go in as an
 * ApiFailure, an exception pointer or a code and message pair, and a key table for one flow turns
 * the recognised key into a sentence in the chosen language. When no key matches, the fallback
 * sentence appears, so raw server or runtime wording stays hidden. Table-driven cases first check
 * the whole path from error to text, then call the key tables directly with the language
 * catalogues. The tests share no mutable state and can run in any order.
 */
#include "app/api/error_texts.h"
#include "app/api/app_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zavro;

namespace {

// Not a real sentence, so a case that yields it shows that userFacingErrorText found nothing to
// say and handed back its second argument.
const QString kFallback = QStringLiteral("FALLBACK");

// Takes a bare language code such as "ru", converted as Latin-1, so it must stay plain ASCII. The
// result is a reference to the looked-up catalogue, not a copy.
const AppLocalizations& catalogue(const char* language) {
    return lookupAppLocalizations(AppLocale::language(QString::fromLatin1(language)));
}

// The lambda keeps a reference to the catalogue, so the catalogue must outlive the returned
// function. It narrows signInErrorKeyText to one argument, the form userFacingErrorText takes.
ErrorKeyText signInKeys(const AppLocalizations& localizations) {
    return [&localizations](const QString& key) { return signInErrorKeyText(localizations, key); };
}

}  // namespace

// Status and wording both matter. Status 16 with "whatever" gives the sign-in text from the code
// alone, while 14 and 2 fall back and hide their wording. A known key wins even inside a sentence,
// as in "server said client_version_blocked", and "Challenge Expired" is matched despite its
// capitals and space. The plain "Exception: " prefix is dropped and the rest shown, but
// "SocketException: " marks a technical error and falls back, as does a blank message.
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
        // The English catalogue is passed twice: once inside the sign-in table and once for the
        // function's own use. A change to the call must keep both in the same language.
        EXPECT_EQ(
            userFacingErrorText(c.error, kFallback, signInKeys(catalogue("en")), catalogue("en")),
            c.expected)
            << c.error.text.toStdString();
    }
}

TEST(ErrorTexts, RuntimeExceptionsNeverReachTheUser) {
    // A library exception carries internal details such as a source path. Its what() text must be
    // replaced as a whole, not trimmed, which the exact comparison below proves.
    const QString text = signInErrorText(std::make_exception_ptr(std::runtime_error(
        "basic_string::_M_create at /usr/include/c++/12/bits/basic_string.tcc:1")));
    EXPECT_EQ(text, QStringLiteral("Could not complete sign-in. Try again."));
    // AppError is the counterpart: its text is meant for users and passes through unchanged,
    // although "Not enough funds." is not a sign-in key.
    EXPECT_EQ(signInErrorText(std::make_exception_ptr(AppError("Not enough funds."))),
              QStringLiteral("Not enough funds."));
}

// The code is matched with its case intact: "invalid_email" has a text, "Invalid_Email" does not.
// The message is matched more loosely, so "Invalid Email" with an empty code reaches the same
// text. The padded " client_update_required " still yields the update text, so surrounding spaces
// do not hide that key. "insufficient_funds" has no sign-in text and ends in the general sentence,
// as do two empty strings.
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
        // The three tables have the same signature, so a plain function pointer lets one loop test
        // them. A change to one signature breaks this list at compile time.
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
        // The table returns an optional, and an empty optional differs from every QString. A
        // missing key therefore fails this comparison with a message instead of being
        // dereferenced. The expected literals hold non-ASCII text and must be read as UTF-8.
        EXPECT_EQ(c.table(catalogue("zh"), c.key), QString::fromUtf8(c.zh)) << c.key;
        EXPECT_EQ(c.table(catalogue("ru"), c.key), QString::fromUtf8(c.ru)) << c.key;
        EXPECT_EQ(c.table(catalogue("en"), c.key), QString::fromUtf8(c.en)) << c.key;
        EXPECT_EQ(c.table(catalogue("ar"), c.key), QString::fromUtf8(c.ar)) << c.key;
    }
    // Keys outside a table give none; the challenge table is not part of the common one.
    EXPECT_EQ(commonErrorKeyText(catalogue("en"), "telegram_challenge_used"), std::nullopt);
    // The tables are layered: "invalid_email" belongs to sign-in and is absent from the challenge
    // table, while the sign-in table also answers challenge keys such as "fresh_session_required".
    EXPECT_EQ(challengeErrorKeyText(catalogue("en"), "invalid_email"), std::nullopt);
    EXPECT_EQ(signInErrorKeyText(catalogue("en"), "insufficient_funds"), std::nullopt);
    EXPECT_EQ(signInFallbackText(catalogue("ru")),
              QStringLiteral("Не удалось выполнить вход. Попробуйте ещё раз."));
    EXPECT_EQ(signInFallbackText(catalogue("zh")), QStringLiteral("无法完成登录。请重试。"));
    EXPECT_EQ(signInFallbackText(catalogue("ar")),
              QStringLiteral("تعذر إكمال تسجيل الدخول. حاول مرة أخرى."));
}

// Pins the English wording key by key. Several keys share a sentence on purpose of the mapping,
// for instance "client_update_required" and "client_capability_disabled", so a change to one
// sentence can touch several rows.
TEST(ErrorTexts, EveryKeyOfEachFlowInEnglishAndPresentInAllLanguages) {
    using Table = std::optional<QString> (*)(const AppLocalizations&, const QString&);
    struct Row {
        Table table;
        const char* key;
        const char* english;
    } rows[] = {
        {commonErrorKeyText, "user_not_found", "User was not found."},
        {commonErrorKeyText, "unauthorized", "Sign in again."},
        {commonErrorKeyText, "account_device_revoked",
         "This device was removed from the account. Sign in again."},
        {commonErrorKeyText, "client_update_required",
         "This version is no longer supported. Update Zavro VPN to continue."},
        {commonErrorKeyText, "client_version_blocked",
         "This Zavro VPN build has been disabled. Install the current version."},
        {commonErrorKeyText, "client_capability_disabled",
         "This version is no longer supported. Update Zavro VPN to continue."},
        {commonErrorKeyText, "service_unavailable", "Payment service is temporarily unavailable."},
        {commonErrorKeyText, "service_uninitialized",
         "Payment service is temporarily unavailable."},
        {challengeErrorKeyText, "telegram_challenge_not_found",
         "Telegram sign-in code was not found. Request a new code."},
        {challengeErrorKeyText, "telegram_challenge_expired",
         "Telegram sign-in code has expired. Request a new code."},
        {challengeErrorKeyText, "telegram_challenge_used",
         "This Telegram sign-in code has already been used."},
        {challengeErrorKeyText, "telegram_challenge_pending",
         "Confirm sign-in in Telegram, then return to the app."},
        {challengeErrorKeyText, "telegram_challenge_incomplete",
         "Telegram sign-in confirmation is incomplete."},
        {challengeErrorKeyText, "telegram_linked_elsewhere",
         "This Telegram account is already linked to another profile."},
        {challengeErrorKeyText, "telegram_challenge_invalid", "Confirmation code is incorrect."},
        {challengeErrorKeyText, "email_code_invalid", "Confirmation code is incorrect."},
        {challengeErrorKeyText, "fresh_session_required",
         "Confirm your sign-in again before changing account security."},
        {signInErrorKeyText, "invalid_email", "Enter a valid email address."},
        {signInErrorKeyText, "rate_limited",
         "Too many attempts. Try again in a couple of minutes."},
        {signInErrorKeyText, "email_send_failed", "Could not send the email code."},
        {signInErrorKeyText, "invalid_credentials", "Login, password, or code is incorrect."},
        {signInErrorKeyText, "invalid_sso_token",
         "Could not verify Apple or Google sign-in. Try again."},
        {signInErrorKeyText, "validation_failed", "Check the entered data."},
        {signInErrorKeyText, "request_required", "Check the entered data."},
        {signInErrorKeyText, "device_limit_exceeded",
         "Choose an old device to remove and continue sign-in."},
        {signInErrorKeyText, "device_limit_ticket_invalid", "Could not update devices. Try again."},
        {signInErrorKeyText, "account_device_required", "Could not update devices. Try again."},
        {signInErrorKeyText, "account_device_not_found", "Could not update devices. Try again."},
        {signInErrorKeyText, "telegram_challenge_used",
         "This Telegram sign-in code has already been used."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.table(catalogue("en"), row.key), QString::fromUtf8(row.english)) << row.key;
        for (const char* language : {"zh", "ru", "ar"}) {
            const auto text = row.table(catalogue(language), row.key);
            // Must come before the dereferences below. A failed ASSERT leaves the whole test, so
            // later rows are not checked in that run.
            ASSERT_TRUE(text) << row.key;
            EXPECT_FALSE(text->isEmpty()) << row.key;
            // A translation equal to the English text counts as missing. This catches a key that
            // was added to the English catalogue and merely copied into another language.
            EXPECT_NE(*text, QString::fromUtf8(row.english)) << row.key << " " << language;
        }
    }
}
