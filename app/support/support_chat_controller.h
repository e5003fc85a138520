#pragma once

// The support chat: one WebSocket to the backend's chat endpoint, opened lazily by the first
// join or send and reused until the server ends it. Joining asks for a snapshot of the dialog;
// each sent message waits for the acknowledgement that carries its client_message_id. The
// screen reads messages, error text, joining and sending, and is told of every change.

#include "app/core/async_kit.h"
#include "app/support/support_chat_frames.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace zavro {

class UserManagerApi;

struct SupportChatTimings {
    Millis connectReady{std::chrono::seconds(10)};
    Millis joinWait{std::chrono::seconds(12)};
    Millis sendWait{std::chrono::seconds(15)};
};

// Where the chat lives and how it is reached.
struct SupportChatEndpoint {
    QUrl uri;
    QSslConfiguration tls;

    // "wss://<API host>/user-manager/support/chat/ws", or the whole URI a deployment sets.
    static QUrl chatUri(const QString& apiHost, const QString& overrideUri = {});
    // The process's API host, chat setting and trust.
    static SupportChatEndpoint forProcess();
};

class SupportChatController : public QObject {
    Q_OBJECT
public:
    using Message = usermanager::SupportDialogMessageInfo;

    // The newest messages kept; older ones leave the list first.
    static constexpr size_t kMaxMessages = support_chat::MessageList::kMaxMessages;
    // A larger incoming frame or message closes the connection with an error text.
    static constexpr qint64 kMaxIncomingBytes = 1024 * 1024;

    SupportChatController(UserManagerApi& api, SupportChatEndpoint endpoint,
                          SupportChatTimings timings = {}, TimerFactory& timers = systemTimers(),
                          const Clock& clock = systemClock(), QObject* parent = nullptr);
    ~SupportChatController() override;

    // Never fails: failures end in the error text. A second join waits for the running one.
    QCoro::Task<void> join();
    // True when the server acknowledged the message as successful. Blank text, or a send
    // already running, gives false at once.
    QCoro::Task<bool> sendMessage(QString text, QString locale);
    // Completes every waiter (sends with false), closes the socket; no notifications after it.
    void dispose();

    // Oldest first, at most kMaxMessages.
    const std::deque<Message>& messages() const { return m_messages.items(); }
    const std::optional<QString>& errorText() const { return m_errorText; }
    bool joining() const { return m_joining; }
    bool sending() const { return m_sending; }
    bool disposed() const { return m_disposed; }
    // Sockets opened so far (tests).
    int socketsOpened() const { return m_socketsOpened; }

    // The "locale" of a message frame: the language code with deprecated codes mapped.
    static QString frameLanguage(const QString& locale);

signals:
    void changed();

private:
    struct Waiter;

    QCoro::Task<void> connectChannel();
    QCoro::Task<void> openSocket();
    void closeSocket();
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    void onFrame(const nlohmann::ordered_json& frame);
    void onSnapshotFrame(const nlohmann::ordered_json& frame);
    void onMessageFrame(const nlohmann::ordered_json& frame);
    void onErrorFrame(const nlohmann::ordered_json& frame);
    void onStreamError(const QString& text);
    void onStreamEnd();
    void completeJoinWaiter();
    void completeSend(const QString& clientMessageId, bool value);
    void failAllSends();
    void notify();

    UserManagerApi* m_api;
    SupportChatEndpoint m_endpoint;
    SupportChatTimings m_timings;
    TimerFactory* m_timers;
    const Clock* m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QPointer<QWebSocket> m_socket;
    std::shared_ptr<SharedTask<void>> m_opening;
    std::shared_ptr<Waiter> m_joinWaiter;
    std::map<QString, std::shared_ptr<Waiter>> m_pendingSends;
    bool m_disposed = false;
    bool m_joining = false;
    bool m_sending = false;
    std::optional<QString> m_errorText;
    support_chat::MessageList m_messages;
    int m_socketsOpened = 0;
};

}  // namespace zavro
