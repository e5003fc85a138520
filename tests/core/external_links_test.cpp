/*
 * Checks which links are handed to the system and how Telegram web links turn into tg links. For
 * the opening tests, the fixture puts a recording function in place of the system launcher, so a
 * link passes through the scheme filter and then lands in a list instead of starting a program.
 * The Telegram tests call the conversion functions directly and need no fixture. The last test
 * runs the analytics and haptics calls, which must finish without an event loop.
 */
#include "app/core/external_links.h"
#include "app/core/analytics_service.h"
#include "app/core/console_log.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

using namespace zavro;
using zavro::testing::awaitTask;

namespace {

class ExternalLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUrlLauncherForTesting([this](const QUrl& url) {
            opened.append(url);
            return launcherAnswer;
        });
    }
    // The launcher set above holds a pointer to this fixture, so it must be taken out before the
    // fixture is destroyed.
    void TearDown() override { setUrlLauncherForTesting(nullptr); }

    QList<QUrl> opened;
    // What the fake launcher reports back; set it to false to play a platform that could not open
    // the link.
    bool launcherAnswer = true;
};

std::optional<QString> appUri(const char* link) {
    const auto uri = toTelegramAppUri(QUrl(QString::fromUtf8(link)));
    // The fully encoded form keeps %26 apart from a real &, so the comparisons below notice a
    // parameter that was decoded and not encoded again.
    return uri ? std::optional(uri->toString(QUrl::FullyEncoded)) : std::nullopt;
}

}  // namespace

TEST_F(ExternalLinksTest, OnlyAllowedSchemesReachTheSystem) {
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        {"https://zavro.example/pay?id=1", true},
        {"http://127.0.0.1:8080/", true},
        {"tg://resolve?domain=zavro", true},
        {"mailto:support@zavro.example", true},
        {"HTTPS://zavro.example/", true},
        {"file:///etc/passwd", false},
        {"file://server/share/app.exe", false},
        {"\\\\server\\share\\app.exe", false},
        {"smb://server/share", false},
        {"javascript:alert(1)", false},
        {"ms-settings:network", false},
        {"zavro-custom://do", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // The list is shared by all rows, so a URL left from an earlier row would spoil the count
        // below.
        opened.clear();
        EXPECT_EQ(awaitTask(openUrlTextExternally(QString::fromUtf8(c.link))), c.opened);
        // A false result alone would not show that the launcher was left out, so the number of
        // calls is checked too.
        EXPECT_EQ(opened.size(), c.opened ? 1 : 0);
    }
}

TEST_F(ExternalLinksTest, TextIsTrimmedAndThePlatformAnswerIsReturned) {
    EXPECT_TRUE(awaitTask(openUrlTextExternally(QStringLiteral("  https://t.me/zavro \n"))));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://t.me/zavro")));
    // The same link was accepted above, so a false result now can only come from the launcher's
    // answer.
    launcherAnswer = false;
    EXPECT_FALSE(awaitTask(openUrlExternally(QUrl(QStringLiteral("https://t.me/zavro")))));
}

TEST_F(ExternalLinksTest, RefusedLinkLogsOnlyItsScheme) {
    LogCapture log;
    EXPECT_FALSE(awaitTask(openUrlExternally(QUrl(QStringLiteral("file:///home/u/secret-token")))));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("secret-token")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"file\"")));
}

TEST(TelegramLinks, WebLinksBecomeAppLinks) {
    const std::optional<QString> none;
    struct Case {
        const char* link;
        std::optional<QString> app;
    };
    const auto s = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    // A slug is taken from $abc123 or invoice/abc123, while a bare $ has no slug and is treated as
    // a name. A domain in the query replaces the one from the path, a repeated key keeps its last
    // value (a=1&a=2 gives a=2), and path parts after the name are dropped.
    const Case cases[] = {
        {"https://t.me/$abc123", s("tg://invoice?slug=abc123")},
        {"https://t.me/invoice/abc123", s("tg://invoice?slug=abc123")},
        {"https://T.ME/Invoice/abc123?x=1", s("tg://invoice?slug=abc123")},
        {"https://t.me/$", s("tg://resolve?domain=$")},
        {"https://t.me/zavro_bot?start=ref_x", s("tg://resolve?domain=zavro_bot&start=ref_x")},
        {"https://telegram.me/zavro?domain=other&a=1", s("tg://resolve?domain=other&a=1")},
        {"https://t.me/bot?start=a%26b%3Dc%2Bd+e",
         s("tg://resolve?domain=bot&start=a%26b%3Dc%2Bd+e")},
        {"https://t.me/bot?a=1&a=2", s("tg://resolve?domain=bot&a=2")},
        {"https://www.telegram.dog/zavro/123", s("tg://resolve?domain=zavro")},
        {"https://t.me/invoice", s("tg://resolve?domain=invoice")},
        {"tg://resolve?domain=x", s("tg://resolve?domain=x")},
        {"https://t.me", none},
        {"https://t.me/", none},
        {"https://example.com/zavro", none},
        {"https://t.me.evil.example/zavro", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(appUri(c.link), c.app);
    }
}

TEST(TelegramLinks, HostsAndInvoiceSlugs) {
    for (const char* host :
         {"t.me", "www.t.me", "telegram.me", "WWW.Telegram.Me", "telegram.dog", "www.telegram.dog"})
        EXPECT_TRUE(isTelegramWebHost(QString::fromLatin1(host))) << host;
    // Hosts are compared whole, not by their ending: tt.me ends in t.me and web.telegram.org
    // contains telegram, yet both are refused.
    for (const char* host : {"", "me", "tt.me", "telegram.org", "web.telegram.org"})
        EXPECT_FALSE(isTelegramWebHost(QString::fromLatin1(host))) << host;

    EXPECT_EQ(telegramInvoiceSlug(QUrl(QStringLiteral("https://t.me/$s1"))), QStringLiteral("s1"));
    // The path is decoded before it is trimmed: %20s2%20 becomes s2 with a space on each side,
    // then s2.
    EXPECT_EQ(telegramInvoiceSlug(QUrl(QStringLiteral("https://t.me/invoice/%20s2%20"))),
              QStringLiteral("s2"));
    EXPECT_EQ(telegramInvoiceSlug(QUrl(QStringLiteral("https://t.me/invoice/"))), std::nullopt);
    EXPECT_EQ(telegramInvoiceSlug(QUrl(QStringLiteral("https://t.me/user"))), std::nullopt);
    EXPECT_EQ(telegramInvoiceSlug(QUrl(QStringLiteral("https://t.me"))), std::nullopt);
}

TEST(PlatformFacades, AnalyticsAndHapticsCompleteAtOnce) {
    auto& analytics = AnalyticsService::instance();
    // The service is shared by the whole process, so only the growth of the counter is compared,
    // not its absolute value.
    const int before = analytics.initializationCount();
    awaitTask(analytics.initialize());
    awaitTask(analytics.initialize());  // the first one completed, so a new one runs
    EXPECT_EQ(analytics.initializationCount() - before, 2);
    awaitTask(analytics.setUserId(QStringLiteral("42")));
    awaitTask(analytics.setUserId(std::nullopt));
    awaitTask(analytics.reset());
    EXPECT_FALSE(AppHaptics::isSupported());
    zavro::testing::Captured<void> tap;
    zavro::testing::capture(AppHaptics::tap(), tap);
    EXPECT_TRUE(tap.done);  // no event loop turn needed
}
