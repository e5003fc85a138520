#pragma once

// Links of Telegram sign-in: the bot links to try in order, the pieces they are made from, the
// free proxy link found on the proxy page, and the fetch of that page.

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

namespace zavro {

struct TelegramSignInSettings {
    // The product's sign-in bot, without "@".
    QString botHandle = QStringLiteral("zavro_vpn_bot");
    // The free-proxy page on the product's short-link host.
    QString freeProxyPage = QStringLiteral("https://go.zavro.app/r/tgproxy");
    // Telegram's public link host.
    QString webLinkHost = QStringLiteral("t.me");

    // The defaults above, with ZAVRO_TELEGRAM_BOT and ZAVRO_TELEGRAM_PROXY_PAGE where set.
    static TelegramSignInSettings load(const QProcessEnvironment& environment);
};

// Loaded once from the process environment.
const TelegramSignInSettings& defaultTelegramSignInSettings();

// Query items are kept in the order given.
QUrl buildTelegramWebUri(const QString& path, const QList<std::pair<QString, QString>>& query,
                         const QString& webLinkHost);
QList<QUrl> telegramBotLinkCandidates(const QString& botDeepLinkUrl, const QString& botMessage,
                                      const QString& botHandle, const QString& webLinkHost);

QString cleanBotHandle(const QString& text);
QString botHandleFromLink(const QString& link, const QString& webLinkHost);
std::optional<QString> loginTokenFromMessage(const QString& text);
std::optional<QString> loginTokenFromLink(const QString& link);
bool isLoginToken(const QString& text);
std::optional<QUrl> telegramLinkOrNone(const QString& link, const QString& webLinkHost);

std::optional<QUrl> findProxyLinkInPage(const QString& text, const QString& webLinkHost);
bool isTelegramProxyLink(const QUrl& link, const QString& webLinkHost);
bool hasProxyParameters(const QUrl& link);
// A 3xx answer's non-empty Location ("&amp;" read as "&") resolved against `address`.
std::optional<QUrl> redirectTarget(const QUrl& address, int status, const QByteArray& location);

struct FreeProxyFetchOptions {
    QString webLinkHost = QStringLiteral("t.me");
    std::chrono::milliseconds connectTimeout{8'000};
    std::chrono::milliseconds headTimeout{12'000};
    // The whole fetch, every round and body included.
    std::chrono::milliseconds totalTimeout{30'000};
    qint64 maxBodyBytes = 1024 * 1024;
    int maxRounds = 8;
    // Tests: plain http to a loopback address, and the loopback server's CA.
    bool allowLoopbackHttp = false;
    QList<QSslCertificate> extraCaCertificates;
};

// Follows the page's redirects by hand (https only) until a Telegram proxy link turns up, in a
// Location or in the page text. Throws a plain failure with the page's texts, or a transport
// failure.
QCoro::Task<QUrl> fetchFreeProxyLink(QUrl pageAddress, FreeProxyFetchOptions options = {});

}  // namespace zavro
