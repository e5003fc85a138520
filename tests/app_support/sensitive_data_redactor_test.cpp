#include "app/support/sensitive_data_redactor.h"

#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;
using R = SensitiveDataRedactor;

TEST(SensitiveDataRedactor, TextTable) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"Authorization: Bearer abc.DEF-123_xyz", "<redacted-secret> <redacted-token>"},
        {"link vless://uuid@host:443?type=tcp#name end", "link <redacted-vpn-config> end"},
        {"jwt eyJhbGciOi.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4", "jwt <redacted-token>"},
        {"refresh_token=\"r-1\", next", "<redacted-secret>\", next"},
        {"mail Ann.Lee@Example.COM now", "mail <redacted-email> now"},
        {"C:\\Apps\\10.0.0.12\\app.exe", "C:\\Apps\\<redacted-ip>\\app.exe"},
        {"v6 fe80::1 and 2001:db8:0:0:0:0:0:1", "v6 <redacted-ip> and <redacted-ip>"},
        {"see https://x.example/path?a=1 now", "see <redacted-url-with-query> now"},
        {"open tg://resolve?domain=bot", "open <redacted-telegram-id>"},
        {"at https://t.me/zavro_bot and HTTP://Telegram.me/x",
         "at <redacted-telegram-id> and "
         "<redacted-telegram-id>"},
        {"telegram_user_id: 12345", "<redacted-telegram-id>"},
        {"invoice_payload=abc123;", "<redacted-payment-payload>;"},
        {"seed phrase: alpha bravo charlie delta", "<redacted-seed-phrase>"},
        {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQ\n-----END EC PRIVATE KEY----- tail",
         "<redacted-private-key> tail"},
        // Twelve words are a phrase; eleven are a sentence.
        {"abandon ability able about above absent absorb abstract absurd abuse access accident",
         "<redacted-seed-phrase>"},
        {"abandon ability able about above absent absorb abstract absurd abuse access",
         "abandon ability able about above absent absorb abstract absurd abuse access"},
        // A version has two dots, a time has no double colon.
        {"version 1.0.0 at 14:35:53", "version 1.0.0 at 14:35:53"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(R::redactText(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
    }
}

TEST(SensitiveDataRedactor, MarkersMatchNoPattern) {
    for (const char* marker :
         {"<redacted>", "<redacted-private-key>", "<redacted-vpn-config>",
          "Bearer <redacted-token>", "<redacted-token>", "<redacted-secret>", "<redacted-email>",
          "<redacted-ip>", "<redacted-url-with-query>", "<redacted-telegram-id>",
          "<redacted-payment-payload>", "<redacted-seed-phrase>"}) {
        EXPECT_FALSE(R::containsSensitiveData(QString::fromLatin1(marker))) << marker;
    }
}

TEST(SensitiveDataRedactor, ValuesUnderSensitiveKeysGoWholeAndOthersAreWalked) {
    const Json report = {
        {"refreshToken", {{"value", "r"}, {"n", 1}}},
        {"accessTokenCount", 3},
        {"excluded_apps", {"C:\\Tools\\192.168.1.20\\x.exe", "C:\\Games\\game.exe"}},
        {"counts", {{"bypassDomainsCount", 2}, {"flag", true}, {"none", nullptr}}},
        {"userEmail", "a@b.cd"},
        {"note", "write to a@b.cd"},
    };
    const Json expected = {
        {"refreshToken", "<redacted>"},
        {"accessTokenCount", "<redacted>"},
        {"excluded_apps", {"C:\\Tools\\<redacted-ip>\\x.exe", "C:\\Games\\game.exe"}},
        {"counts", {{"bypassDomainsCount", 2}, {"flag", true}, {"none", nullptr}}},
        {"userEmail", "<redacted>"},
        {"note", "write to <redacted-email>"},
    };
    const Json redacted = R::redactReport(report);
    EXPECT_EQ(redacted, expected);
    EXPECT_EQ(redacted.dump(), expected.dump());     // key order kept
    EXPECT_EQ(R::redactReport(redacted), redacted);  // a second pass changes nothing
    EXPECT_EQ(R::redactReport(Json::array({1})), (Json{{"schema", "zavro-debug-report/v1"}}));
}

TEST(SensitiveDataRedactor, SensitiveKeyWords) {
    for (const char* key : {"X-Session-Id", "API_KEY", "privateKey", "rawConfig", "contacts",
                            "telegram_chat_id", "seedWords", "phoneNumber"}) {
        EXPECT_TRUE(R::isSensitiveKey(QString::fromLatin1(key))) << key;
    }
    for (const char* key : {"", "identityPresent", "subscriptionIdPresent", "networkError",
                            "bypassCountries", "metadataKeys", "telegram"}) {
        EXPECT_FALSE(R::isSensitiveKey(QString::fromLatin1(key))) << key;
    }
}

}  // namespace
}  // namespace zavro
