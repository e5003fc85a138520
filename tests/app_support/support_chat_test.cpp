#include "app/support/support_chat_controller.h"

#include "app/api/user_manager_api.h"
#include "app/core/secure_store.h"
#include "tests/api/policy/policy_fixture.h"

#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;
using testing::awaitTask;
using testing::spinUntil;
using namespace std::chrono_literals;

// A real chat server on loopback (plain ws:// is allowed only there), scripted by the test.
class ChatServer : public QObject {
public:
    ChatServer() : server(QStringLiteral("test-chat"), QWebSocketServer::NonSecureMode) {
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                authorizations << socket->request().rawHeader("authorization");
                sockets << socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                                 [this](const QString& text) {
                                     frames.push_back(Json::parse(text.toStdString()));
                                     if (onFrame) onFrame(frames.back());
                                 });
            }
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl uri() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/user-manager/support/chat/ws")
                        .arg(server.serverPort()));
    }
    void send(const Json& frame) {
        sockets.back()->sendTextMessage(QString::fromStdString(frame.dump()));
    }

    QWebSocketServer server;
    QList<QWebSocket*> sockets;
    QList<QByteArray> authorizations;
    std::vector<Json> frames;
    std::function<void(const Json&)> onFrame;
};

class SupportChatTest : public policy_test::StoreTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        secure->values[SecureKeys::grpcAccessToken] = " a-1 ";
        chat = std::make_unique<SupportChatController>(api, SupportChatEndpoint{server.uri(), {}},
                                                       timings);
    }

    Json ack(const Json& frame, const char* messageId, const char* success = nullptr) {
        Json out = {{"type", "Message"}};
        if (success) out["success"] = success;
        out["client_message_id"] = frame["client_message_id"];
        out["support_message"] = {
            {"message_id", messageId}, {"author_type", "user"}, {"body", frame["body"]}};
        return out;
    }

    UserManagerApi api;
    SupportChatTimings timings{2s, 2s, 2s};
    ChatServer server;
    std::unique_ptr<SupportChatController> chat;
};

