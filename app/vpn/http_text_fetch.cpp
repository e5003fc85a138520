/*
 * Runs one GET over a plain TCP socket as a chain of socket signals: the connection sends the
 * request, the written request starts the wait for the head, and incoming data gathers in one
 * buffer from which first the head and then the body is taken. Success, failure, time-out and an
 * early close all end in finish(), which keeps the first result and wakes the waiting coroutine.
 * That coroutine owns the Fetch, so the socket and timer live until it has read the result.
 */
#include "app/vpn/http_text_fetch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringDecoder>
#include <QTcpSocket>

#include <coroutine>
#include <memory>
#include <utility>

namespace zavro {

namespace {

// The body of a chunked answer once its last chunk has arrived; none while incomplete or
// malformed (`malformed` tells the two apart).
std::optional<QByteArray> decodeChunked(const QByteArray& data, bool* malformed) {
    // Decodes from the start on every call, so the caller can simply retry with a longer buffer.
    // For "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1 and the data starts at 3; four
    // bytes are taken, pos moves to 9, and the size 0 there returns "Wiki".
    QByteArray body;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) return std::nullopt;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        // A chunk size may carry an extension: "1a;x=1" is cut to "1a", which is 26 in
        // hexadecimal.
        if (const qsizetype ext = sizeText.indexOf(';'); ext >= 0) sizeText.truncate(ext);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            *malformed = true;
            return std::nullopt;
        }
        pos = lineEnd + 2;
        if (size == 0) return body;
        // Compared without adding to `pos`: a hostile size near 2^63 must not wrap it.
        if (size > data.size() - pos - 2) return std::nullopt;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

class Fetch : public std::enable_shared_from_this<Fetch> {
public:
    Fetch(QUrl url, HttpStepTimings timings, TimerFactory& timers)
        : m_url(std::move(url)), m_timings(timings), m_timer(timers.createTimer()) {}

