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

#include <cmath>
#include <coroutine>
#include <limits>
#include <utility>

namespace zavro {

using Json = nlohmann::ordered_json;

namespace {

const Json* member(const Json& object, const char* snake, const char* camel = nullptr) {
    auto it = object.find(snake);
    if (it != object.end()) return &*it;
    if (camel) {
        it = object.find(camel);
        if (it != object.end()) return &*it;
    }
    return nullptr;
}

QString textOf(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

qint64 timeOf(const Json* value) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (!value) return 0;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const quint64 n = value->get<quint64>();
            return n > quint64(kMax) ? kMax : qint64(n);
        }
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        // Out of range is clamped: converting such a double to an integer is undefined.
        const double n = std::round(value->get<double>());
        if (std::isnan(n)) return 0;
        if (n >= 0x1p63) return kMax;
        if (n < -0x1p63) return kMin;
        return qint64(n);
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value->get<std::string>()).toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Microseconds since the epoch, never the same twice in this process.
qint64 nextMessageMicros(qint64 nowMs) {
    static qint64 last = 0;
    qint64 micros = nowMs * 1000;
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

// ---- frames ----

namespace support_chat {

bool frameSucceeded(const Json& frame) {
    const Json* success = member(frame, "success");
    if (!success) return true;
    if (success->is_boolean()) return success->get<bool>();
    return textOf(success).toLower() == u"true";
}

QString frameErrorText(const Json& frame) {
    const QString message = textOf(member(frame, "message")).trimmed();
    if (!message.isEmpty()) return message;
    return textOf(member(frame, "error_code")).trimmed();
}

std::optional<usermanager::SupportDialogMessageInfo> parseMessage(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const QString id = textOf(member(object, "message_id", "messageId"));
    if (id.trimmed().isEmpty()) return std::nullopt;
    usermanager::SupportDialogMessageInfo m;
    m.set_message_id(id.toStdString());
    m.set_ticket_id(textOf(member(object, "ticket_id", "ticketId")).toStdString());
    m.set_author_type(textOf(member(object, "author_type", "authorType")).toStdString());
    m.set_body(textOf(member(object, "body")).toStdString());
    m.set_source(textOf(member(object, "source")).toStdString());
    m.set_delivery_state(textOf(member(object, "delivery_state", "deliveryState")).toStdString());
    m.set_delivered_at_unix(timeOf(member(object, "delivered_at_unix", "deliveredAtUnix")));
    m.set_read_at_unix(timeOf(member(object, "read_at_unix", "readAtUnix")));
    m.set_created_at_unix(timeOf(member(object, "created_at_unix", "createdAtUnix")));
    return m;
}

}  // namespace support_chat

// ---- endpoint ----

QUrl SupportChatEndpoint::chatUri(const QString& apiHost, const QString& overrideUri) {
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
    bool done = false;
    bool value = false;
    std::vector<std::coroutine_handle<>> handles;

    void complete(bool result) {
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

template <class W>
struct WaiterAwaiter {
    W* waiter;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> h) { waiter->handles.push_back(h); }
    void await_resume() const noexcept {}
};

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
    dispose();
    *m_alive = false;
}

QString SupportChatController::frameLanguage(const QString& locale) {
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

void SupportChatController::notify() {
    if (!m_disposed) emit changed();
}

QCoro::Task<void> SupportChatController::connectChannel() {
    if (m_socket) co_return;
    // Joins and sends that connect at once share one opening.
    if (!m_opening) m_opening = std::make_shared<SharedTask<void>>(openSocket());
    auto opening = m_opening;
    auto alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await opening->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive && m_opening == opening) m_opening.reset();
    if (failure) std::rethrow_exception(failure);
    if (!*alive || m_disposed || !m_socket)
        throw AppError(QString::fromUtf8("support chat was closed"));
}

QCoro::Task<void> SupportChatController::openSocket() {
    auto alive = m_alive;
    UserManagerApi* api = m_api;
    co_await api->loadTokens();
    if (!*alive || m_disposed) throw AppError(QString::fromUtf8("support chat was closed"));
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

    QPointer<QWebSocket> socket =
        new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(m_endpoint.tls);
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingBytes));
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
    ++m_socketsOpened;

    bool opened = false;
    std::exception_ptr failure;
    try {
        opened = co_await withTimeout(waitFor(ready), m_timings.connectReady, *m_timers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) throw AppError(QString::fromUtf8("support chat was closed"));
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    if (failure || !opened || m_disposed || !socket) {
        const QString reason = socket ? socket->errorString() : QString();
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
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
                         if (m_socket == s && s->state() == QAbstractSocket::ConnectedState)
                             onStreamError(s->errorString());
                     });
    QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
        if (m_socket != s) return;
        // The socket closes itself on a frame or message over the limit.
        if (s->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            m_errorText = QStringLiteral("support chat frame is too large");
        onStreamEnd();
    });
    m_socket = s;
}

