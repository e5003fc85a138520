#include "app/api/error_texts.h"

#include "app/api/localized_text.h"

#include <QHash>

namespace zavro {
namespace {

const LocalizedText kUserNotFound = {"未找到用户。", "Пользователь не найден.",
                                     "User was not found.", "لم يتم العثور على المستخدم."};
const LocalizedText kSignInAgain = {"请重新登录。", "Войдите снова.", "Sign in again.",
                                    "سجّل الدخول مرة أخرى."};
const LocalizedText kDeviceRevoked = {
    "此设备已从账户中移除。请重新登录。", "Это устройство удалено из аккаунта. Войдите снова.",
    "This device was removed from the account. Sign in again.",
    "تمت إزالة هذا الجهاز من الحساب. سجّل الدخول مرة أخرى."};
const LocalizedText kUpdateRequired = {
    "当前版本已不再受支持。请更新 Zavro VPN 后继续。",
    "Эта версия больше не поддерживается. Обновите Zavro VPN, чтобы продолжить.",
    "This version is no longer supported. Update Zavro VPN to continue.",
    "هذا الإصدار لم يعد مدعوما. حدّث Zavro VPN للمتابعة."};
const LocalizedText kVersionBlocked = {
    "此 Zavro VPN 版本已被停用。请安装最新版本。",
    "Эта сборка Zavro VPN отключена. Установите актуальную версию.",
    "This Zavro VPN build has been disabled. Install the current version.",
    "تم تعطيل هذا الإصدار من Zavro VPN. ثبّت الإصدار الحالي."};
const LocalizedText kPaymentServiceUnavailable = {
    "支付服务暂时不可用。", "Платёжный сервис временно недоступен.",
    "Payment service is temporarily unavailable.", "خدمة الدفع غير متاحة مؤقتا."};

const LocalizedText kInvalidEmail = {"请输入有效的电子邮件地址。",
                                     "Введите корректный адрес электронной почты.",
                                     "Enter a valid email address.",
                                     "أدخل عنوان بريد إلكتروني صالحا."};
const LocalizedText kRateLimited = {
    "尝试次数过多。请几分钟后再试。", "Слишком много попыток. Попробуйте через пару минут.",
    "Too many attempts. Try again in a couple of minutes.",
    "محاولات كثيرة جدا. حاول مرة أخرى بعد بضع دقائق."};
const LocalizedText kEmailSendFailed = {"无法发送电子邮件验证码。",
                                        "Не удалось отправить код на почту.",
                                        "Could not send the email code.",
                                        "تعذر إرسال الرمز إلى البريد الإلكتروني."};
const LocalizedText kInvalidCredentials = {
    "登录名、密码或验证码不正确。", "Неверный логин, пароль или код.",
    "Login, password, or code is incorrect.", "اسم المستخدم أو كلمة المرور أو الرمز غير صحيح."};
const LocalizedText kInvalidSsoToken = {
    "无法验证 Apple 或 Google 登录。请重试。",
    "Не удалось проверить вход через Apple или Google. Попробуйте ещё раз.",
    "Could not verify Apple or Google sign-in. Try again.",
    "تعذر التحقق من تسجيل الدخول عبر Apple أو Google. حاول مرة أخرى."};
const LocalizedText kCheckEnteredData = {"请检查输入的数据。", "Проверьте введённые данные.",
                                         "Check the entered data.",
                                         "تحقق من البيانات المدخلة."};
const LocalizedText kDeviceLimitExceeded = {
    "请选择要移除的旧设备以继续登录。",
    "Выберите старое устройство для удаления и продолжите вход.",
    "Choose an old device to remove and continue sign-in.",
    "اختر جهازا قديما لإزالته ومتابعة تسجيل الدخول."};
const LocalizedText kDevicesUpdateFailed = {
    "无法更新设备。请重试。", "Не удалось обновить устройства. Попробуйте ещё раз.",
    "Could not update devices. Try again.", "تعذر تحديث الأجهزة. حاول مرة أخرى."};

const LocalizedText kChallengeNotFound = {
    "未找到 Telegram 登录码。请申请新的登录码。",
    "Код входа через Telegram не найден. Запросите новый код.",
    "Telegram sign-in code was not found. Request a new code.",
    "لم يتم العثور على رمز تسجيل الدخول عبر Telegram. اطلب رمزا جديدا."};
const LocalizedText kChallengeExpired = {
    "Telegram 登录码已过期。请申请新的登录码。",
    "Срок действия кода входа через Telegram истёк. Запросите новый код.",
    "Telegram sign-in code has expired. Request a new code.",
    "انتهت صلاحية رمز تسجيل الدخول عبر Telegram. اطلب رمزا جديدا."};
const LocalizedText kChallengeUsed = {"此 Telegram 登录码已被使用。",
                                      "Этот код входа через Telegram уже использован.",
                                      "This Telegram sign-in code has already been used.",
                                      "تم استخدام رمز تسجيل الدخول هذا عبر Telegram بالفعل."};
const LocalizedText kChallengePending = {"请在 Telegram 中确认登录，然后返回应用。",
                                         "Подтвердите вход в Telegram и вернитесь в приложение.",
                                         "Confirm sign-in in Telegram, then return to the app.",
                                         "أكّد تسجيل الدخول في Telegram، ثم عد إلى التطبيق."};
const LocalizedText kChallengeIncomplete = {"Telegram 登录确认尚未完成。",
                                            "Подтверждение входа через Telegram не завершено.",
                                            "Telegram sign-in confirmation is incomplete.",
                                            "تأكيد تسجيل الدخول عبر Telegram غير مكتمل."};
const LocalizedText kTelegramLinkedElsewhere = {
    "此 Telegram 账户已绑定到其他个人资料。", "Этот аккаунт Telegram уже привязан к другому профилю.",
    "This Telegram account is already linked to another profile.",
    "حساب Telegram هذا مرتبط بالفعل بملف شخصي آخر."};
const LocalizedText kConfirmationCodeIncorrect = {"确认码不正确。", "Неверный код подтверждения.",
                                                  "Confirmation code is incorrect.",
                                                  "رمز التأكيد غير صحيح."};
const LocalizedText kFreshSessionRequired = {
    "更改账户安全设置前，请再次确认登录。",
    "Подтвердите вход ещё раз, прежде чем менять настройки безопасности аккаунта.",
    "Confirm your sign-in again before changing account security.",
    "أكّد تسجيل الدخول مرة أخرى قبل تغيير إعدادات أمان الحساب."};

const LocalizedText kSignInFallback = {"无法完成登录。请重试。",
                                       "Не удалось выполнить вход. Попробуйте ещё раз.",
                                       "Could not complete sign-in. Try again.",
                                       "تعذر إكمال تسجيل الدخول. حاول مرة أخرى."};

using KeyTable = QHash<QString, const LocalizedText*>;

const KeyTable& commonTable() {
    static const KeyTable table = {
        {"user_not_found", &kUserNotFound},
        {"unauthorized", &kSignInAgain},
        {"account_device_revoked", &kDeviceRevoked},
        {"client_update_required", &kUpdateRequired},
        {"client_version_blocked", &kVersionBlocked},
        {"client_capability_disabled", &kUpdateRequired},
        {"service_unavailable", &kPaymentServiceUnavailable},
        {"service_uninitialized", &kPaymentServiceUnavailable},
    };
    return table;
}

const KeyTable& challengeTable() {
    static const KeyTable table = {
        {"telegram_challenge_not_found", &kChallengeNotFound},
        {"telegram_challenge_expired", &kChallengeExpired},
        {"telegram_challenge_used", &kChallengeUsed},
        {"telegram_challenge_pending", &kChallengePending},
        {"telegram_challenge_incomplete", &kChallengeIncomplete},
        {"telegram_linked_elsewhere", &kTelegramLinkedElsewhere},
        {"telegram_challenge_invalid", &kConfirmationCodeIncorrect},
        {"email_code_invalid", &kConfirmationCodeIncorrect},
        {"fresh_session_required", &kFreshSessionRequired},
    };
    return table;
}

const KeyTable& signInTable() {
    static const KeyTable table = {
        {"invalid_email", &kInvalidEmail},
        {"rate_limited", &kRateLimited},
        {"email_send_failed", &kEmailSendFailed},
        {"invalid_credentials", &kInvalidCredentials},
        {"invalid_sso_token", &kInvalidSsoToken},
        {"validation_failed", &kCheckEnteredData},
        {"request_required", &kCheckEnteredData},
        {"device_limit_exceeded", &kDeviceLimitExceeded},
        {"device_limit_ticket_invalid", &kDevicesUpdateFailed},
        {"account_device_required", &kDevicesUpdateFailed},
        {"account_device_not_found", &kDevicesUpdateFailed},
        {"account_device_revoked", &kDeviceRevoked},
    };
    return table;
}

std::optional<QString> lookup(const KeyTable& table, const TextLanguage& language,
                              const QString& key) {
    const auto it = table.constFind(key);
    if (it == table.constEnd()) return std::nullopt;
    return (*it)->in(language);
}

// keyText (key), else the common text, else the fallback.
QString keyTextOrFallback(const QString& key, const QString& fallback,
                          const ErrorKeyText& keyText, const TextLanguage& language) {
    if (keyText) {
        if (auto text = keyText(key)) return *text;
    }
    if (auto text = commonErrorKeyText(language, key)) return *text;
    return fallback;
}

}  // namespace

TextLanguage currentTextLanguage() { return QStringLiteral("en"); }

QString userFacingErrorText(const ApiFailure& error, const QString& fallback,
                            const ErrorKeyText& keyText, const TextLanguage& language) {
    if (auto key = apiErrorKey(error)) return keyTextOrFallback(*key, fallback, keyText, language);
    if (error.kind == ApiFailure::Kind::text) {
        const QString m = errorMessageText(error);
        // The raw text is checked too: removing "Exception: " turns "SocketException: ..."
        // into a text the heuristic no longer knows.
        if (!looksLikeTransportError(m) && !looksLikeTransportError(error.text)) {
            return m.isEmpty() ? fallback : m;
        }
    }
    // gRPC status errors without a known key and runtime or library exceptions never show
    // their own text.
    return fallback;
}

QString responseErrorText(const QString& errorCode, const QString& fallback,
                          const ErrorKeyText& keyText, const TextLanguage& language,
                          const QString& message) {
    const QString code = errorCode.trimmed();
    if (!code.isEmpty()) {
        if (keyText) {
            if (auto text = keyText(code)) return *text;
        }
        return fallback;
    }
    if (message.trimmed().isEmpty()) return fallback;
    const auto key = backendMessageErrorKey(message);
    if (!key) return fallback;
    return keyTextOrFallback(*key, fallback, keyText, language);
}

std::optional<QString> commonErrorKeyText(const TextLanguage& language, const QString& key) {
    return lookup(commonTable(), language, key);
}

std::optional<QString> challengeErrorKeyText(const TextLanguage& language, const QString& key) {
    if (auto text = commonErrorKeyText(language, key)) return text;
    return lookup(challengeTable(), language, key);
}

std::optional<QString> signInErrorKeyText(const TextLanguage& language, const QString& key) {
    if (auto text = challengeErrorKeyText(language, key)) return text;
    return lookup(signInTable(), language, key);
}

QString signInFallbackText(const TextLanguage& language) { return kSignInFallback.in(language); }

QString signInErrorText(const ApiFailure& error) {
    const TextLanguage language = currentTextLanguage();
    return userFacingErrorText(
        error, signInFallbackText(language),
        [language](const QString& key) { return signInErrorKeyText(language, key); }, language);
}

QString signInErrorText(std::exception_ptr error) {
    return signInErrorText(ApiFailure::of(error));
}

QString signInResponseErrorText(const QString& errorCode, const QString& message) {
    const TextLanguage language = currentTextLanguage();
    return responseErrorText(
        errorCode, signInFallbackText(language),
        [language](const QString& key) { return signInErrorKeyText(language, key); }, language,
        message);
}

}  // namespace zavro
