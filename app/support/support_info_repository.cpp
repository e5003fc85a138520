#include "app/support/support_info_repository.h"

#include "app/core/console_log.h"
#include "app/core/external_links.h"

#include <utility>

namespace zavro {

SupportInfoRepository::SupportInfoRepository(UserManagerCalls calls, SupportContacts contacts)
    : m_calls(std::move(calls)), m_contacts(std::move(contacts)) {}

QCoro::Task<SupportInfo> SupportInfoRepository::loadSupportInfo(QString locale) {
    const SupportContacts contacts = m_contacts;
    try {
        auto call = m_calls.getSupportInfo(locale);
        co_return co_await std::move(call);
    } catch (...) {
        logFailure(
            QString::fromUtf8("⚠️ Support info unavailable, showing the built-in copy: "),
            std::current_exception());
    }
    co_return SupportInfo::builtInFallback(locale, contacts);
}

QUrl SupportInfoRepository::linkFromResponse(
    const usermanager::CreateSupportTelegramLinkResponse& response) {
    if (!response.success()) throw SupportInfoException(QString::fromStdString(response.message()));
    const QString deepLink = QString::fromStdString(response.bot_deep_link_url()).trimmed();
    if (!deepLink.isEmpty()) {
        const QUrl uri(deepLink, QUrl::StrictMode);
        if (uri.isValid() && !uri.isRelative()) return uri;
    }
    const QString bot = QString::fromStdString(response.bot_username()).trimmed().remove(u'@');
    const QString token = QString::fromStdString(response.link_token()).trimmed();
    if (bot.isEmpty() || token.isEmpty())
        throw SupportInfoException(QStringLiteral("Telegram support bot link is missing"));
    return buildTelegramWebUri(u'/' + bot, {{QStringLiteral("start"), token}});
}

QCoro::Task<QUrl> SupportInfoRepository::createSupportTelegramLink() {
    auto call = m_calls.createSupportTelegramLink();
    const usermanager::CreateSupportTelegramLinkResponse response = co_await std::move(call);
    co_return linkFromResponse(response);
}

}  // namespace zavro
