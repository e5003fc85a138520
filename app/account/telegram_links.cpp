/*
 * Works out which Telegram addresses to open for sign-in and recognises Telegram proxy links in
 * web answers. For sign-in, telegramBotLinkCandidates() takes a bot handle and a login token from
 * whichever input holds them, builds app and web links from the pair, and returns them in the
 * order to try. For the proxy, redirectTarget() and findProxyLinkInPage() read an HTTP answer, and
 * isTelegramProxyLink() decides what counts as a match. The functions keep no state between calls
 * apart from settings and patterns built once.
 */
#include "app/account/telegram_links.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrlQuery>

namespace zavro {

namespace {

bool sameHost(const QUrl& url, const QString& host) {
    return url.host().compare(host, Qt::CaseInsensitive) == 0;
}

QString scheme(const QUrl& url) { return url.scheme().toLower(); }

// Invalid or blank text comes back as an empty QUrl, so callers need only an isEmpty() check
// before reading any part of the link.
QUrl parsed(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QUrl resolveLink(const QString& bot, const QString& token) {
    QUrl url;
    url.setScheme(QStringLiteral("tg"));
    url.setHost(QStringLiteral("resolve"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), bot);
    if (!token.isEmpty()) query.addQueryItem(QStringLiteral("start"), token);
    url.setQuery(query);
    return url;
}

}  // namespace

TelegramSignInSettings TelegramSignInSettings::load(const QProcessEnvironment& environment) {
    TelegramSignInSettings settings;
    // The value may be a handle or a t.me link, since both are reduced to the bare name. Blank
    // text or a lone "@" reduces to nothing and leaves the default bot in place.
    const QString bot = cleanBotHandle(environment.value(QStringLiteral("ZAVRO_TELEGRAM_BOT")));
    if (!bot.isEmpty()) settings.botHandle = bot;
    const QString page = environment.value(QStringLiteral("ZAVRO_TELEGRAM_PROXY_PAGE")).trimmed();
    if (!page.isEmpty()) settings.freeProxyPage = page;
    return settings;
}

const TelegramSignInSettings& defaultTelegramSignInSettings() {
    // Built on the first call, so changing the environment variables after that has no effect on
    // the running process.
    static const TelegramSignInSettings settings =
        TelegramSignInSettings::load(QProcessEnvironment::systemEnvironment());
    return settings;
}

QUrl buildTelegramWebUri(const QString& path, const QList<std::pair<QString, QString>>& query,
                         const QString& webLinkHost) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(webLinkHost);
    // Splitting and joining again evens out slashes: "my_bot", "/my_bot" and "//my_bot/" all
    // become "/my_bot". The leading slash is required, because a URL with a host is invalid if its
    // path starts without one.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    url.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')));
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto& [key, value] : query) items.addQueryItem(key, value);
        url.setQuery(items);
    }
    return url;
}