    void start() {
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] { onConnected(); });
        QObject::connect(&m_socket, &QTcpSocket::bytesWritten, [this] { onWritten(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { onReadyRead(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { onClosed(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] { onClosed(); });
        // The limit is armed before connecting, so a host that never answers still ends the fetch.
        arm(m_timings.connect);
        m_socket.connectToHost(m_url.host(), static_cast<quint16>(m_url.port()));
    }

    bool done() const { return m_done; }
    std::optional<QString> result() const { return m_result; }
    void setWaiter(std::coroutine_handle<> waiter) { m_waiter = waiter; }

private:
    enum class Step { connecting, requesting, head, body };

    // One timer serves all steps; each change of step calls this with that step's own limit, and
    // running out gives no result.
    void arm(Millis limit) {
        m_timer->start(limit, false, [this] { finish(std::nullopt); });
    }

    void onConnected() {
        if (m_done) return;
        m_step = Step::requesting;
        arm(m_timings.request);
        QString path = m_url.path(QUrl::FullyEncoded);
        if (path.isEmpty()) path = QStringLiteral("/");
        if (m_url.hasQuery()) path += u'?' + m_url.query(QUrl::FullyEncoded);
        const QByteArray request =
            "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: " + m_url.host().toLatin1() + ':' +
            QByteArray::number(m_url.port()) + "\r\nconnection: close\r\n\r\n";
        m_socket.write(request);
    }

    void onWritten() {
        if (m_done || m_step != Step::requesting) return;
        // bytesWritten also fires for part of the request, so the wait for the head starts only
        // once nothing is left to send.
        if (m_socket.bytesToWrite() > 0) return;
        m_step = Step::head;
        arm(m_timings.head);
    }

    void onReadyRead() {
        if (m_done) return;
        m_buffer += m_socket.readAll();
        // Before the head is cut off this counts head and body together, afterwards the body with
        // its chunk framing.
        if (m_buffer.size() > m_timings.maxBytes) return finish(std::nullopt);
        // The head may come in pieces, or even before onWritten() has run, so any step before the
        // body looks for the blank line. Once the step is body, a late onWritten() does nothing.
        if (m_step != Step::body) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            if (!readHead(m_buffer.left(headEnd))) return finish(std::nullopt);
            m_buffer.remove(0, headEnd + 4);
            m_step = Step::body;
            // Armed once, so the limit covers the whole body and not each piece of it.
            arm(m_timings.body);
        }
        // The same read may have brought the body along with the head, and no further readyRead is
        // certain to follow, so the body is tried at once.
        tryBody(false);
    }

    // Status 200 and the framing of the body.
    bool readHead(const QByteArray& head) {
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. "HTTP/1.1 200 OK" then gives "HTTP/1.1", "200" and "OK"; the reason text is not
        // looked at.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "200")
            return false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                m_contentLength = value.toLongLong(&ok);
                // A length over maxBytes is refused here, before its body is waited for.
                if (!ok || m_contentLength < 0 || m_contentLength > m_timings.maxBytes)
                    return false;
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_chunked = true;
            }
        }
        return true;
    }

    // Ends the fetch if the body is complete, else waits for more data. With `closed` set nothing
    // more can come, so every branch then ends the fetch. Chunked framing is tried first and wins
    // over a content length.
    void tryBody(bool closed) {
        if (m_step != Step::body) return finish(std::nullopt);
        if (m_chunked) {
            bool malformed = false;
            if (auto body = decodeChunked(m_buffer, &malformed)) return finish(decode(*body));
            if (malformed || closed) finish(std::nullopt);
            return;
        }
        if (m_contentLength >= 0) {
            // Bytes beyond the stated length are cut off before decoding.
            if (m_buffer.size() >= m_contentLength)
                return finish(decode(m_buffer.left(m_contentLength)));
            if (closed) finish(std::nullopt);
            return;
        }
        // Without framing the body ends with the connection.
        if (closed) finish(decode(m_buffer));
    }

    // Both the disconnected and the error signal lead here; the first one ends the fetch and
    // m_done stops the second. Bytes still held by the socket are taken first, since they may
    // complete the body.
    void onClosed() {
        if (m_done) return;
        m_buffer += m_socket.readAll();
        if (m_step == Step::body) return tryBody(true);
        finish(std::nullopt);
    }

    static std::optional<QString> decode(const QByteArray& bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        // The decoding runs when its result is assigned to the string above, so errors can be
        // asked for only after that.
        if (decoder.hasError()) return std::nullopt;
        return text;
    }

    void finish(std::optional<QString> result) {
        if (m_done) return;
        m_done = true;
        m_result = std::move(result);
        m_timer->stop();
        // The signals are cut before the abort, which could otherwise call onClosed() from inside
        // finish().
        m_socket.disconnect();
        m_socket.abort();
        // Resumed on a later turn: the socket may be inside its own signal right now.
        if (auto waiter = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    QUrl m_url;
    HttpStepTimings m_timings;
    std::unique_ptr<Timer> m_timer;
    QTcpSocket m_socket;
    Step m_step = Step::connecting;
    QByteArray m_buffer;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    bool m_done = false;
    std::optional<QString> m_result;
    std::coroutine_handle<> m_waiter;
};

struct FetchAwaiter {
    Fetch* fetch;
    // A fetch that ended inside start() had no waiter to resume, so the coroutine must not suspend
    // then.
    bool await_ready() const noexcept { return fetch->done(); }
    void await_suspend(std::coroutine_handle<> h) { fetch->setWaiter(h); }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<std::optional<QString>> fetchHttpText(QUrl url, HttpStepTimings timings,
                                                  TimerFactory& timers) {
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 ||
        url.scheme() != QLatin1String("http")) {
        co_return std::nullopt;
    }
    auto fetch = std::make_shared<Fetch>(std::move(url), timings, timers);
    fetch->start();
    FetchAwaiter finished{fetch.get()};
    co_await finished;
    co_return fetch->result();
}

}  // namespace zavro
