/*
 * Runs a support chat over one authenticated WebSocket, keeping the message list, the error text
 * and the busy flags that listeners read after changed(). join() and sendMessage() both go through
 * connectChannel(), send a JSON frame and suspend on a Waiter. Incoming data passes through
 * onText() or onBinary() to onFrame(), whose handlers update the state and complete the matching
 * waiter; a stream error, stream end or dispose() completes the waiters too. The controller can be
 * destroyed while a coroutine is suspended, so coroutines hold their own copy of m_alive and test
 * it before touching members again. No lock guards this state, so calls belong on the controller's
 * thread.
 */
#include "app/support/support_chat_controller.h"

#include "app/api/app_error.h"
#include "app/api/backend_endpoint.h"
#include "app/api/user_manager_api.h"
#include "app/core/json_text.h"
#include "app/support/support_settings.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLocale>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QWebSocket>

#include <coroutine>
#include <utility>

namespace zavro {

using Json = nlohmann::ordered_json;

namespace {

// Microseconds since the epoch, never the same twice in this process.
qint64 nextMessageMicros(qint64 nowMs) {
    static qint64 last = 0;
    qint64 micros = nowMs * 1000;
    // Covers two calls in one millisecond and a clock set back: for nowMs 5 twice, the results are
    // 5000 and 5001.
    if (micros <= last) micros = last + 1;
    last = micros;
    return micros;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// ---- endpoint ----

QUrl SupportChatEndpoint::chatUri(const QString& apiHost, const QString& overrideUri) {
    // An override replaces the whole address, scheme included; openSocket() still checks that
    // scheme before it sends the token.
    if (!overrideUri.trimmed().isEmpty()) return QUrl(overrideUri.trimmed());
    QUrl uri;
    uri.setScheme(QStringLiteral("wss"));
    uri.setHost(apiHost);
    uri.setPath(QStringLiteral("/user-manager/support/chat/ws"));
    return uri;
}

SupportChatEndpoint SupportChatEndpoint::forProcess() {
    const BackendEndpoint& backend = UserManagerApi::instance().endpoint();
    return SupportChatEndpoint{
        chatUri(backend.host, SupportDeploymentSettings::instance().supportChatUri),
        backendTlsConfiguration(backend.extraCaFile)};
}

// ---- waiting ----

struct SupportChatController::Waiter {
    // A one-shot result that several coroutines can await. Once done is set, value is final and
    // later waits return without suspending.
    bool done = false;
    bool value = false;
    std::vector<std::coroutine_handle<>> handles;

    void complete(bool result) {
        // The first result wins: a socket that connects and then drops still reads as connected to
        // whoever waited for the opening.
        if (done) return;
        done = true;
        value = result;
        // Resumed on a later turn, never inside the signal or call that completed it.
        for (auto handle : std::exchange(handles, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

// Holds a bare pointer, so the coroutine that awaits it must keep the waiter alive; waitFor() does
// so.
template <class W>
struct WaiterAwaiter {
    W* waiter;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> h) { waiter->handles.push_back(h); }
    void await_resume() const noexcept {}
};

// Takes the shared pointer by value so that the coroutine frame owns the waiter, even after the
// controller drops its own reference.
template <class W>
QCoro::Task<bool> waitFor(std::shared_ptr<W> waiter) {
    WaiterAwaiter<W> done{waiter.get()};
    co_await done;
    co_return waiter->value;
}

}  // namespace

// ---- controller ----

SupportChatController::SupportChatController(UserManagerApi& api, SupportChatEndpoint endpoint,
                                             SupportChatTimings timings, TimerFactory& timers,
                                             const Clock& clock, QObject* parent)
    : QObject(parent),
      m_api(&api),
      m_endpoint(std::move(endpoint)),
      m_timings(timings),
      m_timers(&timers),
      m_clock(&clock) {}

SupportChatController::~SupportChatController() {
    // Completes the waiters, but their coroutines resume on a later turn, when this object is
    // gone. They then find the shared flag cleared below and leave without touching members.
    dispose();
    *m_alive = false;
}

QString SupportChatController::frameLanguage(const QString& locale) {
    // QLocale normalises the tag, so "pt-BR" becomes "pt_BR" and then "pt". A tag it does not know
    // yields "C", and the text before the first underscore or hyphen is used instead.
    QString language = QLocale(locale).name().section(u'_', 0, 0);
    if (language == u"C" || language.isEmpty())
        language = locale.section(u'_', 0, 0).section(u'-', 0, 0);
    // Codes the standard has since replaced.
    if (language == u"iw") return QStringLiteral("he");
    if (language == u"in") return QStringLiteral("id");
    if (language == u"ji") return QStringLiteral("yi");
    if (language == u"jw") return QStringLiteral("jv");
    return language;
}

// Callers change their state first and notify last, so a listener reads a finished update.
void SupportChatController::notify() {
    if (!m_disposed) emit changed();
}

QCoro::Task<void> SupportChatController::connectChannel() {
    // m_socket is set only after a completed handshake, so a non-null value means there is nothing
    // to wait for.
    if (m_socket) co_return;
    // Joins and sends that connect at once share one opening.
    if (!m_opening) m_opening = std::make_shared<SharedTask<void>>(openSocket());
    // The local copy keeps the shared opening alive while this coroutine waits, even if dispose()
    // or another caller resets m_opening.
    auto opening = m_opening;
    auto alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await opening->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared after success and failure alike, so that a later call can try again. The comparison
    // spares a newer opening that another caller may have started before this one resumed.
    if (*alive && m_opening == opening) m_opening.reset();
    if (failure) std::rethrow_exception(failure);
    // The socket may have closed between the end of the opening and this point. Both callers use
    // m_socket without a null check, so it has to be tested here.
    if (!*alive || m_disposed || !m_socket)
        throw AppError(QString::fromUtf8("support chat was closed"));
}

QCoro::Task<void> SupportChatController::openSocket() {
    auto alive = m_alive;
    UserManagerApi* api = m_api;
    co_await api->loadTokens();
    if (!*alive || m_disposed) throw AppError(QString::fromUtf8("support chat was closed"));
    // A missing token and one of blanks only are treated alike, and both are refused before a
    // socket exists.
    const QString token = api->accessToken().value_or(QString()).trimmed();
    if (token.isEmpty())
        throw AppError(QString::fromUtf8("support chat requires an active session"));

    const QUrl uri = m_endpoint.uri;
    const QString scheme = uri.scheme().toLower();
    // The bearer token never travels in the clear: plain ws:// only to this machine.
    if (scheme != u"wss" && !(scheme == u"ws" && isLoopbackHost(uri.host()))) {
        throw AppError(QString::fromUtf8(
            "support chat refuses an unencrypted connection; the chat address must use wss://"));
    }

    // The socket is a child of the controller and can be deleted during the wait below; QPointer
    // then reads null instead of dangling.
    QPointer<QWebSocket> socket =
        new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(m_endpoint.tls);
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingBytes));
    // Three signals feed this one waiter: connected gives true, disconnected and error give false.
    // They are attached before open() so that no outcome is missed.
    auto ready = std::make_shared<Waiter>();
    const auto c1 =
        QObject::connect(socket, &QWebSocket::connected, this, [ready] { ready->complete(true); });
    const auto c2 = QObject::connect(socket, &QWebSocket::disconnected, this,
                                     [ready] { ready->complete(false); });
    const auto c3 =
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [ready] { ready->complete(false); });
    QNetworkRequest request(uri);
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    socket->open(request);
    // Counts attempts, including those that fail afterwards.
    ++m_socketsOpened;

    bool opened = false;
    std::exception_ptr failure;
    try {
        // False means the socket closed or failed; an exception means the time ran out or the wait
        // itself failed.
        opened = co_await withTimeout(waitFor(ready), m_timings.connectReady, *m_timers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) throw AppError(QString::fromUtf8("support chat was closed"));
    // These handlers serve the opening only and are removed before the socket is aborted or gets
    // its lasting handlers.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    if (failure || !opened || m_disposed || !socket) {
        // Read before abort(), while the socket still holds the error of the failed attempt.
        const QString reason = socket ? socket->errorString() : QString();
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        // Rethrown unchanged so that join() and sendMessage() can recognise a timeout and report
        // it in their own words.
        if (failure) std::rethrow_exception(failure);
        if (m_disposed) throw AppError(QString::fromUtf8("support chat was closed"));
        throw AppError(reason.isEmpty() ? QString::fromUtf8("support chat connection failed")
                                        : reason);
    }

    QWebSocket* s = socket;
    QObject::connect(s, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { onText(text); });
    QObject::connect(s, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& bytes) { onBinary(bytes); });
    QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, s] {
                         // Errors of a socket that is no longer connected are left to the
                         // disconnected handler, so one failure is not handled twice.
                         if (m_socket == s && s->state() == QAbstractSocket::ConnectedState)
                             onStreamError(s->errorString());
                     });
    QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
        if (m_socket != s) return;
        // The socket closes itself on a frame or message over the limit.
        if (s->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            m_errorText = QStringLiteral("support chat frame is too large");
        // onStreamEnd() leaves m_errorText alone, so the text set above reaches the listeners.
        onStreamEnd();
    });
    m_socket = s;
}