QString cleanBotHandle(const QString& text) {
    static const QRegularExpression at(QStringLiteral("^@+"));
    static const QRegularExpression web(QStringLiteral("^https?://t\\.me/"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bare(QStringLiteral("^t\\.me/"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = text.trimmed();
    out.remove(at);
    out.remove(web);
    out.remove(bare);
    out = out.section(QLatin1Char('/'), 0, 0);
    out = out.section(QLatin1Char('?'), 0, 0);
    return out.trimmed();
}

// Returns the name as the link spells it, without cleaning, and an empty string when the link
// names no bot. telegramBotLinkCandidates() passes the result through cleanBotHandle().
QString botHandleFromLink(const QString& link, const QString& webLinkHost) {
    const QUrl url = parsed(link);
    if (url.isEmpty()) return {};
    if (scheme(url) == QLatin1String("tg") && url.host().toLower() == QLatin1String("resolve")) {
        return QUrlQuery(url).queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded);
    }
    // Plain http is accepted here because only the name is read. telegramLinkOrNone() insists on
    // https, so an http link can supply the handle without becoming a candidate itself.
    if (scheme(url).startsWith(QLatin1String("http")) && sameHost(url, webLinkHost)) {
        const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!segments.isEmpty()) return segments.first();
    }
    return {};
}

// Surrounding whitespace is ignored in the test but stays in the caller's string, which is why
// loginTokenFromLink() trims the value before returning it.
bool isLoginToken(const QString& text) {
    static const QRegularExpression token(QStringLiteral("^[a-fA-F0-9]{64}$"));
    return token.match(text.trimmed()).hasMatch();
}

std::optional<QString> loginTokenFromMessage(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // The command must open the text or follow whitespace, and the token must end at whitespace or
    // the end of the text. A run of 65 hex digits therefore gives no match rather than its first
    // 64.
    static const QRegularExpression login(
        QStringLiteral("(?:^|\\s)/login\\s+([a-fA-F0-9]{64})(?:\\s|$)"));
    const auto match = login.match(trimmed);
    if (!match.hasMatch() || !isLoginToken(match.captured(1))) return std::nullopt;
    return match.captured(1);
}

std::optional<QString> loginTokenFromLink(const QString& link) {
    const QUrl url = parsed(link);
    if (url.isEmpty()) return std::nullopt;
    const QUrlQuery query(url);
    const QString start = query.queryItemValue(QStringLiteral("start"), QUrl::FullyDecoded);
    if (isLoginToken(start)) return start.trimmed();
    // Without a usable start item the decoded query is searched as if it were a message, so
    // "?text=Open%20/login%20" followed by a token still yields that token.
    return loginTokenFromMessage(url.query(QUrl::FullyDecoded));
}

std::optional<QUrl> telegramLinkOrNone(const QString& link, const QString& webLinkHost) {
    const QUrl url = parsed(link);
    if (url.isEmpty()) return std::nullopt;
    // Any tg link passes, whatever its host or parameters; a web link must be https on
    // webLinkHost.
    if (scheme(url) == QLatin1String("tg")) return url;
    if (scheme(url) == QLatin1String("https") && sameHost(url, webLinkHost)) return url;
    return std::nullopt;
}

// Links that carry the token come first, since they can complete the sign-in, and the app form
// precedes the web form in each pair. Links to the bot alone follow, then the given deep link.
// With no bot known only the deep link can remain, and the list may be empty.
QList<QUrl> telegramBotLinkCandidates(const QString& botDeepLinkUrl, const QString& botMessage,
                                      const QString& botHandle, const QString& webLinkHost) {
    QString raw = botHandle.trimmed();
    if (raw.isEmpty()) raw = botHandleFromLink(botDeepLinkUrl, webLinkHost);
    const QString bot = cleanBotHandle(raw);
    // A token in the message wins over one in the link.
    const QString token = loginTokenFromMessage(botMessage)
                              .value_or(loginTokenFromLink(botDeepLinkUrl).value_or(QString()));
    QList<QUrl> links;
    if (!bot.isEmpty()) {
        if (!token.isEmpty()) {
            links << resolveLink(bot, token)
                  << buildTelegramWebUri(QLatin1Char('/') + bot, {{QStringLiteral("start"), token}},
                                         webLinkHost);
        }
        links << resolveLink(bot, {})
              << buildTelegramWebUri(QLatin1Char('/') + bot, {}, webLinkHost);
    }
    if (auto deepLink = telegramLinkOrNone(botDeepLinkUrl, webLinkHost)) links << *deepLink;
    QList<QUrl> unique;
    QStringList seen;
    for (const QUrl& link : links) {
        const QString form = link.toString();
        if (seen.contains(form)) continue;
        seen << form;
        unique << link;
    }
    return unique;
}

bool hasProxyParameters(const QUrl& link) {
    const QUrlQuery query(link);
    for (const char* key : {"server", "port", "secret"}) {
        // A parameter that is present but blank counts as missing, so "server=a&port=1&secret="
        // fails.
        if (query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).trimmed().isEmpty())
            return false;
    }
    return true;
}

bool isTelegramProxyLink(const QUrl& link, const QString& webLinkHost) {
    const bool app =
        scheme(link) == QLatin1String("tg") && link.host().toLower() == QLatin1String("proxy");
    const bool web = scheme(link) == QLatin1String("https") && sameHost(link, webLinkHost) &&
                     link.path() == QLatin1String("/proxy");
    return (app || web) && hasProxyParameters(link);
}

std::optional<QUrl> findProxyLinkInPage(const QString& text, const QString& webLinkHost) {
    QString page = text;
    // HTML writes "&" inside attributes as "&amp;". Left alone, the second parameter would be read
    // as "amp;port" and the parameter check would fail.
    page.replace(QLatin1String("&amp;"), QLatin1String("&"));
    // Built on each call because it contains the host, escaped so that the dot in "t.me" matches
    // only a dot. The match runs up to a quote, an angle bracket or whitespace, and only the first
    // match in the page is considered.
    const QRegularExpression pattern(
        QStringLiteral("(?:tg://proxy\\?|https://%1/proxy\\?)[^\"'<>\\s]+")
            .arg(QRegularExpression::escape(webLinkHost)),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(page);
    if (!match.hasMatch()) return std::nullopt;
    const QUrl link = parsed(match.captured(0));
    if (link.isEmpty() || !isTelegramProxyLink(link, webLinkHost)) return std::nullopt;
    return link;
}

std::optional<QUrl> redirectTarget(const QUrl& address, int status, const QByteArray& location) {
    if (status < 300 || status > 399) return std::nullopt;
    QString target = QString::fromUtf8(location).trimmed();
    if (target.isEmpty()) return std::nullopt;
    target.replace(QLatin1String("&amp;"), QLatin1String("&"));
    // A relative Location works too: "/next" keeps the scheme and host of `address`.
    return address.resolved(QUrl(target));
}

}  // namespace zavro