TEST_F(SupportChatTest, JoinSendsTheTokenAndTakesTheSnapshot) {
    server.onFrame = [this](const Json& frame) {
        if (frame["type"] != "join") return;
        server.send({{"type", "snapshot"},
                     {"dialog", {{"ticket_id", "t-1"}}},
                     {"messages",
                      {{{"messageId", "m-1"}, {"authorType", "support"}, {"createdAtUnix", 1.6}},
                       {{"message_id", " "}, {"body", "no id: dropped"}},
                       "not an object",
                       {{"message_id", "m-2"},
                        {"messageId", "camel loses"},
                        {"created_at_unix", "1700000000"},
                        {"read_at_unix", 1099511627776},
                        {"delivered_at_unix", true}}}}});
    };
    int changes = 0;
    QObject::connect(chat.get(), &SupportChatController::changed, [&] { ++changes; });
    awaitTask(chat->join());

    EXPECT_EQ(server.authorizations, (QList<QByteArray>{"Bearer a-1"}));
    ASSERT_EQ(server.frames.size(), 1u);
    EXPECT_EQ(server.frames[0].dump(),
              R"({"type":"join","page_size":100,"page":1,"mark_read":true})");
    ASSERT_EQ(chat->messages().size(), 2u);
    EXPECT_EQ(chat->messages()[0].author_type(), "support");
    EXPECT_EQ(chat->messages()[0].created_at_unix(), 2);
    EXPECT_EQ(chat->messages()[1].message_id(), "m-2");
    EXPECT_EQ(chat->messages()[1].created_at_unix(), 1'700'000'000);
    EXPECT_EQ(chat->messages()[1].read_at_unix(), 1'099'511'627'776);
    EXPECT_EQ(chat->messages()[1].delivered_at_unix(), 0);
    EXPECT_FALSE(chat->errorText());
    EXPECT_FALSE(chat->joining());
    EXPECT_GE(changes, 2);
}

TEST_F(SupportChatTest, SendWaitsForItsOwnAcknowledgement) {
    server.onFrame = [this](const Json& frame) {
        if (frame["type"] == "join") {
            server.send(
                {{"type", "snapshot"}, {"messages", {{{"message_id", "m-1"}, {"body", "old"}}}}});
            return;
        }
        // Someone else's error and a message without an id complete nothing.
        server.send({{"type", "error"}, {"client_message_id", "app-0"}, {"message", "other"}});
        server.send({{"type", "message"},
                     {"support_message", {{"message_id", "m-9"}, {"body", "operator"}}}});
        server.send(ack(frame, "m-1", "TRUE"));
    };
    awaitTask(chat->join());
    EXPECT_FALSE(awaitTask(chat->sendMessage(" \n\t ", "en")));
    EXPECT_EQ(server.frames.size(), 1u);  // a blank text sends nothing

    EXPECT_TRUE(awaitTask(chat->sendMessage("  hello  ", "iw_IL")));
    const Json sent = server.frames.back();
    EXPECT_EQ(sent["body"], "hello");
    EXPECT_EQ(sent["locale"], "he");
    EXPECT_TRUE(QString::fromStdString(sent["client_message_id"]).startsWith("app-"));
    // The acknowledged message took the place of the one with its id; the order stayed.
    ASSERT_EQ(chat->messages().size(), 2u);
    EXPECT_EQ(chat->messages()[0].body(), "hello");
    EXPECT_EQ(chat->messages()[1].body(), "operator");
    EXPECT_FALSE(chat->errorText());
    EXPECT_EQ(chat->socketsOpened(), 1);
}

// A flood of message frames: each is placed by its id in one step, and only the newest
// thousand stay, in order. Prints the time the 20,000 frames took (a figure, not a limit).
TEST_F(SupportChatTest, FloodKeepsTheNewestThousandInOrderAndReplacesByIdInPlace) {
    constexpr int kFrames = 20'000;
    server.onFrame = [this](const Json& frame) {
        if (frame["type"] == "join")
            server.send({{"type", "snapshot"}, {"messages", {{{"message_id", "old"}}}}});
    };
    awaitTask(chat->join());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kFrames; ++i) {
        server.send({{"type", "message"},
                     {"support_message",
                      {{"message_id", "m-" + std::to_string(i)}, {"body", std::to_string(i)}}}});
    }
    // Replaces a kept entry; an id that left the list comes back as the newest.
    server.send({{"type", "message"},
                 {"support_message", {{"message_id", " m-19500 "}, {"body", "edited"}}}});
    server.send({{"type", "message"},
                 {"support_message", {{"message_id", "m-5"}, {"body", "back"}}}});
    ASSERT_TRUE(spinUntil(
        [&] { return !chat->messages().empty() && chat->messages().back().body() == "back"; },
        120'000));
    std::printf("support chat: %d message frames handled in %lld ms\n", kFrames + 2,
                static_cast<long long>(clock.elapsed()));

    const auto& messages = chat->messages();
    ASSERT_EQ(messages.size(), SupportChatController::kMaxMessages);
    EXPECT_EQ(messages.front().message_id(), "m-19001");
    EXPECT_EQ(messages[498].message_id(), "m-19499");
    EXPECT_EQ(messages[499].body(), "edited");
    EXPECT_EQ(messages[500].message_id(), "m-19501");
    EXPECT_EQ(messages[998].message_id(), "m-19999");
    EXPECT_EQ(messages.back().message_id(), "m-5");
}

TEST_F(SupportChatTest, SnapshotKeepsTheNewestThousandAndOneEntryPerId) {
    Json list = Json::array();
    for (int i = 0; i < 1500; ++i)
        list.push_back({{"message_id", "s-" + std::to_string(i)}, {"body", std::to_string(i)}});
    list.push_back({{"message_id", "s-1499"}, {"body", "again"}});
    server.onFrame = [&](const Json& frame) {
        if (frame["type"] == "join") server.send({{"type", "snapshot"}, {"messages", list}});
    };
    awaitTask(chat->join());
    ASSERT_EQ(chat->messages().size(), SupportChatController::kMaxMessages);
    EXPECT_EQ(chat->messages().front().message_id(), "s-500");
    EXPECT_EQ(chat->messages().back().body(), "again");
    // A later message frame still finds entries of the snapshot by id.
    server.send({{"type", "message"},
                 {"support_message", {{"message_id", "s-500"}, {"body", "edited"}}}});
    ASSERT_TRUE(spinUntil([&] { return chat->messages().front().body() == "edited"; }));
    EXPECT_EQ(chat->messages().size(), SupportChatController::kMaxMessages);
}

// Past 1 MiB, whether in one frame or in many, the connection closes with an error text and
// the pending send fails; the next send opens a new connection.
TEST_F(SupportChatTest, IncomingDataOverTheLimitClosesWithAnErrorText) {
    constexpr qint64 kLimit = SupportChatController::kMaxIncomingBytes;
    // A frame object of exactly `bytes` bytes.
    auto padded = [](qint64 bytes) {
        Json frame = {{"type", "note"}, {"pad", ""}};
        frame["pad"] = std::string(size_t(bytes - qint64(frame.dump().size())), 'x');
        return QString::fromStdString(frame.dump());
    };
    struct Case {
        const char* what;
        quint64 outgoingFrameBytes;
        qint64 messageBytes;
        bool refused;
    };
    for (const Case& c : {Case{"one frame at the limit", quint64(kLimit), kLimit, false},
                          Case{"one frame past it", 4 * quint64(kLimit), kLimit + 1, true},
                          Case{"many small frames past it", 64 * 1024, kLimit + 1, true},
                          Case{"8 MiB in one frame", 16 * quint64(kLimit), 8 * kLimit, true}}) {
        SCOPED_TRACE(c.what);
        // Made before the send: writing out megabytes of JSON is slow under the sanitizers and
        // would eat into the send's wait for its acknowledgement.
        const QString message = padded(c.messageBytes);
        server.onFrame = [&, c](const Json& frame) {
            QWebSocket* socket = server.sockets.back();
            socket->setOutgoingFrameSize(c.outgoingFrameBytes);
            socket->sendTextMessage(message);
            if (!c.refused) server.send(ack(frame, "m-1"));
        };
        const qsizetype socketsBefore = server.sockets.size();
        EXPECT_EQ(awaitTask(chat->sendMessage("hi", "en")), !c.refused);
        if (c.refused) {
            EXPECT_EQ(chat->errorText(), std::optional<QString>("support chat frame is too large"));
            ASSERT_TRUE(spinUntil([&] {
                return server.sockets.back()->state() == QAbstractSocket::UnconnectedState;
            }));
        } else {
            EXPECT_FALSE(chat->errorText());
            // The next case starts on a connection of its own.
            bool ended = false;
            QObject scope;
            QObject::connect(chat.get(), &SupportChatController::changed, &scope,
                             [&] { ended = true; });
            server.sockets.back()->close();
            ASSERT_TRUE(spinUntil([&] { return ended; }));
        }
        EXPECT_EQ(server.sockets.size(), socketsBefore + 1);
    }
}

TEST(SupportChatFrames, TimesOutOfRangeAreClamped) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    struct Case {
        Json value;
        qint64 expected;
    };
    for (const Case& c : {Case{Json(18446744073709551615ull), kMax}, Case{Json(1e300), kMax},
                          Case{Json(-1e300), kMin}, Case{Json(9223372036854775807.0), kMax},
                          Case{Json(-9223372036854775808.0), kMin}, Case{Json(2.5), 3},
                          Case{Json(-7), -7}, Case{Json("123"), 123}}) {
        const auto message =
            support_chat::parseMessage({{"message_id", "m"}, {"created_at_unix", c.value}});
        ASSERT_TRUE(message);
        EXPECT_EQ(message->created_at_unix(), c.expected) << c.value.dump();
    }
}

TEST_F(SupportChatTest, RefusalsEndInTheFramesErrorText) {
    server.onFrame = [this](const Json& frame) {
        if (frame["type"] == "join") {
            server.send(
                {{"type", "snapshot"}, {"success", false}, {"error_code", " dialog_closed "}});
        } else {
            server.send({{"type", "error"},
                         {"client_message_id", frame["client_message_id"]},
                         {"message", " too many messages "}});
        }
    };
    awaitTask(chat->join());
    EXPECT_EQ(chat->errorText(), std::optional<QString>("dialog_closed"));
    EXPECT_FALSE(awaitTask(chat->sendMessage("hi", "en")));
    EXPECT_EQ(chat->errorText(), std::optional<QString>("too many messages"));
    EXPECT_FALSE(chat->sending());
}

TEST_F(SupportChatTest, UndecodableFrameFailsThePendingSendAndOthersAreIgnored) {
    server.onFrame = [this](const Json& frame) {
        if (frame["type"] != "message") return;
        server.sockets.back()->sendTextMessage(QStringLiteral("[]"));
        server.sockets.back()->sendBinaryMessage(QByteArray("{\"type\":\"\xff\"}"));
    };
    EXPECT_FALSE(awaitTask(chat->sendMessage("hi", "en")));
    EXPECT_EQ(chat->errorText(), std::optional<QString>("support chat frame is not valid UTF-8"));
}

TEST_F(SupportChatTest, ServerCloseFailsTheSendAndTheNextOneReconnects) {
    server.onFrame = [this](const Json& frame) {
        if (server.sockets.size() == 1) {
            server.sockets.back()->close();
            return;
        }
        server.send(ack(frame, "m-1"));
    };
    EXPECT_FALSE(awaitTask(chat->sendMessage("first", "en")));
    EXPECT_FALSE(chat->errorText());  // ended by the close, not by the time limit
    EXPECT_TRUE(awaitTask(chat->sendMessage("second", "en")));
    EXPECT_EQ(server.sockets.size(), 2);
    EXPECT_EQ(chat->socketsOpened(), 2);
}

TEST_F(SupportChatTest, SilenceEndsAtTheLimits) {
    timings = {2s, 150ms, 150ms};
    chat = std::make_unique<SupportChatController>(api, SupportChatEndpoint{server.uri(), {}},
                                                   timings);
    awaitTask(chat->join());
    EXPECT_EQ(chat->errorText(), std::optional<QString>("support chat did not respond"));
    EXPECT_FALSE(awaitTask(chat->sendMessage("hi", "en")));
    EXPECT_EQ(chat->errorText(),
              std::optional<QString>("support chat did not acknowledge the message"));
}

TEST_F(SupportChatTest, DisposeDuringASendAnswersFalseAtOnce) {
    auto send = testing::start(chat->sendMessage("hi", "en"));
    ASSERT_TRUE(spinUntil([&] { return !server.frames.empty(); }));
    int changes = 0;
    QObject::connect(chat.get(), &SupportChatController::changed, [&] { ++changes; });
    chat->dispose();
    ASSERT_TRUE(spinUntil([&] { return send->done; }, 1000));
    EXPECT_EQ(send->value, std::optional<bool>(false));
    EXPECT_EQ(changes, 0);
    chat.reset();  // and the controller can go while nothing waits
}

TEST_F(SupportChatTest, RefusesPlainTextOffThisMachineAndMissingSessions) {
    chat = std::make_unique<SupportChatController>(
        api, SupportChatEndpoint{QUrl("ws://support.example/user-manager/support/chat/ws"), {}},
        timings);
    awaitTask(chat->join());
    EXPECT_TRUE(chat->errorText()->contains("wss://"));
    EXPECT_EQ(chat->socketsOpened(), 0);

    secure->values.clear();
    UserManagerApi signedOut;
    SupportChatController noSession(signedOut, SupportChatEndpoint{server.uri(), {}}, timings);
    EXPECT_FALSE(awaitTask(noSession.sendMessage("hi", "en")));
    EXPECT_EQ(noSession.errorText(),
              std::optional<QString>("support chat requires an active session"));
    EXPECT_TRUE(server.sockets.isEmpty());
}

TEST(SupportChatEndpointUri, DefaultAndOverride) {
    EXPECT_EQ(SupportChatEndpoint::chatUri("api.zavro.app").toString(),
              "wss://api.zavro.app/user-manager/support/chat/ws");
    EXPECT_EQ(SupportChatEndpoint::chatUri("api.zavro.app", " wss://127.0.0.1:9/x ").toString(),
              "wss://127.0.0.1:9/x");
}

}  // namespace
}  // namespace zavro
