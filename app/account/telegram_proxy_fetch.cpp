// The fetch of the free proxy page: redirects followed by hand until a proxy link turns up.
#include "app/account/telegram_links.h"

#include "app/api/app_error.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace zavro {

namespace {

// The page fetch's own texts: the same Russian in every locale.
const char* const kProxyNotFound = "По этой ссылке не найден Telegram-прокси.";
// Thrown only once every allowed round has ended in a further redirect.
const char* const kTooManyRedirects =
    "Ссылка на Telegram-прокси слишком много раз перенаправляет запрос.";

// One request of the fetch, from sending it to its head (a redirect) or its whole body.
class FetchRound : public QObject {
    Q_OBJECT
public:
    // A round leaves pending exactly once, through finish(). The handlers return early after that,
    // so late signals from the reply cannot change the result.
    enum class Outcome { pending, redirect, body, tooLarge, failed };

    FetchRound(QNetworkReply* reply, const FreeProxyFetchOptions& options)
        : m_reply(reply), m_maxBody(options.maxBodyBytes) {
        m_connect.setSingleShot(true);
        m_head.setSingleShot(true);
        connect(&m_connect, &QTimer::timeout, this, [this] { fail("connection timed out"); });
        connect(&m_head, &QTimer::timeout, this, [this] { fail("no answer in time"); });
        // Both timers start together. By default the request must be sent within 8 seconds and the
        // head must arrive within 12 seconds of the same start, not 12 seconds after sending. Once
        // the head is in, only the fetch's total timer limits the body.
        connect(reply, &QNetworkReply::requestSent, &m_connect, &QTimer::stop);
        connect(reply, &QNetworkReply::metaDataChanged, this, &FetchRound::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &FetchRound::onData);
        connect(reply, &QNetworkReply::finished, this, &FetchRound::onFinished);
        m_connect.start(options.connectTimeout);
        m_head.start(options.headTimeout);
    }

    void fail(const QString& why) {
        if (m_outcome != Outcome::pending) return;
        m_error = why;
        finish(Outcome::failed);
    }

    Outcome outcome() const { return m_outcome; }
    const QByteArray& body() const { return m_body; }
    const QString& error() const { return m_error; }
    int status() const { return m_status; }
    const QByteArray& location() const { return m_location; }

signals:
    void done();

private:
    void onHead() {
        if (m_outcome != Outcome::pending || m_headSeen) return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The signal can come before an HTTP status is known; the round then keeps waiting with
        // its timers running.
        if (!status.isValid()) return;
        m_headSeen = true;
        m_head.stop();
        m_connect.stop();
        m_status = status.toInt();
        m_location = m_reply->rawHeader("Location");
        // A redirect's body is never read.
        if (m_status >= 300 && m_status <= 399 && !m_location.trimmed().isEmpty())
            finish(Outcome::redirect);
    }

    // Data that arrives before the head stays in the reply's buffer and is picked up by a later
    // call, at the latest from onFinished().
    void onData() {
        if (m_outcome != Outcome::pending || !m_headSeen) return;
        // Reads at most one byte beyond the limit, which is enough to tell a full body from an
        // oversized one. With a limit of 10 and 8 bytes held, up to 3 more are read: 10 in total
        // is accepted, 11 is too large.
        m_body += m_reply->read(m_maxBody + 1 - m_body.size());
        if (m_body.size() > m_maxBody) finish(Outcome::tooLarge);
    }

    void onFinished() {
        if (m_outcome != Outcome::pending) return;
        // The head and the last data may not have been handled yet, so both steps are repeated
        // here. Once a head was seen the round ends as a body whatever the status, so the text of
        // an error page is searched as well.
        onHead();
        if (m_outcome != Outcome::pending) return;
        if (!m_headSeen) {
            fail(m_reply->errorString());
            return;
        }
        onData();
        if (m_outcome == Outcome::pending) finish(Outcome::body);
    }

    void finish(Outcome outcome) {
        // Set before abort(), which emits finished() while it runs: onFinished() then finds the
        // round settled and returns. done() goes out last, when every result is readable.
        m_outcome = outcome;
        m_connect.stop();
        m_head.stop();
        if (m_reply && m_reply->isRunning()) m_reply->abort();
        emit done();
    }

    QPointer<QNetworkReply> m_reply;
    qint64 m_maxBody;
    QTimer m_connect;
    QTimer m_head;
    Outcome m_outcome = Outcome::pending;
    bool m_headSeen = false;
    int m_status = 0;
    QByteArray m_location;
    QByteArray m_body;
    QString m_error;
};

bool isFollowable(const QUrl& url, const FreeProxyFetchOptions& options) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (!options.allowLoopbackHttp || scheme != QLatin1String("http")) return false;
    return QHostAddress(url.host()).isLoopback();
}

}  // namespace

// Each round sends one request, waits for its FetchRound to settle, and then returns a link,
// throws, or moves on to the redirect's target. The parameters are taken by value because the
// coroutine goes on using them after its caller's expressions are gone.
QCoro::Task<QUrl> fetchFreeProxyLink(QUrl pageAddress, FreeProxyFetchOptions options) {
    // Deleting the manager closes every connection, on every way out.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!options.extraCaCertificates.isEmpty()) ssl.addCaCertificates(options.extraCaCertificates);
    QTimer total;
    total.setSingleShot(true);
    total.start(options.totalTimeout);

    QUrl address = std::move(pageAddress);
    for (int round = 0; round < options.maxRounds; ++round) {
        // Checked in every round, so a redirect cannot lead to an address the first request would
        // have been refused.
        if (!isFollowable(address, options)) throw AppError(QString::fromUtf8(kProxyNotFound));
        QNetworkRequest request(address);
        // Qt 6 follows redirects by itself unless told otherwise, and each Location has to be seen
        // here because it may be the proxy link.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setSslConfiguration(ssl);
        QNetworkReply* reply = manager->get(request);
        FetchRound current(reply, options);
        auto stop = QObject::connect(&total, &QTimer::timeout, &current,
                                     [&current] { current.fail("the fetch took too long"); });
        // The total timer fires once. If that happened before this round was connected to it, no
        // further signal would come to stop the round.
        if (!total.isActive()) current.fail("the fetch took too long");
        // A round that has already failed has emitted done(); waiting for it now would never end.
        if (current.outcome() == FetchRound::Outcome::pending)
            co_await qCoro(&current, &FetchRound::done);
        QObject::disconnect(stop);
        reply->deleteLater();

        switch (current.outcome()) {
            case FetchRound::Outcome::failed:
                throw std::runtime_error(current.error().toStdString());
            case FetchRound::Outcome::tooLarge:
                throw AppError(QString::fromUtf8(kProxyNotFound));
            case FetchRound::Outcome::body: {
                const auto link =
                    findProxyLinkInPage(QString::fromUtf8(current.body()), options.webLinkHost);
                if (!link) throw AppError(QString::fromUtf8(kProxyNotFound));
                co_return *link;
            }
            case FetchRound::Outcome::redirect:
            case FetchRound::Outcome::pending:
                break;
        }
        const auto target = redirectTarget(address, current.status(), current.location());
        if (!target) throw AppError(QString::fromUtf8(kProxyNotFound));
        // Tested before the next round because a tg link is a result, not something to request:
        // isFollowable() would reject it.
        if (isTelegramProxyLink(*target, options.webLinkHost)) co_return *target;
        address = *target;
    }
    throw AppError(QString::fromUtf8(kTooManyRedirects));
}

}  // namespace zavro

#include "telegram_proxy_fetch.moc"
