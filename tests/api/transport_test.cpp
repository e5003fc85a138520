/*
 * Runs unary RPCs over real TLS connections to a backend inside the test process, then checks both
 * ends: the status and response the caller gets, and the path, headers, bytes and deadline the
 * server recorded. A fixture test queues answers under an RPC path, makes calls that block until
 * their coroutine ends, and reads the recorded calls afterwards. The backend hands out queued
 * answers in order, so they must be in place before the call that takes them. The last test uses a
 * backend in demo mode, which answers without anything queued.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app/api/unary_call.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro {
namespace {

using dev::Answer;
using dev::DevBackend;
using namespace std::chrono_literals;

// A local backend and an endpoint that trusts its CA.
class TransportTest : public ::testing::Test {
protected:
    // The order matters: the directory has to exist before the CA file is written into it, and the
    // endpoint is built last because it needs the backend's port and the path of that file.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString caFile = m_dir.filePath("ca.pem");
        ASSERT_TRUE(m_backend.writeCaFile(caFile.toStdString()));
        m_endpoint = BackendEndpoint{"127.0.0.1", m_backend.port(), caFile};
    }

    // Blocks the test until the coroutine has finished, with the Qt event loop running meanwhile.
    // Without a deadline the RPC's own one applies, 10 s for GetMe for example. The request is
    // passed by reference, which is fine for a temporary: it lives until this function has
    // returned.
    UnaryResult call(Rpc rpc, const google::protobuf::Message& request, CallMetadata md = {},
                     std::optional<std::chrono::milliseconds> deadline = {}) {
        return QCoro::waitFor(callUnary(m_endpoint, rpcDescriptor(rpc), request, md, deadline));
    }

    // Declared before the backend, so it is destroyed after it and the CA file stays on disk for
    // as long as the backend exists.
    QTemporaryDir m_dir;
    DevBackend m_backend;
    BackendEndpoint m_endpoint;
};

TEST_F(TransportTest, GetMeRoundTripOverTls) {
    usermanager::GetMeResponse answer;
    answer.set_success(true);
    answer.set_user_id("u-1");
    // An explicit zero must stay different from a field that was not set. The balance is sent as 0
    // and has to read as present, while the plan mode is left out and has to read as absent.
    answer.set_traffic_balance_bytes(0);
    m_backend.enqueue("/usermanager.UserManager/GetMe", Answer::message(answer));

    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest(),
                              {{"authorization", "Bearer t-1"}, {"x-zavro-app-name", "zavro-vpn"}});

    ASSERT_TRUE(result.ok()) << result.status.code << " " << result.status.message;
    // The reference form of dynamic_cast throws on a response of another type. The assertion above
    // comes first because a failed call can carry a null response, which must not be dereferenced.
    const auto& me = dynamic_cast<const usermanager::GetMeResponse&>(*result.response);
    EXPECT_TRUE(me.success());
    EXPECT_EQ(me.user_id(), "u-1");
    EXPECT_TRUE(me.has_traffic_balance_bytes());
    EXPECT_FALSE(me.has_plan_mode());

    const auto calls = m_backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/usermanager.UserManager/GetMe");
    // A request with no field set serialises to zero bytes, so an empty string here shows that the
    // client added nothing of its own.
    EXPECT_EQ(calls[0].requestBytes, "");
    EXPECT_EQ(calls[0].header("authorization"), "Bearer t-1");
    EXPECT_EQ(calls[0].header("x-zavro-app-name"), "zavro-vpn");
}

const std::string kGetMe = "/usermanager.UserManager/GetMe";

// The answer breaks off inside a field: 0x0a opens field 1 as length-delimited and 0x09 announces
// nine bytes, but just the five of "short" follow. The count of 7 covers those two bytes and the
// five letters. A message that does not parse gives an error status and no response, not a
// half-filled one.
TEST_F(TransportTest, MalformedAnswerIsDataLoss) {
    m_backend.enqueue(kGetMe, Answer::raw({std::string("\x0a\x09"
                                                       "short",
                                                       7)}));
    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest());
    EXPECT_EQ(result.status.code, GrpcStatus::kDataLoss);
    EXPECT_EQ(result.response, nullptr);
}

// Both answers end with an OK status, yet a unary call needs exactly one message. The first pass
// of the loop gets none and the second gets two, in the order they were queued.
TEST_F(TransportTest, OkWithoutExactlyOneMessageIsUnimplemented) {
    usermanager::GetMeResponse one;
    one.set_success(true);
    m_backend.enqueue(kGetMe, Answer::raw({}));
    m_backend.enqueue(kGetMe, Answer::raw({one.SerializeAsString(), one.SerializeAsString()}));
    for (int i = 0; i < 2; ++i) {
        UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest());
        EXPECT_EQ(result.status.code, GrpcStatus::kUnimplemented) << i;
        EXPECT_EQ(result.response, nullptr);
    }
}

// One message of length zero is not the same as no message. Answer::raw({""}) sends the former,
// which parses into a response with default values, while Answer::raw({}) in the test above sends
// the latter and fails.
TEST_F(TransportTest, ZeroByteMessageIsAnEmptyAnswer) {
    m_backend.enqueue(kGetMe, Answer::raw({""}));
    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest());
    ASSERT_TRUE(result.ok()) << result.status.message;
    const auto& me = dynamic_cast<const usermanager::GetMeResponse&>(*result.response);
    EXPECT_FALSE(me.success());
    EXPECT_EQ(me.message(), "");
    EXPECT_FALSE(me.has_device_limit_state());
}

// The number outside the enum must reach callers as the unspecified value and must not cost the
// fields around it, so the version after it is checked too. The literal is split before "2.0.0"
// because the digit 2 would otherwise be read as part of the hex escape. Its length is three
// two-byte groups plus five characters, 11 in all.
TEST_F(TransportTest, UnlistedEnumNumberReadsAsZero) {
    // success = true, decision = 9 (not in the enum), latestVersion = "2.0.0"
    m_backend.enqueue("/usermanager.UserManager/GetClientVersionPolicy",
                      Answer::raw({std::string("\x08\x01\x20\x09\x3a\x05"
                                               "2.0.0",
                                               11)}));
    auto policy = QCoro::waitFor(callRpc(m_endpoint, rpcs::GetClientVersionPolicy,
                                         usermanager::GetClientVersionPolicyRequest(), {}));
    EXPECT_TRUE(policy.success());
    EXPECT_EQ(policy.decision(), usermanager::CLIENT_VERSION_POLICY_DECISION_UNSPECIFIED);
    EXPECT_EQ(policy.latest_version(), "2.0.0");
}

TEST_F(TransportTest, BackendStatusReachesTheCallerUnchanged) {
    m_backend.enqueue(kGetMe, Answer::error(16, "refresh token is invalid"));
    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest());
    // The wire number 16 is gRPC's code for an unauthenticated call. Code and text must both
    // arrive as the server sent them.
    EXPECT_EQ(result.status.code, GrpcStatus::kUnauthenticated);
    EXPECT_EQ(result.status.message, "refresh token is invalid");

    // The typed form throws it. (QCoro::waitFor never returns from a throwing task, so the
    // error is caught inside a coroutine.)
    m_backend.enqueue(kGetMe, Answer::error(7, "nope"));
    auto attempt = [this]() -> QCoro::Task<GrpcStatus> {
        try {
            auto call = callRpc(m_endpoint, rpcs::GetMe, usermanager::GetMeRequest(), {});
            co_await call;
        } catch (const GrpcStatusError& e) {
            co_return e.status();
        }
        // Reached when nothing was thrown. The default status does not carry the text "nope", so
        // the checks below fail and the test still ends.
        co_return GrpcStatus{};
    };
    const GrpcStatus thrown = QCoro::waitFor(attempt());
    EXPECT_EQ(thrown.code, GrpcStatus::kPermissionDenied);
    EXPECT_EQ(thrown.message, "nope");
}

TEST_F(TransportTest, HeaderValuesGrpcWouldAbortOnFailTheCallLocally) {
    // Each row holds one illegal header. In the second, a good header stands before the bad one,
    // so checking just the first pair would not be enough. The explicit length of 9 counts the
    // eight characters of "Bearer a" and the 0x7f after them.
    const CallMetadata bad[] = {
        {{"x-locale", "\xd1\x80\xd1\x83"}},                         // non-ASCII locale
        {{"x-zavro-app-name", "zavro-vpn"}, {"x-locale", "en\n"}},  // control character
        {{"authorization", std::string("Bearer a\x7f", 9)}},
        {{"X-Locale", "en"}},  // upper-case name
        {{"", "en"}},
    };
    for (const CallMetadata& md : bad) {
        UnaryResult result = call(Rpc::GetSupportInfo, usermanager::GetSupportInfoRequest(), md);
        EXPECT_EQ(result.status.code, GrpcStatus::kInternal);
        EXPECT_NE(result.status.message.find("not"), std::string::npos);
    }
    // The value itself never appears in the message: it may be a token.
    UnaryResult secret = call(Rpc::GetMe, usermanager::GetMeRequest(),
                              {{"authorization",
                                "Bearer s\xc3\xa9"
                                "cret"}});
    // The searched text is the part after the illegal bytes, so a message quoting the value from
    // there on is caught as well. The literal is split before it because "c" is a hex digit and
    // would be taken into the escape.
    EXPECT_EQ(secret.status.message.find("cret"), std::string::npos);
    // None of the refused calls may have reached the server. This also leaves the record empty for
    // the count of one further down.
    EXPECT_TRUE(m_backend.calls().empty());

    // The process lives on and the next call goes out.
    usermanager::GetSupportInfoResponse answer;
    answer.set_success(true);
    m_backend.enqueue("/usermanager.UserManager/GetSupportInfo", Answer::message(answer));
    UnaryResult ok =
        call(Rpc::GetSupportInfo, usermanager::GetSupportInfoRequest(), {{"x-locale", "ru"}});
    EXPECT_TRUE(ok.ok());
    ASSERT_EQ(m_backend.calls().size(), 1u);
    EXPECT_EQ(m_backend.calls()[0].header("x-locale"), "ru");
}

TEST_F(TransportTest, ServerFromAnUntrustedCaIsRefused) {
    // This backend is not dialled. It serves to write a valid CA file that did not sign the
    // certificate of m_backend.
    DevBackend other({.caCommonName = "Another CA"});
    const QString otherCa = m_dir.filePath("other-ca.pem");
    ASSERT_TRUE(other.writeCaFile(otherCa.toStdString()));

    // Both endpoints dial m_backend, the first without a CA file and the second with the wrong
    // one. The fixture's call() cannot be used for them, since it goes to m_endpoint.
    const BackendEndpoint systemRootsOnly{"127.0.0.1", m_backend.port(), {}};
    const BackendEndpoint wrongCa{"127.0.0.1", m_backend.port(), otherCa};
    for (const BackendEndpoint& endpoint : {systemRootsOnly, wrongCa}) {
        UnaryResult result = QCoro::waitFor(
            callUnary(endpoint, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(), {}));
        EXPECT_EQ(result.status.code, GrpcStatus::kUnavailable) << result.status.message;
    }
    // The refusal has to come during the TLS handshake, before the request or its headers are
    // sent, so the server must have recorded nothing.
    EXPECT_TRUE(m_backend.calls().empty());

    // No file of this name was written. A CA file that cannot be read must end the call with the
    // same status as an untrusted server.
    const BackendEndpoint missingCa{"127.0.0.1", m_backend.port(), m_dir.filePath("none.pem")};
    UnaryResult missing = QCoro::waitFor(
        callUnary(missingCa, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(), {}));
    EXPECT_EQ(missing.status.code, GrpcStatus::kUnavailable);
}

TEST_F(TransportTest, ServerSeesTheDeadlineOfTheRpc) {
    using std::chrono::milliseconds;
    // An empty given leaves the choice to the RPC's default, and expected is then that default.
    // With a value given, the two are equal.
    struct Case {
        Rpc rpc;
        std::optional<milliseconds> given;
        milliseconds expected;
    };
    const Case cases[] = {
        {Rpc::GetMe, std::nullopt, 10s},         {Rpc::CreateBugReport, std::nullopt, 15s},
        {Rpc::GetServersList, std::nullopt, 8s}, {Rpc::GetClientVersionPolicy, std::nullopt, 8s},
        {Rpc::RefreshToken, 15s, 15s},  // the deadline of the call that started the refresh
    };
    for (const Case& c : cases) {
        const RpcDescriptor& rpc = rpcDescriptor(c.rpc);
        SCOPED_TRACE(rpc.path);
        // The record is cleared in each pass because the check below expects exactly one call.
        m_backend.clearCalls();
        m_backend.enqueue(rpc.path, Answer::raw({""}));
        // The descriptor's prototype creates a request of the right type, so one loop can serve
        // different RPCs. New() hands over ownership, which the unique_ptr takes. The zero-byte
        // answer queued above parses as any of their response types.
        std::unique_ptr<google::protobuf::Message> request(rpc.requestPrototype->New());
        const auto started = std::chrono::steady_clock::now();
        UnaryResult result = call(c.rpc, *request, {}, c.given);
        EXPECT_TRUE(result.ok()) << result.status.message;
        const auto calls = m_backend.calls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_TRUE(calls[0].deadline.has_value());
        // What is left at the server is the RPC's deadline less the time the call took to
        // arrive (handshake included), whatever the machine's load. gRPC rounds the timeout
        // header up to a few significant digits, hence the small allowance above.
        const auto underway =
            std::chrono::duration_cast<milliseconds>(calls[0].arrivedAt - started);
        // For a 10 s deadline and a call that took 40 ms to arrive, the server may see anything
        // from 9710 ms to 10200 ms.
        EXPECT_LE(*calls[0].deadline, c.expected + 200ms);
        EXPECT_GE(*calls[0].deadline, c.expected - underway - 250ms);
    }
}

TEST_F(TransportTest, ExpiredDeadlineFailsTheCallWhileTheServerHoldsIt) {
    auto gate = m_backend.newGate();
    m_backend.enqueue(kGetMe, Answer::raw({""}).heldBy(gate));
    // The 300 ms replace the 10 s default. The answer stays behind the closed gate, so the
    // deadline is what ends the call.
    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest(), {}, 300ms);
    EXPECT_EQ(result.status.code, GrpcStatus::kDeadlineExceeded);
    // Opens the gate before the fixture is torn down, so that the held answer is not left waiting.
    gate->release();
}

TEST_F(TransportTest, EveryCallOpensItsOwnConnectionAndCompletesOnTheCallersThread) {
    // A handler answers every call to the path, whereas a queued answer serves one, so both passes
    // of the loop are covered.
    m_backend.setHandler(kGetMe, [](const dev::RecordedCall&) { return Answer::raw({""}); });
    for (int i = 0; i < 2; ++i) {
        auto task = [this]() -> QCoro::Task<bool> {
            co_await callUnary(m_endpoint, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(),
                               {});
            // Evaluated after the co_await, hence on the thread that resumed the coroutine. It has
            // to be the thread of the application object, from which the call was made.
            co_return QThread::currentThread() == qApp->thread();
        };
        EXPECT_TRUE(QCoro::waitFor(task()));
    }
    const auto calls = m_backend.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].peer, calls[1].peer);  // a different client port each time
}

TEST_F(TransportTest, HeldAnswersCompleteInReleaseOrder) {
    auto first = m_backend.newGate();
    auto second = m_backend.newGate();
    usermanager::GetMeResponse a, b;
    a.set_user_id("a");
    b.set_user_id("b");
    // Answers are taken in arrival order: the first call gets "a" behind the first gate, the
    // second gets "b" behind the second.
    m_backend.enqueue(kGetMe, Answer::message(a).heldBy(first));
    m_backend.enqueue(kGetMe, Answer::message(b).heldBy(second));
    std::vector<std::string> order;
    // The coroutine reads its captures through this lambda object, so the lambda must outlive both
    // tasks started from it.
    auto one = [&]() -> QCoro::Task<> {
        auto me = co_await callRpc(m_endpoint, rpcs::GetMe, usermanager::GetMeRequest(), {});
        order.push_back(me.user_id());
    };
    // The Qt loop must keep turning while the calls get under way.
    auto t1 = one();
    // The second call may start only after the server has recorded the first. Otherwise their
    // arrival could swap, and each would get the other's answer and gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_backend.calls().size() == 1; }, 10000));
    auto t2 = one();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_backend.calls().size() == 2; }, 10000));
    second->release();
    QCoro::waitFor(t2);
    first->release();
    QCoro::waitFor(t1);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

// The demo mode that scripts/run starts: an e-mail code sign-in, then calls with its tokens.
TEST(DevBackendDemo, SignInTokensAndProfile) {
    QTemporaryDir dir;
    DevBackend backend({.demo = true});
    const QString ca = dir.filePath("ca.pem");
    ASSERT_TRUE(backend.writeCaFile(ca.toStdString()));
    const BackendEndpoint endpoint{"127.0.0.1", backend.port(), ca};
    auto run = [&](Rpc rpc, const google::protobuf::Message& request, CallMetadata md = {}) {
        return QCoro::waitFor(callUnary(endpoint, rpcDescriptor(rpc), request, md));
    };

    usermanager::AuthenticateRequest signIn;
    signIn.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    signIn.set_email("demo@example.com");
    signIn.set_code("000000");
    UnaryResult refused = run(Rpc::Authenticate, signIn);
    // A wrong code is an ordinary answer: the status is OK and the refusal stands in error_code. A
    // missing access token, further down, fails the status itself.
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(dynamic_cast<usermanager::AuthenticateResponse&>(*refused.response).error_code(),
              "invalid_credentials");

    signIn.set_code(dev::kDemoEmailCode);
    UnaryResult signedIn = run(Rpc::Authenticate, signIn);
    ASSERT_TRUE(signedIn.ok());
    // Taken as a copy, since its tokens and user id are compared with the answers of later calls.
    const auto auth = dynamic_cast<usermanager::AuthenticateResponse&>(*signedIn.response);
    ASSERT_TRUE(auth.success());
    ASSERT_FALSE(auth.access_token().empty());

    EXPECT_EQ(run(Rpc::GetMe, usermanager::GetMeRequest()).status.code,
              GrpcStatus::kUnauthenticated);
    UnaryResult me = run(Rpc::GetMe, usermanager::GetMeRequest(),
                         {{"authorization", "Bearer " + auth.access_token()}});
    ASSERT_TRUE(me.ok());
    const auto& profile = dynamic_cast<usermanager::GetMeResponse&>(*me.response);
    EXPECT_EQ(profile.user_id(), auth.user_id());
    EXPECT_EQ(profile.email(), "demo@example.com");

    usermanager::RefreshTokenRequest refresh;
    refresh.set_refresh_token(auth.refresh_token());
    UnaryResult renewed = run(Rpc::RefreshToken, refresh);
    ASSERT_TRUE(renewed.ok());
    EXPECT_NE(dynamic_cast<usermanager::RefreshTokenResponse&>(*renewed.response).access_token(),
              auth.access_token());
    // The same request is sent again. Its refresh token was used up by the first exchange, so the
    // second must be refused.
    UnaryResult replay = run(Rpc::RefreshToken, refresh);
    EXPECT_EQ(replay.status.code, GrpcStatus::kUnauthenticated);
    EXPECT_EQ(replay.status.message, "refresh token is invalid");
}

}  // namespace
}  // namespace zavro