void SupportChatController::closeSocket() {
    if (!m_socket) return;
    QWebSocket* socket = m_socket;
    // Cleared and disconnected before close(), so that closing on purpose does not come back
    // through onStreamEnd().
    m_socket = nullptr;
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

QCoro::Task<void> SupportChatController::join() {
    if (m_disposed) co_return;
    auto alive = m_alive;
    if (m_joinWaiter) {
        co_await waitFor(m_joinWaiter);
        co_return;
    }
    m_joining = true;
    m_errorText.reset();
    auto waiter = std::make_shared<Waiter>();
    // Stored before connecting, so that dispose() or a stream failure can already complete it
    // during the opening.
    m_joinWaiter = waiter;
    notify();

    std::optional<QString> failure;
    try {
        co_await connectChannel();
        if (!*alive) co_return;
        const Json frame = {{"type", "join"}, {"page_size", 100}, {"page", 1}, {"mark_read", true}};
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
        // The result is ignored because completeJoinWaiter() passes true for error frames and a
        // lost stream as well; m_errorText tells how it went.
        co_await withTimeout(waitFor(waiter), m_timings.joinWait, *m_timers);
    } catch (const TimeoutException&) {
        failure = QString::fromUtf8("support chat did not respond");
    } catch (const AppError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!*alive) co_return;
    // Set only when this coroutine caught something, so an error text stored by a frame handler
    // survives.
    if (failure) m_errorText = failure;
    if (m_joinWaiter == waiter) m_joinWaiter.reset();
    m_joining = false;
    notify();
}

// Resolves to true only when the server acknowledges the message. Blank text, a send already under
// way or a disposed controller gives false at once and leaves m_errorText as it was.
QCoro::Task<bool> SupportChatController::sendMessage(QString text, QString locale) {
    const QString body = text.trimmed();
    if (body.isEmpty() || m_sending || m_disposed) co_return false;
    auto alive = m_alive;
    m_sending = true;
    m_errorText.reset();
    // The id pairs the server's answer with this call: 1700000000000 ms gives
    // "app-1700000000000000".
    const QString id =
        QString::fromUtf8("app-") + QString::number(nextMessageMicros(m_clock->nowMsSinceEpoch()));
    auto pending = std::make_shared<Waiter>();
    // Registered before the frame goes out, so the answer finds its entry and a lost stream can
    // fail it.
    m_pendingSends[id] = pending;
    notify();

    std::optional<QString> failure;
    bool acknowledged = false;
    try {
        co_await connectChannel();
        if (!*alive) co_return false;
        const Json frame = {{"type", "message"},
                            {"body", body.toStdString()},
                            {"client_message_id", id.toStdString()},
                            {"locale", frameLanguage(locale).toStdString()}};
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
        // False without an exception comes from a refused message, a stream failure or dispose();
        // whoever completed the waiter has already removed the entry.
        acknowledged = co_await withTimeout(waitFor(pending), m_timings.sendWait, *m_timers);
    } catch (const TimeoutException&) {
        failure = QString::fromUtf8("support chat did not acknowledge the message");
    } catch (const AppError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!*alive) co_return false;
    if (failure) {
        // After an exception the entry may still be there. Once it is erased, a late
        // acknowledgement completes nothing, though onMessageFrame() still adds its message to the
        // list.
        m_pendingSends.erase(id);
        m_errorText = failure;
        acknowledged = false;
    }
    m_sending = false;
    notify();
    co_return acknowledged;
}

void SupportChatController::dispose() {
    if (m_disposed) return;
    // Set first, so that notify() stays silent and resumed coroutines see it. Later calls return
    // above, which lets the destructor call this again.
    m_disposed = true;
    completeJoinWaiter();
    failAllSends();
    closeSocket();
    // Callers waiting in connectChannel() still hold an opening under way; it finds m_disposed set
    // when its wait ends and aborts its own socket.
    m_opening.reset();
    // No listener hears from this controller again.
    QObject::disconnect(this, &SupportChatController::changed, nullptr, nullptr);
}

void SupportChatController::onText(const QString& text) {
    QString error;
    const std::optional<Json> frame = tryParseJsonText(text.toStdString(), &error);
    if (!frame) {
        onStreamError(error);
        return;
    }
    // Valid JSON that is not an object is not a frame.
    if (frame->is_object()) onFrame(*frame);
}

void SupportChatController::onBinary(const QByteArray& bytes) {
    QStringDecoder strict(QStringConverter::Utf8);
    // The conversion to QString performs the decoding, so it must come before hasError(). The
    // decoder object is used because QString::fromUtf8 would replace bad bytes without reporting
    // them.
    const QString text = strict.decode(bytes);
    if (strict.hasError()) {
        onStreamError(QStringLiteral("support chat frame is not valid UTF-8"));
        return;
    }
    onText(text);
}

// Frames of other types are ignored and leave pending waits running.
void SupportChatController::onFrame(const Json& frame) {
    const QString type = support_chat::frameType(frame);
    if (type == u"snapshot")
        onSnapshotFrame(frame);
    else if (type == u"message")
        onMessageFrame(frame);
    else if (type == u"error")
        onErrorFrame(frame);
}

void SupportChatController::onSnapshotFrame(const Json& frame) {
    if (support_chat::frameSucceeded(frame)) {
        // A successful snapshot replaces the list: entries that do not parse are skipped, and a
        // missing "messages" array leaves it empty. A failed snapshot keeps the old messages.
        m_messages.clear();
        const auto list = frame.find("messages");
        if (list != frame.end() && list->is_array()) {
            // A repeated id replaces its first entry, as a later message frame would.
            for (const Json& item : *list) {
                if (auto message = support_chat::parseMessage(item))
                    m_messages.upsert(std::move(*message));
            }
        }
        m_errorText.reset();
    } else {
        m_errorText = support_chat::frameErrorText(frame);
    }
    completeJoinWaiter();
    notify();
}

void SupportChatController::onMessageFrame(const Json& frame) {
    const QString clientId = support_chat::frameClientMessageId(frame);
    if (support_chat::frameSucceeded(frame)) {
        if (const auto object = frame.find("support_message"); object != frame.end()) {
            if (auto message = support_chat::parseMessage(*object))
                m_messages.upsert(std::move(*message));
        }
        m_errorText.reset();
        // The waiting sendMessage() resumes on a later turn, so listeners notified below still see
        // the send in progress; a second notification follows when it ends.
        completeSend(clientId, true);
    } else {
        m_errorText = support_chat::frameErrorText(frame);
        completeSend(clientId, false);
    }
    notify();
}

void SupportChatController::onErrorFrame(const Json& frame) {
    m_errorText = support_chat::frameErrorText(frame);
    // Ends the send named in the frame, if there is one, and below also a pending join, since
    // either may be what the server rejected.
    completeSend(support_chat::frameClientMessageId(frame), false);
    completeJoinWaiter();
    notify();
}

// The socket stays open, but unreadable data cannot be matched to a request, so the pending join
// and sends are all ended.
void SupportChatController::onStreamError(const QString& text) {
    m_errorText = text;
    completeJoinWaiter();
    failAllSends();
    notify();
}

void SupportChatController::onStreamEnd() {
    if (m_socket) {
        m_socket->disconnect(this);
        // Deferred because this runs inside the socket's own disconnected signal. With m_socket
        // null, the next join or send opens a new connection.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    completeJoinWaiter();
    failAllSends();
    notify();
}

void SupportChatController::completeJoinWaiter() {
    // The waiter is completed but not reset; join() clears it when it resumes.
    if (m_joinWaiter) m_joinWaiter->complete(true);
}

void SupportChatController::completeSend(const QString& clientMessageId, bool value) {
    // Answers without an id, or with one not pending here, complete nothing, so a send they were
    // meant for runs on until its timeout.
    if (clientMessageId.isEmpty()) return;
    auto it = m_pendingSends.find(clientMessageId);
    if (it == m_pendingSends.end()) return;
    // Copied first, because erasing the entry drops the map's reference to the waiter.
    auto waiter = it->second;
    m_pendingSends.erase(it);
    waiter->complete(value);
}

void SupportChatController::failAllSends() {
    // The map is emptied before the waiters complete, so no entry outlives its result.
    auto pending = std::exchange(m_pendingSends, {});
    for (auto& [id, waiter] : pending) waiter->complete(false);
}

}  // namespace zavro
