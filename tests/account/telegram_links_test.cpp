// The Telegram link helpers: the bot links tried in order, handle cleaning, proxy links in
// pages and redirect targets.

#include <gtest/gtest.h>

#include "app/account/telegram_links.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

const QString kHost = QStringLiteral("t.me");
const QString kToken = QString(64, QLatin1Char('a')).replace(0, 4, QStringLiteral("0F9b"));

QStringList texts(const QList<QUrl>& links) {
    QStringList out;
    for (const QUrl& link : links) out << link.toString();
    return out;
}

TEST(TelegramLinks, BotLinksComeInOrderWithoutDuplicates) {
    struct Case {
        QString deepLink, message, handle;
        QStringList expected;
    };
    const Case cases[] = {
        // The message's token; the deep link repeats the third link and is dropped.
        {"tg://resolve?domain=somebot",
         "/login " + kToken,
         "",
         {"tg://resolve?domain=somebot&start=" + kToken, "https://t.me/somebot?start=" + kToken,
          "tg://resolve?domain=somebot", "https://t.me/somebot"}},
        // The handle wins over the link's bot; the token comes from the link's start.
        {"https://t.me/otherbot?start=" + kToken,
         "hello",
         "@@ourbot",
         {"tg://resolve?domain=ourbot&start=" + kToken, "https://t.me/ourbot?start=" + kToken,
          "tg://resolve?domain=ourbot", "https://t.me/ourbot",
          "https://t.me/otherbot?start=" + kToken}},
        // A short token is no token; a foreign web link is not tried.
        {"https://example.org/somebot",
         "/login abc",
         "somebot",
         {"tg://resolve?domain=somebot", "https://t.me/somebot"}},
        {"", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deepLink.toStdString());
        EXPECT_EQ(texts(telegramBotLinkCandidates(c.deepLink, c.message, c.handle, kHost)),
                  c.expected);
    }
}

TEST(TelegramLinks, HandlesAndTokensAreCleaned) {
    for (const char* raw :
         {"@@somebot", "HTTPS://T.ME/somebot?start=x", " t.me/somebot/extra ", "somebot?start=1"}) {
        EXPECT_EQ(cleanBotHandle(raw), "somebot") << raw;
    }
    EXPECT_EQ(loginTokenFromMessage("please send\n/login " + kToken + "\nthanks"), kToken);
    EXPECT_FALSE(loginTokenFromMessage("/login " + kToken + "f").has_value());
    EXPECT_FALSE(loginTokenFromMessage("x/login " + kToken).has_value());
    EXPECT_EQ(botHandleFromLink("TG://Resolve?domain=abc", kHost), "abc");
    EXPECT_EQ(botHandleFromLink("https://T.me/abc/1", kHost), "abc");
    EXPECT_EQ(botHandleFromLink("https://example.org/abc", kHost), "");
}

TEST(TelegramLinks, ProxyLinksInPagesAndRedirects) {
    const QString app = "tg://proxy?server=1.2.3.4&port=443&secret=ee00";
    EXPECT_EQ(findProxyLinkInPage("<a href=\"tg://proxy?server=1.2.3.4&amp;port=443&amp;"
                                  "secret=ee00\">go</a>",
                                  kHost)
                  ->toString(),
              app);
    EXPECT_EQ(findProxyLinkInPage("see HTTPS://t.me/proxy?server=s&port=1&secret=k here", kHost)
                  ->toString(),
              "https://t.me/proxy?server=s&port=1&secret=k");
    // The first match decides: one without a secret is no proxy link, and no later one is tried.
    EXPECT_FALSE(findProxyLinkInPage("tg://proxy?server=s&port=1 " + app, kHost).has_value());
    EXPECT_FALSE(findProxyLinkInPage("https://t.me/proxyx?server=s&port=1&secret=k", kHost));

    const QUrl page("https://short.example/r/tgproxy");
    EXPECT_EQ(redirectTarget(page, 302, " /next?a=1&amp;b=2 ")->toString(),
              "https://short.example/next?a=1&b=2");
    EXPECT_FALSE(redirectTarget(page, 200, "/next"));
    EXPECT_FALSE(redirectTarget(page, 301, "  "));
    EXPECT_FALSE(redirectTarget(page, 400, "/next"));
}

}  // namespace
}  // namespace zavro