void SupportChatController::closeSocket() {
    if (!m_socket) return;
    QWebSocket* socket = m_socket;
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
    m_joinWaiter = waiter;
    notify();

    std::optional<QString> failure;
    try {
        co_await connectChannel();
        if (!*alive) co_return;
        const Json frame = {{"type", "join"}, {"page_size", 100}, {"page", 1}, {"mark_read", true}};
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
        co_await withTimeout(waitFor(waiter), m_timings.joinWait, *m_timers);
    } catch (const TimeoutException&) {
        failure = QString::fromUtf8("support chat did not respond");
    } catch (const AppError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!*alive) co_return;
    if (failure) m_errorText = failure;
    if (m_joinWaiter == waiter) m_joinWaiter.reset();
    m_joining = false;
    notify();
}

QCoro::Task<bool> SupportChatController::sendMessage(QString text, QString locale) {
    const QString body = text.trimmed();
    if (body.isEmpty() || m_sending || m_disposed) co_return false;
    auto alive = m_alive;
    m_sending = true;
    m_errorText.reset();
    const QString id =
        QString::fromUtf8("app-") + QString::number(nextMessageMicros(m_clock->nowMsSinceEpoch()));
    auto pending = std::make_shared<Waiter>();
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
    m_disposed = true;
    completeJoinWaiter();
    failAllSends();
    closeSocket();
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
    const QString text = strict.decode(bytes);
    if (strict.hasError()) {
        onStreamError(QStringLiteral("support chat frame is not valid UTF-8"));
        return;
    }
    onText(text);
}

void SupportChatController::onFrame(const Json& frame) {
    const Json* typeValue = member(frame, "type");
    const QString type = textOf(typeValue).toLower();
    if (type == u"snapshot")
        onSnapshotFrame(frame);
    else if (type == u"message")
        onMessageFrame(frame);
    else if (type == u"error")
        onErrorFrame(frame);
}

void SupportChatController::onSnapshotFrame(const Json& frame) {
    if (support_chat::frameSucceeded(frame)) {
        clearMessages();
        const Json* list = member(frame, "messages");
        if (list && list->is_array()) {
            // A repeated id replaces its first entry, as a later message frame would.
            for (const Json& item : *list) {
                if (auto message = support_chat::parseMessage(item))
                    upsertMessage(std::move(*message));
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
    const QString clientId = textOf(member(frame, "client_message_id"));
    if (support_chat::frameSucceeded(frame)) {
        const Json* object = member(frame, "support_message");
        if (object) {
            if (auto message = support_chat::parseMessage(*object))
                upsertMessage(std::move(*message));
        }
        m_errorText.reset();
        completeSend(clientId, true);
    } else {
        m_errorText = support_chat::frameErrorText(frame);
        completeSend(clientId, false);
    }
    notify();
}

void SupportChatController::onErrorFrame(const Json& frame) {
    m_errorText = support_chat::frameErrorText(frame);
    completeSend(textOf(member(frame, "client_message_id")), false);
    completeJoinWaiter();
    notify();
}

void SupportChatController::onStreamError(const QString& text) {
    m_errorText = text;
    completeJoinWaiter();
    failAllSends();
    notify();
}

void SupportChatController::onStreamEnd() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    completeJoinWaiter();
    failAllSends();
    notify();
}

// Replaced in place by its id, or appended; a flood costs one lookup per message, and only the
// newest kMaxMessages stay.
void SupportChatController::upsertMessage(Message message) {
    const QString id = QString::fromStdString(message.message_id()).trimmed();
    if (const auto same = m_messageNumbers.constFind(id); same != m_messageNumbers.constEnd()) {
        m_messages[size_t(*same - m_firstNumber)] = std::move(message);
        return;
    }
    m_messageNumbers.insert(id, m_firstNumber + qint64(m_messages.size()));
    m_messages.push_back(std::move(message));
    while (m_messages.size() > kMaxMessages) {
        m_messageNumbers.remove(QString::fromStdString(m_messages.front().message_id()).trimmed());
        m_messages.pop_front();
        ++m_firstNumber;
    }
}

void SupportChatController::clearMessages() {
    m_messages.clear();
    m_messageNumbers.clear();
    m_firstNumber = 0;
}

void SupportChatController::completeJoinWaiter() {
    if (m_joinWaiter) m_joinWaiter->complete(true);
}

void SupportChatController::completeSend(const QString& clientMessageId, bool value) {
    if (clientMessageId.isEmpty()) return;
    auto it = m_pendingSends.find(clientMessageId);
    if (it == m_pendingSends.end()) return;
    auto waiter = it->second;
    m_pendingSends.erase(it);
    waiter->complete(value);
}

void SupportChatController::failAllSends() {
    auto pending = std::exchange(m_pendingSends, {});
    for (auto& [id, waiter] : pending) waiter->complete(false);
}

}  // namespace zavro
