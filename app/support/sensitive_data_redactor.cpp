/*
 * Redacts JSON trees and plain text by two means: a check on key names that drops a value whole,
 * and an ordered list of regular expressions that rewrites the remaining strings. redactReport()
 * sends the tree through the recursive redactValue(), which asks isSensitiveKey() first and hands
 * strings to redactText(). containsSensitiveData() searches with the same compiled list, so
 * rewriting and scanning share one definition of a match.
 */
#include "app/support/sensitive_data_redactor.h"

#include <QRegularExpression>

#include <array>
#include <vector>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;

// Matched as substrings of a lower-cased key, so entries must be lower-case: "accessToken" becomes
// "accesstoken" and hits "token". Underscores are not normalised, hence pairs such as "api_key"
// and "apikey". The array size must match the list, because a larger one would leave null entries
// at the end.
constexpr std::array<const char*, 25> kSensitiveKeyWords = {
    "token",
    "secret",
    "session",
    "cookie",
    "api_key",
    "apikey",
    "authorization",
    "password",
    "privatekey",
    "private_key",
    "seed",
    "mnemonic",
    "rawconfig",
    "raw_config",
    "configjson",
    "vpnconfig",
    "paymentpayload",
    "payment_payload",
    "telegramid",
    "telegram_id",
    "telegram_user_id",
    "telegram_chat_id",
    "email",
    "contact",
    "phone",
};

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

Rule rule(const char* source, bool caseInsensitive, const char* replacement) {
    // No multi-line, dot-all or Unicode-property mode: \b, \s and \d stay ASCII.
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (caseInsensitive) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression pattern(QString::fromLatin1(source), options);
    // Compiles the expression while the list is built instead of at its first match.
    pattern.optimize();
    return Rule{std::move(pattern), QString::fromLatin1(replacement)};
}

// Compiled once, at first use, for the life of the process.
const std::vector<Rule>& rules() {
    // Order matters, because a rule sees the output of those before it. In "Authorization: Bearer
    // abc" the Bearer rule first replaces "abc", then the secret rule takes "Authorization:
    // Bearer". With the secret rule first, its value would end at the space after "Bearer" and
    // "abc" would stay in the text.
    static const std::vector<Rule> compiled = {
        rule(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)", true,
             "<redacted-private-key>"),
        rule(R"(\b(?:vmess|vless|trojan|ss)://[^\s]+)", true, "<redacted-vpn-config>"),
        rule(R"(\bBearer\s+[A-Za-z0-9._~+/=-]+)", true, "Bearer <redacted-token>"),
        rule(R"(\b[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)", false,
             "<redacted-token>"),
        rule(
            R"(\b(?:access[_-]?token|refresh[_-]?token|id[_-]?token|auth[_-]?token|token|api[_-]?key|client[_-]?secret|secret|session[_-]?(?:id)?|cookie|authorization)\s*[:=]\s*["']?[^"'\s,;}]+)",
            true, "<redacted-secret>"),
        rule(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", true, "<redacted-email>"),
        rule(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", false, "<redacted-ip>"),
        rule(R"((?:(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}|(?:[0-9a-f]{1,4}:){1,7}:[0-9a-f]{0,4}|::1))",
             true, "<redacted-ip>"),
        rule(R"(https?://[^\s?#]+[^\s]*\?[^\s]+)", true, "<redacted-url-with-query>"),
        rule(R"(\btg://[^\s]+)", true, "<redacted-telegram-id>"),
        rule(R"(https?://(?:t\.me|telegram\.me)/[^\s]+)", true, "<redacted-telegram-id>"),
        rule(
            R"(\b(?:telegram|tg)[_-]?(?:user[_-]?)?(?:id|chat(?:[_-]?id)?|username|handle)\s*[:= ]\s*["']?[@A-Za-z0-9_.-]+)",
            true, "<redacted-telegram-id>"),
        rule(R"(\b(?:(?:payment|invoice|provider)[_ -]?)?payload\s*[:=]\s*["']?[^"'\s,;}]+)", true,
             "<redacted-payment-payload>"),
        rule(R"(\b(?:seed|mnemonic)[_ -]?(?:phrase)?\s*[:=]\s*[A-Za-z\s]{20,})", true,
             "<redacted-seed-phrase>"),
        rule(R"(\b(?:[a-z]{2,}\s+){11,}[a-z]{2,}\b)", true, "<redacted-seed-phrase>"),
    };
    return compiled;
}

}  // namespace

bool SensitiveDataRedactor::isSensitiveKey(const QString& key) {
    const QString lower = key.toLower();
    for (const char* word : kSensitiveKeyWords) {
        if (lower.contains(QLatin1String(word))) return true;
    }
    return false;
}

QString SensitiveDataRedactor::redactText(const QString& text) {
    QString out = text;
    // A backslash followed by a digit in a replacement would insert a captured group; the markers
    // contain none.
    for (const Rule& r : rules()) out.replace(r.pattern, r.replacement);
    return out;
}

Json SensitiveDataRedactor::redactValue(const Json& value, const QString& key) {
    // Tested before the type, so maps and numbers are dropped too: {"session": {"id": 5}} keeps
    // its key but loses the inner map. The empty default key matches no word.
    if (isSensitiveKey(key)) return "<redacted>";
    switch (value.type()) {
        case Json::value_t::string:
            // The trip through QString also turns malformed UTF-8 into replacement characters.
            return redactText(QString::fromStdString(value.get<std::string>())).toStdString();
        case Json::value_t::array: {
            Json out = Json::array();
            for (const Json& element : value) out.push_back(redactValue(element, key));
            return out;
        }
        case Json::value_t::object: {
            Json out = Json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                const QString entryKey = QString::fromStdString(it.key());
                out[it.key()] = redactValue(it.value(), entryKey);
            }
            return out;
        }
        case Json::value_t::binary:
            // Not a form a report holds; its text form is redacted like any other text.
            return redactText(QString::fromStdString(value.dump())).toStdString();
        default:
            return value;
    }
}

Json SensitiveDataRedactor::redactReport(const Json& report) {
    Json redacted = redactValue(report);
    // The root is passed without a key, so a map comes back as a map and only other kinds of value
    // reach this fallback.
    if (!redacted.is_object()) return Json{{"schema", "zavro-debug-report/v1"}};
    return redacted;
}

bool SensitiveDataRedactor::containsSensitiveData(const QString& text) {
    // The markers must not match a rule themselves, or text that was already redacted would count
    // as a hit. "Bearer" followed by its marker does not match, since an angle bracket is outside
    // the token characters.
    for (const Rule& r : rules()) {
        if (r.pattern.match(text).hasMatch()) return true;
    }
    return false;
}

}  // namespace zavro
