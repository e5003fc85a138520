/*
 * Decides which links may leave the application, builds Telegram web links and turns such links
 * into their tg: form. toTelegramAppUri leans on the helpers before it: the host check first, then
 * the invoice slug, and only then the first path segment as a domain. That order matters, because
 * an invoice path would otherwise be resolved as a domain.
 */
#include "app/core/external_links.h"

#include <QStringList>
#include <QUrlQuery>

namespace zavro {
namespace {

// Path segments as the URI holds them, decoded; none for an empty path.
QStringList pathSegments(const QUrl& uri) {
    QString path = uri.path(QUrl::FullyDecoded);
    // Only one leading slash goes, and empty segments stay: "/name/" gives "name" and an empty
    // text. Callers therefore check a segment before using it.
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (path.isEmpty()) return {};
    return path.split(QLatin1Char('/'));
}

}  // namespace

// Web links also need a host; mailto links have none, so that is not asked of the other schemes.
bool isOpenableExternalScheme(const QUrl& uri) {
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !uri.host().isEmpty();
    return scheme == QLatin1String("tg") || scheme == QLatin1String("mailto");
}

QString telegramWebLinkHost() { return QStringLiteral("t.me"); }

QUrl buildTelegramWebUri(const QString& path, const QList<std::pair<QString, QString>>& query) {
    // Skipping empty parts evens out stray slashes: "/a//b/" becomes the path "/a/b".
    QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    QUrl uri;
    uri.setScheme(QStringLiteral("https"));
    uri.setHost(telegramWebLinkHost());
    uri.setPath(u'/' + segments.join(u'/'));
    if (!query.isEmpty()) {
        QUrlQuery q;
        for (const auto& [key, value] : query) q.addQueryItem(key, value);
        uri.setQuery(q);
    }
    return uri;
}

bool isTelegramWebHost(const QString& host) {
    // Whole names are compared, so a host that merely contains one of these does not match.
    static const QStringList hosts = {
        QStringLiteral("t.me"),         QStringLiteral("www.t.me"),
        QStringLiteral("telegram.me"),  QStringLiteral("www.telegram.me"),
        QStringLiteral("telegram.dog"), QStringLiteral("www.telegram.dog")};
    return hosts.contains(host.toLower());
}

std::optional<QString> telegramInvoiceSlug(const QUrl& uri) {
    const QStringList segments = pathSegments(uri);
    if (segments.isEmpty()) return std::nullopt;
    const QString first = segments[0].trimmed();
    // "$abc" gives "abc"; a lone "$" has no slug and ends up as none.
    if (first.startsWith(QLatin1Char('$')) && first.size() > 1) return first.mid(1);
    if (first.toLower() == QLatin1String("invoice") && segments.size() > 1) {
        const QString slug = segments[1].trimmed();
        if (!slug.isEmpty()) return slug;
    }
    return std::nullopt;
}

std::optional<QUrl> toTelegramAppUri(const QUrl& uri) {
    if (uri.scheme().toLower() == QLatin1String("tg")) return uri;
    if (!isTelegramWebHost(uri.host())) return std::nullopt;
    QUrl app;
    app.setScheme(QStringLiteral("tg"));
    if (const auto slug = telegramInvoiceSlug(uri)) {
        app.setHost(QStringLiteral("invoice"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("slug"), *slug);
        app.setQuery(query);
        return app;
    }
    const QStringList segments = pathSegments(uri);
    // A link to the bare host names nothing to resolve, so it has no app form.
    if (segments.isEmpty() || segments[0].trimmed().isEmpty()) return std::nullopt;
    app.setHost(QStringLiteral("resolve"));
    // "domain" first, then the link's own parameters as they were encoded (a "+" or "%26" stays
    // what it was); a "domain" of the link replaces the first.
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("domain"),
         QString::fromLatin1(QUrl::toPercentEncoding(segments[0].trimmed(), "$!'()*,;:@/?"))}};
    for (const auto& [key, value] : QUrlQuery(uri).queryItems(QUrl::FullyEncoded)) {
        const QString plainKey = QUrl::fromPercentEncoding(key.toUtf8());
        // Keys are compared decoded, so two spellings of one key count as the same. A repeated key
        // keeps its first place and takes the last value: "a=1&b=2&a=3" becomes "a=3&b=2" after
        // the domain.
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) {
            return QUrl::fromPercentEncoding(item.first.toUtf8()) == plainKey;
        });
        if (it != items.end())
            it->second = value;
        else
            items.append({key, value});
    }
    QStringList pairs;
    for (const auto& [key, value] : items) pairs.append(key + QLatin1Char('=') + value);
    // The pairs are already percent-encoded, so they are joined as text; encoding them again would
    // change their values.
    app.setQuery(pairs.join(QLatin1Char('&')), QUrl::TolerantMode);
    return app;
}

}  // namespace zavro
