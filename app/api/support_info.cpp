/*
 * Produces the support contacts from one of two sources and picks the Telegram link for a support
 * chat. A backend answer is copied field by field, while the built-in text is put together from
 * the locale and the deployment contacts, and both fill the same SupportInfo. The chat link comes
 * from a separate answer and is the part that can throw, through SupportInfoException.
 */
#include "app/api/support_info.h"

#include "app/core/external_links.h"

namespace zavro {

SupportInfo SupportInfo::fromResponse(const usermanager::GetSupportInfoResponse& response) {
    SupportInfo info;
    info.title = QString::fromStdString(response.title());
    info.description = QString::fromStdString(response.description());
    info.workingHours = QString::fromStdString(response.working_hours());
    for (const std::string& note : response.quick_actions()) {
        info.notes << QString::fromStdString(note);
    }
    for (const auto& link : response.links()) {
        info.links << SupportLink{
            QString::fromStdString(link.kind()), QString::fromStdString(link.label()),
            QString::fromStdString(link.value()), QString::fromStdString(link.url())};
    }
    return info;
}

SupportInfo SupportInfo::builtInFallback(const QString& locale, const SupportContacts& contacts) {
    // This is a prefix test on the lower-cased locale: "ru", "ru_RU" and "RU" give Russian, while
    // "en_US" and an empty locale give English.
    const bool ru = locale.toLower().startsWith(QLatin1String("ru"));
    // The literals hold UTF-8 text, so they go through fromUtf8 to keep the Cyrillic intact.
    auto pick = [ru](const char* en, const char* russian) {
        return QString::fromUtf8(ru ? russian : en);
    };
    // The mailboxes follow the same flag as the texts, so a Russian copy never shows an address
    // meant for the English one.
    const QString support = ru ? contacts.supportMailboxRu : contacts.supportMailbox;
    const QString cooperation = ru ? contacts.cooperationMailboxRu : contacts.cooperationMailbox;
    const QString telegramHost = telegramWebLinkHost();

    SupportInfo info;
    info.title = pick("Zavro VPN Support", "Поддержка Завро VPN");
    info.description = pick(
        "If VPN, subscription, or sign-in is unstable, contact us in the app or through the "
        "Telegram support bot. We will offer FAQ steps first and escalate to an operator when "
        "needed.",
        "Если VPN, подписка или вход работают нестабильно, напишите нам в приложении или через "
        "Telegram-бота поддержки. Сначала подскажем FAQ, а при необходимости подключим "
        "оператора.");
    info.workingHours = pick("MSK: Mon-Fri 10:00-21:00, Sat-Sun 12:00-18:00",
                             "МСК: Пн-Пт 10:00-21:00, Сб-Вс 12:00-18:00");
    info.notes << pick(
        "For connection issues, include device, server country, and an error screenshot.",
        "Для проблем с подключением приложите устройство, страну сервера и скриншот ошибки.");
    info.notes << pick("For payments, include the account email and payment date.",
                       "Для платежей укажите email аккаунта и дату оплаты.");
    info.notes << pick("You can rate support after the issue is resolved.",
                       "После решения обращения можно поставить оценку поддержке.");
    // The cooperation address is repeated inside this note, so it must come from the same variable
    // as the link below.
    info.notes << pick("For cooperation, contact ", "По вопросам сотрудничества пишите на ") +
                      cooperation + u'.';
    // The subject is already percent-encoded because the url is kept as plain text: "%20" stands
    // for a space in the mail's subject.
    info.links << SupportLink{
        QStringLiteral("email"), pick("Support", "Поддержка"), support,
        QStringLiteral("mailto:") + support + QStringLiteral("?subject=Zavro%20VPN%20support")};
    info.links << SupportLink{QStringLiteral("email"), pick("Cooperation", "Сотрудничество"),
                              cooperation,
                              QStringLiteral("mailto:") + cooperation +
                                  QStringLiteral("?subject=Zavro%20VPN%20cooperation")};
    // The shown value is the host and channel without a scheme, while the opened url is built
    // separately by buildTelegramWebUri.
    info.links << SupportLink{QStringLiteral("telegram"), pick("News", "Новости"),
                              telegramHost + u'/' + contacts.newsChannel,
                              buildTelegramWebUri(contacts.newsChannel).toString()};
    info.links << SupportLink{
        QStringLiteral("telegram"), pick("Telegram support bot", "Telegram-бот поддержки"),
        u'@' + contacts.supportBot, buildTelegramWebUri(contacts.supportBot).toString()};
    return info;
}

QUrl supportTelegramLinkFromResponse(
    const usermanager::CreateSupportTelegramLinkResponse& response) {
    // A refused answer throws before its link fields are read, so a link sent along with a refusal
    // is ignored.
    if (!response.success()) throw SupportInfoException(QString::fromStdString(response.message()));
    const QString deepLink = QString::fromStdString(response.bot_deep_link_url()).trimmed();
    if (!deepLink.isEmpty()) {
        // A deep link that is malformed or has no scheme is not an error: "example/bot" counts as
        // relative and falls through to the bot name and token below.
        const QUrl uri(deepLink, QUrl::StrictMode);
        if (uri.isValid() && !uri.isRelative()) return uri;
    }
    // Spaces around the name and every "@" in it are dropped, so " @helper_bot " becomes
    // "helper_bot" and a name of just "@" counts as missing.
    const QString bot = QString::fromStdString(response.bot_username()).trimmed().remove(u'@');
    const QString token = QString::fromStdString(response.link_token()).trimmed();
    // Both parts are required, since the token is what goes into the link's start parameter.
    if (bot.isEmpty() || token.isEmpty())
        throw SupportInfoException(QStringLiteral("Telegram support bot link is missing"));
    return buildTelegramWebUri(u'/' + bot, {{QStringLiteral("start"), token}});
}

SupportInfoException::SupportInfoException(const QString& message)
    : AppError(message.isEmpty() ? QStringLiteral("Support info request failed") : message) {}

}  // namespace zavro
