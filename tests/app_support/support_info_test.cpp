/*
 * Checks support information from its pure parts up to the repository. The first two tests run
 * without a backend: one builds the built-in texts and links from a locale and contacts, the other
 * turns a response into a Telegram link or an exception. The later two queue answers on the
 * fixture's backend under an RPC path, call the repository, then read back the recorded calls to
 * check headers and request fields. Answers must be queued before the call that consumes them, and
 * their order decides which call gets which.
 */
#include "app/support/support_info_repository.h"

#include "tests/app_support/report_fixture.h"

#include <gtest/gtest.h>

namespace zavro::support_test {
namespace {

using dev::Answer;
using testing::awaitTask;

// The RPC path is the key both for queueing answers and for looking up recorded calls, so taking
// it from the descriptor keeps the two in step with what the client requests.
const std::string kSupportInfo = rpcDescriptor(Rpc::GetSupportInfo).path;
const std::string kTelegramLink = rpcDescriptor(Rpc::CreateSupportTelegramLink).path;

TEST(SupportInfoFallback, LocaleTable) {
    // The language part alone picks the title, whatever its case or separator: "RU_ru" and "ru-BY"
    // both give the Russian one. Ukrainian and Chinese get the English title, not the Russian one
    // or a translation.
    const std::pair<const char*, const char*> rows[] = {
        {"ru", "Поддержка Завро VPN"},    {"RU_ru", "Поддержка Завро VPN"},
        {"ru-BY", "Поддержка Завро VPN"}, {"uk_UA", "Zavro VPN Support"},
        {"zh_CN", "Zavro VPN Support"},   {"ar", "Zavro VPN Support"},
        {"", "Zavro VPN Support"}};
    for (const auto& [locale, title] : rows)
        EXPECT_EQ(SupportInfo::builtInFallback(locale).title, QString::fromUtf8(title)) << locale;

    SupportContacts contacts;
    // One overridden contact must reach two places, the fourth note and the second link, so both
    // are checked. The sizes are checked too, since the indexes below depend on them.
    contacts.cooperationMailboxRu = "biz@zavro.ru";
    const SupportInfo ru = SupportInfo::builtInFallback("ru_RU", contacts);
    EXPECT_EQ(ru.notes.size(), 4);
    EXPECT_EQ(ru.notes[3], QString::fromUtf8("По вопросам сотрудничества пишите на biz@zavro.ru."));
    ASSERT_EQ(ru.links.size(), 4);
    EXPECT_EQ(ru.links[1].url, "mailto:biz@zavro.ru?subject=Zavro%20VPN%20cooperation");
    const SupportInfo en = SupportInfo::builtInFallback("en");
    // The mailto subject is percent-encoded, so its spaces appear as %20. The default contacts
    // apply here because no second argument is given.
    EXPECT_EQ(en.links[0].url, "mailto:support@zavro.app?subject=Zavro%20VPN%20support");
    // A link keeps its display text apart from its target: the channel is shown without the scheme
    // and the bot as an @name, while both URLs are full https addresses.
    EXPECT_EQ(en.links[2].value, "t.me/zavro_news");
    EXPECT_EQ(en.links[2].url, "https://t.me/zavro_news");
    EXPECT_EQ(en.links[3].label, "Telegram support bot");
    EXPECT_EQ(en.links[3].value, "@zavro_support_bot");
    EXPECT_EQ(en.links[3].url, "https://t.me/zavro_support_bot");
}

TEST(SupportTelegramLink, ResponseTable) {
    struct Row {
        const char* deepLink;
        const char* bot;
        const char* token;
        const char* link;  // none: "Telegram support bot link is missing"
    };
    // A deep link with a scheme wins and is trimmed; https and tg are both accepted. A relative
    // one is passed over, and the link is built from bot name and token instead. " @@bot@ " loses
    // its spaces and every @, leaving "bot". A name of just "@" or a blank token leaves nothing to
    // build from, so those rows expect the exception.
    const Row rows[] = {
        {" https://t.me/zavro_support_bot?start=abc ", "", "",
         "https://t.me/zavro_support_bot?start=abc"},
        {"tg://resolve?domain=zavro_support_bot", "", "", "tg://resolve?domain=zavro_support_bot"},
        {"/relative/start", "@zavro_support_bot", " tok-1 ",
         "https://t.me/zavro_support_bot?start=tok-1"},
        {"", " @@bot@ ", "t", "https://t.me/bot?start=t"},
        {"", "@", "t", nullptr},
        {"", "bot", " ", nullptr},
    };
    for (const Row& row : rows) {
        usermanager::CreateSupportTelegramLinkResponse response;
        response.set_success(true);
        response.set_bot_deep_link_url(row.deepLink);
        response.set_bot_username(row.bot);
        response.set_link_token(row.token);
        if (!row.link) {
            try {
                supportTelegramLinkFromResponse(response);
                ADD_FAILURE() << "no exception for " << row.bot;
            } catch (const SupportInfoException& e) {
                EXPECT_EQ(e.message(), "Telegram support bot link is missing");
            }
            continue;
        }
        EXPECT_EQ(supportTelegramLinkFromResponse(response).toString(),
                  QString::fromUtf8(row.link));
    }
}

// Adds nothing to the fixture; the separate type gives these tests their own suite name.
class SupportInfoBackendTest : public ReportFixture {};

TEST_F(SupportInfoBackendTest, EveryFailureGivesTheBuiltInCopy) {
    // success is never set, and a protobuf bool defaults to false, so this is a reply that arrives
    // but refuses.
    usermanager::GetSupportInfoResponse refused;
    refused.set_message("maintenance");
    backend.enqueue(kSupportInfo, Answer::message(refused));
    backend.enqueue(kSupportInfo, Answer::error(14, "unavailable"));
    usermanager::GetSupportInfoResponse served;
    served.set_success(true);
    served.set_title("Backend title");
    served.add_quick_actions("note");
    backend.enqueue(kSupportInfo, Answer::message(served));

    SupportInfoRepository repository{UserManagerCalls(*api)};
    // The refusal meets ru_RU and the transport error meets en. Neither reaches the caller as an
    // exception; the fallback follows the locale of the request.
    EXPECT_EQ(awaitTask(repository.loadSupportInfo("ru_RU")).title,
              QString::fromUtf8("Поддержка Завро VPN"));
    EXPECT_EQ(awaitTask(repository.loadSupportInfo("en")).title, "Zavro VPN Support");
    // German has no built-in title of its own, so "Backend title" can come only from the served
    // answer. Its quick action turns up as a note.
    const SupportInfo info = awaitTask(repository.loadSupportInfo("de"));
    EXPECT_EQ(info.title, "Backend title");
    EXPECT_EQ(info.notes, QStringList{"note"});
    const auto calls = backend.calls(kSupportInfo);
    ASSERT_EQ(calls.size(), 3u);
    // The locale travels as given, with its underscore, and the call carries no authorization
    // header.
    EXPECT_EQ(calls[0].header("x-locale"), std::optional<std::string>("ru_RU"));
    EXPECT_FALSE(calls[0].header("authorization"));
}

TEST_F(SupportInfoBackendTest, TelegramLinkOverTheBackend) {
    usermanager::CreateSupportTelegramLinkResponse link;
    link.set_success(true);
    link.set_bot_username("@zavro_support_bot");
    link.set_link_token("tok");
    backend.enqueue(kTelegramLink, Answer::message(link));
    usermanager::CreateSupportTelegramLinkResponse refused;
    refused.set_message("not now");
    backend.enqueue(kTelegramLink, Answer::message(refused));

    SupportInfoRepository repository{UserManagerCalls(*api)};
    // No deep link was set, so this URL comes from the bot name, stripped of its @, and the token.
    EXPECT_EQ(awaitTask(repository.createSupportTelegramLink()).toString(),
              "https://t.me/zavro_support_bot?start=tok");
    try {
        // Unlike loadSupportInfo, a refusal here throws, and the exception carries the backend's
        // own message.
        awaitTask(repository.createSupportTelegramLink());
        FAIL() << "no exception";
    } catch (const SupportInfoException& e) {
        EXPECT_EQ(e.message(), "not now");
    }
    const auto calls = backend.calls(kTelegramLink);
    ASSERT_EQ(calls.size(), 2u);
    // Creating a link is an authorized call, in contrast to loading the information.
    EXPECT_EQ(calls[0].header("authorization"), std::optional<std::string>("Bearer a-1"));
    EXPECT_EQ(calls[0].requestAs<usermanager::CreateSupportTelegramLinkRequest>().platform(),
              "windows");
}

}  // namespace
}  // namespace zavro::support_test
