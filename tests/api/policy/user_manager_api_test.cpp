/*
 * Drives UserManagerApi against a local development backend and checks headers, deadlines, token
 * refresh, session clearing and the version gate. A test puts tokens in the in-memory secure
 * store, queues answers by RPC path, makes a call, then inspects the recorded requests and stored
 * tokens. A call refused with status 16 waits for a refresh and is retried once with the new
 * token. Gates hold an answer back so that a logout or new sign-in can happen while a request is
 * in flight. The client must have no refresh running when the fixture ends.
 */
#include "app/api/user_manager_api.h"
#include "app/api/device_identity.h"
#include "app/core/console_log.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/dev_backend.h"

#include <QStringList>

using namespace zavro;
using namespace zavro::policy_test;
using dev::Answer;
using dev::DevBackend;
using dev::RecordedCall;
using namespace std::chrono_literals;

namespace {

// gRPC sends the time left rounded up to its wire unit, so the server can see a little more.
constexpr auto kTimeoutRounding = 200ms;

// The full RPC paths select both the queue an answer is taken from and the list of recorded calls,
// so they must match the service definition exactly.
const std::string kGetMe = "/usermanager.UserManager/GetMe";
const std::string kRefresh = "/usermanager.UserManager/RefreshToken";

usermanager::GetMeResponse me(const std::string& userId = "u-1") {
    usermanager::GetMeResponse answer;
    answer.set_success(true);
    answer.set_user_id(userId);
    return answer;
}

// An empty user id stands for an answer that leaves it out. The default thus exercises the rule
// that the stored id is kept.
usermanager::RefreshTokenResponse refreshed(const std::string& access, const std::string& refresh,
                                            const std::string& user = "") {
    usermanager::RefreshTokenResponse answer;
    answer.set_success(true);
    answer.set_access_token(access);
    answer.set_refresh_token(refresh);
    answer.set_user_id(user);
    return answer;
}

usermanager::AuthenticateResponse signedInAnswer(const std::string& access,
                                                 const std::string& refresh,
                                                 const std::string& user = "") {
    usermanager::AuthenticateResponse answer;
    answer.set_success(true);
    answer.set_access_token(access);
    answer.set_refresh_token(refresh);
    answer.set_user_id(user);
    return answer;
}

// The RPC itself succeeds and the refusal is in the body. That is a different route through the
// client from Answer::error, which fails with a gRPC status.
usermanager::RefreshTokenResponse refusedRefresh(const std::string& errorCode) {
    usermanager::RefreshTokenResponse answer;
    answer.set_success(false);
    answer.set_error_code(errorCode);
    return answer;
}

// The x-* and authorization headers of a call, in the order the server lists them.
QStringList policyHeaders(const RecordedCall& call) {
    QStringList names;
    for (const auto& [name, value] : call.metadata) {
        // Drops headers that the transport adds by itself, such as the user agent, so the
        // comparisons cover what the client chose to send.
        if (name.starts_with("x-") || name == "authorization")
            names << QString::fromStdString(name);
    }
    names.sort();
    return names;
}

// Listed in the order the client builds them. Checks on metadata before sending rely on this
// order, while checks on received calls compare sorted copies.
const QStringList kClientHeaderNames = {"x-zavro-app-name",
                                        "x-zavro-client-platform",
                                        "x-zavro-distribution-channel",
                                        "x-zavro-client-version",
                                        "x-zavro-client-build",
                                        "x-zavro-protocol-version",
                                        "x-zavro-xray-config-schema-version",
                                        "x-zavro-install-rollout-hash",
                                        "x-zavro-client-capabilities"};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Requires a non-null pointer, as std::rethrow_exception does. An exception of another type gives
// -1, which no gRPC status uses, so it cannot pass for an expected code.
int grpcCodeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const GrpcStatusError& e) {
        return e.code();
    } catch (...) {
        return -1;
    }
}

class UserManagerApiTest : public StoreTest {
protected:
    void SetUp() override {
        // The base must run first: it installs the secure store that signedIn() writes to and the
        // client reads from.
        StoreTest::SetUp();
        ASSERT_TRUE(caDir.isValid());
        const QString caFile = caDir.filePath("ca.pem");
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        // The backend is already running as a member, so its port is known. The client needs the
        // CA file written above to accept the backend's certificate.
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        setVersionGateHandler(nullptr);
    }
    void TearDown() override {
        // Late refresh answers must not outlive the client they write to.
        EXPECT_TRUE(spinUntil([&] { return api->refreshesRunning() == 0; }));
        // The client goes away while the secure store is still installed. Calling the base
        // TearDown earlier would take the store from under it.
        api.reset();
        setVersionGateHandler(nullptr);
        StoreTest::TearDown();
    }

    // Writes straight into the store and bypasses the client, which also holds tokens in memory.
    // Tests that sign in again create a new UserManagerApi afterwards so that it starts from these
    // values.
    void signedIn(const QString& access = "a-1", const QString& refresh = "r-1",
                  const QString& user = "u-1") {
        secure->values[SecureKeys::grpcAccessToken] = access;
        secure->values[SecureKeys::grpcRefreshToken] = refresh;
        secure->values[SecureKeys::grpcUserId] = user;
    }
    // A missing key and an empty value both read as an empty string here. Tests that need to know
    // a key was removed use contains() on the map.
    QString stored(const QString& key) const { return secure->values.value(key); }

    // Starts the call without waiting for it, so the test can act while it is in flight. The
    // shared Captured object later holds the outcome.
    std::shared_ptr<Captured<usermanager::GetMeResponse>> startGetMe() {
        return start(api->call(rpcs::GetMe, usermanager::GetMeRequest()));
    }
    // Done covers failure as well as success, so the error must be checked separately.
    bool finished(const std::shared_ptr<Captured<usermanager::GetMeResponse>>& c) {
        return spinUntil([&] { return c->done; });
    }
    // Waits for at least the given number of calls. It cannot show that no further call follows,
    // so tests check the exact size once the work has ended.
    bool callsArrive(const std::string& path, size_t count) {
        return spinUntil([&] { return backend.calls(path).size() >= count; });
    }

    QTemporaryDir caDir;
    // Declared before the client, hence destroyed after it, since members are destroyed in reverse
    // order.
    DevBackend backend;
    std::unique_ptr<UserManagerApi> api;
};

}  // namespace

TEST_F(UserManagerApiTest, AuthorisedCallSendsBearerThenClientHeadersWithItsDeadline) {
    signedIn();
    awaitTask(api->loadTokens());
    // Builds the metadata without sending it, because the order can be seen here before the
    // transport handles it. The bearer entry must be first, at index 0.
    const CallMetadata built = awaitTask(api->buildMetadata(api->authorizedCallOptions(10s)));
    QStringList order;
    for (const auto& [name, value] : built) order << QString::fromStdString(name);
    EXPECT_EQ(order, QStringList{"authorization"} + kClientHeaderNames);
    EXPECT_EQ(built[0].second, "Bearer a-1");

    backend.enqueue(kGetMe, Answer::message(me()));
    EXPECT_EQ(awaitTask(api->call(rpcs::GetMe, usermanager::GetMeRequest())).user_id(), "u-1");
    const auto calls = backend.calls(kGetMe);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(policyHeaders(calls[0]), sorted(QStringList{"authorization"} + kClientHeaderNames));
    EXPECT_EQ(calls[0].header("authorization"), "Bearer a-1");
    EXPECT_EQ(calls[0].header("x-zavro-install-rollout-hash"),
              stored(SecureKeys::clientVersionRolloutHash).toStdString());
    ASSERT_TRUE(calls[0].deadline);
    // The remaining time may read slightly above 10 s, so up to 10.2 s is accepted. The wide lower
    // bound of 5 s tolerates a slow machine yet still rejects a much shorter deadline.
    EXPECT_LE(*calls[0].deadline, 10s + kTimeoutRounding);
    EXPECT_GT(*calls[0].deadline, 5s);
}

// Goes through four header sets: client headers without a bearer when signed out, nothing for the
// version policy, just the locale for support info, and client headers without a bearer for
// Authenticate even though a token is stored.
TEST_F(UserManagerApiTest, HeaderSetOfEachCallMode) {
    signedIn();
    // Signed out: an authorised call goes without "authorization".
    secure->values.remove(SecureKeys::grpcAccessToken);
    backend.enqueue(kGetMe, Answer::message(me()));
    awaitTask(api->call(rpcs::GetMe, usermanager::GetMeRequest()));
    EXPECT_EQ(policyHeaders(backend.calls(kGetMe).at(0)), sorted(kClientHeaderNames));

    signedIn();
    // Replaces the client that worked signed out, so the next calls start from the stored tokens.
    // The absence of "authorization" below then comes from the call's mode, not from a missing
    // token.
    api = std::make_unique<UserManagerApi>(api->endpoint());
    const std::string policyPath = "/usermanager.UserManager/GetClientVersionPolicy";
    backend.enqueue(policyPath, Answer::message(usermanager::GetClientVersionPolicyResponse()));
    awaitTask(
        api->call(rpcs::GetClientVersionPolicy, usermanager::GetClientVersionPolicyRequest()));
    const RecordedCall policyCall = backend.calls(policyPath).at(0);
    EXPECT_EQ(policyHeaders(policyCall), QStringList());
    ASSERT_TRUE(policyCall.deadline);
    EXPECT_LE(*policyCall.deadline, 8s + kTimeoutRounding);

    const std::string supportPath = "/usermanager.UserManager/GetSupportInfo";
    backend.enqueue(supportPath, Answer::message(usermanager::GetSupportInfoResponse()));
    awaitTask(api->call(rpcs::GetSupportInfo, usermanager::GetSupportInfoRequest(),
                        CallExtras{{}, "ru"}));
    const RecordedCall supportCall = backend.calls(supportPath).at(0);
    EXPECT_EQ(policyHeaders(supportCall), QStringList{"x-locale"});
    EXPECT_EQ(supportCall.header("x-locale"), "ru");

    const std::string authPath = "/usermanager.UserManager/Authenticate";
    backend.enqueue(authPath, Answer::message(usermanager::AuthenticateResponse()));
    awaitTask(api->call(rpcs::Authenticate, usermanager::AuthenticateRequest()));
    EXPECT_EQ(policyHeaders(backend.calls(authPath).at(0)), sorted(kClientHeaderNames));
}

TEST_F(UserManagerApiTest, RefreshRunsUnderTheDeadlineOfTheCallThatStartedIt) {
    signedIn();
    // GetServersList's 8 s: a deadline that neither RefreshToken nor the fallback has.
    const std::string servers = rpcDescriptor(Rpc::GetServersList).path;
    // Answers queued for one path are used in order: the first attempt gets status 16 and the
    // retry gets the list.
    backend.enqueue(servers, Answer::error(16, "token expired"));
    backend.enqueue(servers, Answer::message(GetServersListResponse()));
    backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2")));
    const auto started = std::chrono::steady_clock::now();
    awaitTask(api->call(rpcs::GetServersList, GetServersListRequest()));
    const auto refresh = backend.calls(kRefresh);
    ASSERT_EQ(refresh.size(), 1u);
    ASSERT_TRUE(refresh[0].deadline);
    // Time already spent when the refresh reached the backend. If that is 300 ms, the accepted
    // range is 8000 - 300 - 250 = 7450 ms up to 8200 ms, which rules out the 10 s used elsewhere.
    const auto underway =
        std::chrono::duration_cast<std::chrono::milliseconds>(refresh[0].arrivedAt - started);
    EXPECT_LE(*refresh[0].deadline, 8s + kTimeoutRounding);
    EXPECT_GE(*refresh[0].deadline, 8s - underway - 250ms);
}

TEST_F(UserManagerApiTest, UnauthenticatedLeadsToOneRefreshAndOneRetry) {
    signedIn();
    // Read before the call, so the later comparison shows that the refresh sent the existing
    // device id and did not create another.
    const QString deviceId = awaitTask(loadDeviceIdentity()).clientDeviceId;
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    backend.enqueue(kGetMe, Answer::message(me()));
    backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2")));
    LogCapture log;

    EXPECT_EQ(awaitTask(api->call(rpcs::GetMe, usermanager::GetMeRequest())).user_id(), "u-1");

    const auto getMe = backend.calls(kGetMe);
    ASSERT_EQ(getMe.size(), 2u);
    // The retry must rebuild its metadata after the refresh. Reusing the first attempt's headers
    // would send "Bearer a-1" again.
    EXPECT_EQ(getMe[1].header("authorization"), "Bearer a-2");
    const auto refresh = backend.calls(kRefresh);
    ASSERT_EQ(refresh.size(), 1u);
    const auto& request = refresh[0].requestAs<usermanager::RefreshTokenRequest>();
    EXPECT_EQ(request.refresh_token(), "r-1");
    EXPECT_EQ(QString::fromStdString(request.client_device_id()), deviceId);
    // The refresh goes without "authorization": the refresh token in the request body identifies
    // the session, and the access token has just been refused.
    EXPECT_EQ(policyHeaders(refresh[0]), sorted(kClientHeaderNames));
    ASSERT_TRUE(refresh[0].deadline);
    EXPECT_LE(*refresh[0].deadline, 10s + kTimeoutRounding);

    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-2");
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-2");
    EXPECT_EQ(stored(SecureKeys::grpcUserId), "u-1");  // empty user id in the answer keeps it
    for (const LogRecord& record : log.records()) {
        // Both the old and the new tokens are searched for, since either could leak into a log
        // line during the refresh.
        for (const char* secret : {"a-1", "a-2", "r-1", "r-2"}) {
            EXPECT_FALSE(record.text.contains(secret)) << record.text.toStdString();
        }
    }
}

TEST_F(UserManagerApiTest, TwoConcurrentUnauthenticatedCallsShareOneRefresh) {
    signedIn();
    // Answers by token instead of by queue, because two concurrent calls arrive in no fixed order.
    // With a queue, one call could receive the answer meant for the other's retry.
    backend.setHandler(kGetMe, [](const RecordedCall& call) {
        return call.header("authorization") == "Bearer a-2" ? Answer::message(me())
                                                            : Answer::error(16, "token expired");
    });
    // Keeps the refresh open until both calls wait on it. Without the gate it could finish before
    // the second call failed, and sharing would go untested.
    auto gate = backend.newGate();
    backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2")).heldBy(gate));

    auto first = startGetMe();
    auto second = startGetMe();
    ASSERT_TRUE(callsArrive(kRefresh, 1));
    ASSERT_TRUE(callsArrive(kGetMe, 2));
    // Both first attempts have failed and wait on the one refresh.
    ASSERT_TRUE(spinUntil([&] { return api->refreshWaiters() == 2; }));
    EXPECT_EQ(api->refreshesRunning(), 1);
    gate->release();
    ASSERT_TRUE(finished(first) && finished(second));

    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(backend.calls(kRefresh).size(), 1u);
    // Two first attempts and two retries make four calls, against one refresh.
    EXPECT_EQ(backend.calls(kGetMe).size(), 4u);
}

// The caller receives 14 from the refresh, not the 16 that started it, so an outage is not
// mistaken for an expired session. There is no retry, and both tokens stay for a later attempt.
TEST_F(UserManagerApiTest, FailedRefreshHandsItsCodeToTheCaller) {
    signedIn();
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    backend.enqueue(kRefresh, Answer::error(14, "backend down"));
    auto call = startGetMe();
    ASSERT_TRUE(finished(call));
    EXPECT_EQ(grpcCodeOf(call->error), 14);
    EXPECT_EQ(backend.calls(kGetMe).size(), 1u);
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-1");
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-1");
}

// Without a refresh token there is nothing to send, so the caller gets the original status 16. The
// access token stays in the store.
TEST_F(UserManagerApiTest, NoRefreshTokenGivesUnauthenticatedWithoutARefreshCall) {
    secure->values[SecureKeys::grpcAccessToken] = "a-1";
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    auto call = startGetMe();
    ASSERT_TRUE(finished(call));
    EXPECT_EQ(grpcCodeOf(call->error), 16);
    EXPECT_TRUE(backend.calls(kRefresh).empty());
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-1");
}

TEST_F(UserManagerApiTest, PermissionDeniedIsNeitherRefreshedNorRetried) {
    signedIn();
    // The wording would end a session if a retry failed with status 16. With status 7 on the first
    // attempt it has no such effect.
    backend.enqueue(kGetMe, Answer::error(7, "refresh token is invalid"));
    auto call = startGetMe();
    ASSERT_TRUE(finished(call));
    EXPECT_EQ(grpcCodeOf(call->error), 7);
    EXPECT_TRUE(backend.calls(kRefresh).empty());
    EXPECT_EQ(backend.calls(kGetMe).size(), 1u);
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-1");
}

// After a successful refresh, the retry's message decides whether the session ends, not its status
// alone. "  Refresh Token Is Invalid " matches despite spaces and capitals, and
// "account_device_revoked" ends the session under status 13. "token expired" with 16 keeps it, and
// in these cases the retry's own code still reaches the caller.
TEST_F(UserManagerApiTest, RetryFailureClearsTheSessionOnlyForSessionEndingMessages) {
    struct Case {
        int code;
        const char* message;
        bool cleared;
    } cases[] = {
        {16, "  Refresh Token Is Invalid ", true},
        {13, "account_device_revoked", true},
        {16, "token expired", false},
        {14, "backend down", false},
    };
    for (const Case& c : cases) {
        signedIn();
        // A fresh client for each row, so that tokens cleared or replaced by the previous row do
        // not remain in memory.
        api = std::make_unique<UserManagerApi>(api->endpoint());
        backend.enqueue(kGetMe, Answer::error(16, "token expired"));
        backend.enqueue(kGetMe, Answer::error(c.code, c.message));
        backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2")));
        auto call = startGetMe();
        ASSERT_TRUE(finished(call));
        EXPECT_EQ(grpcCodeOf(call->error), c.code) << c.message;
        EXPECT_EQ(secure->values.contains(SecureKeys::grpcAccessToken), !c.cleared) << c.message;
        EXPECT_EQ(secure->values.contains(SecureKeys::grpcRefreshToken), !c.cleared) << c.message;
        // The copy in memory must agree with the store. If only the store were cleared, later
        // calls would still send the old bearer.
        EXPECT_EQ(api->accessToken().has_value(), !c.cleared) << c.message;
    }
}

// The refresh reports false in all five cases, but just two clear the session: the padded code "
// user_not_found " and status 3 with "refresh_token is required". A success without an access
// token counts as a failure and keeps the old tokens.
TEST_F(UserManagerApiTest, RefreshAnswersThatEndOrKeepTheSession) {
    struct Case {
        Answer answer;
        bool cleared;
        const char* what;
    } cases[] = {
        {Answer::message(refreshed("", "r-2")), false, "success without access token"},
        {Answer::message(refusedRefresh("unauthorized")), false, "other error code"},
        {Answer::message(refusedRefresh(" user_not_found ")), true, "user_not_found"},
        {Answer::error(3, "refresh_token is required"), true, "INVALID_ARGUMENT ending"},
        {Answer::error(16, "expired"), false, "UNAUTHENTICATED other"},
    };
    for (Case& c : cases) {
        signedIn();
        api = std::make_unique<UserManagerApi>(api->endpoint());
        // The answer is moved into the queue, which is why the loop takes its cases by non-const
        // reference. Each one can be used once.
        backend.enqueue(kRefresh, std::move(c.answer));
        EXPECT_FALSE(awaitTask(api->refreshTokensOnce(10s))) << c.what;
        EXPECT_EQ(secure->values.contains(SecureKeys::grpcRefreshToken), !c.cleared) << c.what;
    }
}

TEST_F(UserManagerApiTest, LogoutDuringAHeldRefreshLeavesTheStoreEmpty) {
    signedIn();
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    auto gate = backend.newGate();
    backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2", "u-2")).heldBy(gate));

    auto call = startGetMe();
    ASSERT_TRUE(callsArrive(kRefresh, 1));
    // Logging out while the refresh is held makes its later answer stale. The waiting call ends at
    // once and does not need the gate to open.
    awaitTask(api->clearSession());
    ASSERT_TRUE(finished(call));
    EXPECT_EQ(grpcCodeOf(call->error), 16);  // the dropped refresh answered false

    // Now the old answer arrives with valid tokens and a user id. The test waits until it has been
    // handled, since checking earlier would pass without testing anything.
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return api->refreshesRunning() == 0; }));
    EXPECT_TRUE(secure->values.value(SecureKeys::grpcAccessToken).isEmpty());
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcAccessToken));
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcRefreshToken));
    EXPECT_FALSE(secure->values.contains(SecureKeys::grpcUserId));
    EXPECT_FALSE(api->accessToken().has_value());
    // Still one GetMe: after the logout there was no new token, so no retry was sent.
    EXPECT_EQ(backend.calls(kGetMe).size(), 1u);
}

// The held answer belongs to the old session and says its device was revoked. Applying it after
// the new sign-in would wipe tokens it does not concern, so it must be dropped, whereas the new
// ones stay in both store and memory.
TEST_F(UserManagerApiTest, NewSignInDuringAHeldRefreshSurvivesItsRevokedAnswer) {
    signedIn();
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    auto gate = backend.newGate();
    backend.enqueue(kRefresh,
                    Answer::message(refusedRefresh("account_device_revoked")).heldBy(gate));

    auto call = startGetMe();
    ASSERT_TRUE(callsArrive(kRefresh, 1));
    awaitTask(api->storeAuthTokens(signedInAnswer("a-new", "r-new", "u-new")));
    ASSERT_TRUE(finished(call));
    EXPECT_EQ(grpcCodeOf(call->error), 16);

    gate->release();
    ASSERT_TRUE(spinUntil([&] { return api->refreshesRunning() == 0; }));
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-new");
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-new");
    EXPECT_EQ(stored(SecureKeys::grpcUserId), "u-new");
    EXPECT_EQ(api->accessToken(), QString("a-new"));
}

TEST_F(UserManagerApiTest, StoreAuthTokensKeepsWhatTheAnswerLeavesOut) {
    signedIn();
    awaitTask(api->loadTokens());
    usermanager::AuthenticateResponse answer;
    answer.set_success(true);
    // Only the access token is set. The absent refresh token and user id must not overwrite stored
    // values with empty strings.
    answer.set_access_token("a-9");
    awaitTask(api->storeAuthTokens(answer));
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-9");
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-1");
    EXPECT_EQ(stored(SecureKeys::grpcUserId), "u-1");

    // The answer now carries a different token but reports failure. The store still holds "a-9",
    // which shows that success is checked before anything is saved.
    answer.set_success(false);
    answer.set_access_token("a-10");
    awaitTask(api->storeAuthTokens(answer));
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-9");
}

TEST_F(UserManagerApiTest, DeviceIdentityIsAttachedAndKeptAcrossLogout) {
    signedIn();
    const usermanager::AuthenticateRequest request =
        awaitTask(api->attachDeviceIdentity(usermanager::AuthenticateRequest()));
    EXPECT_EQ(request.client_device_id().size(), 32u);
    EXPECT_EQ(request.client_device_name(), "Windows PC");
    EXPECT_EQ(request.client_platform(), "windows");
    const QString rolloutHash = awaitTask(ClientInfoProvider().load()).installRolloutHash;

    // Logout removes the session but not what identifies the installation. The device id and
    // rollout hash must be the same afterwards, or the next sign-in would look like another
    // device.
    awaitTask(api->clearSession());
    EXPECT_EQ(awaitTask(loadDeviceIdentity()).clientDeviceId.toStdString(),
              request.client_device_id());
    EXPECT_EQ(stored(SecureKeys::clientVersionRolloutHash), rolloutHash);
}

TEST_F(UserManagerApiTest, GuardedAnswersAndErrorsReachTheVersionGate) {
    QList<QPair<QString, QString>> seen;
    // The parameters are taken by value because a coroutine may outlive its caller's arguments.
    setVersionGateHandler([&seen](QString code, QString message) -> QCoro::Task<void> {
        seen.append({code, message});
        co_return;
    });
    signedIn();
    usermanager::GetMeResponse outdated = me();
    outdated.set_error_code("client_update_required");
    outdated.set_message("please update");
    backend.enqueue(kGetMe, Answer::message(outdated));
    const auto answer = awaitTask(api->call(rpcs::GetMe, usermanager::GetMeRequest()));
    EXPECT_EQ(answer.error_code(), "client_update_required");  // returned as a normal answer

    // The key is found inside a longer message. The handler gets the bare key as code and the
    // whole text as message, as the second expected pair shows.
    backend.enqueue(kGetMe, Answer::error(9, "denied: client_version_blocked"));
    auto failed = startGetMe();
    ASSERT_TRUE(finished(failed));
    EXPECT_EQ(grpcCodeOf(failed->error), 9);

    // Unguarded calls and plain answers report nothing.
    usermanager::GetClientVersionPolicyResponse policy;
    // The text names a blocking key, but this RPC is not guarded, so the handler stays silent.
    // Comparing the complete list at the end also proves that nothing was reported twice.
    policy.set_message("client_version_blocked");
    backend.enqueue("/usermanager.UserManager/GetClientVersionPolicy", Answer::message(policy));
    awaitTask(
        api->call(rpcs::GetClientVersionPolicy, usermanager::GetClientVersionPolicyRequest()));
    backend.enqueue(kGetMe, Answer::message(me()));
    awaitTask(api->call(rpcs::GetMe, usermanager::GetMeRequest()));

    const QList<QPair<QString, QString>> expected = {
        {"client_update_required", "please update"},
        {"client_version_blocked", "denied: client_version_blocked"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(UserManagerApiTest, FailingVersionGateHandlerLeavesTheCallerItsOwnOutcome) {
    setVersionGateHandler([](QString, QString) -> QCoro::Task<void> {
        throw std::runtime_error("handler broke");
        // Never reached, but its presence makes the lambda a coroutine. The exception is then
        // stored in the task and appears when that is awaited, not at the call itself.
        co_return;
    });
    signedIn();
    backend.enqueue(kGetMe, Answer::error(9, "client_update_required"));
    auto failed = startGetMe();
    ASSERT_TRUE(finished(failed));
    EXPECT_EQ(grpcCodeOf(failed->error), 9);
}

TEST_F(UserManagerApiTest, RefusedHeaderFailsLocallyWithoutRefreshOrClear) {
    signedIn();
    const std::string depositPath = "/paymentgateway.PaymentGateway/InitDeposit";
    // The Cyrillic value is not allowed in a plain gRPC header. The call must fail with kInternal
    // before it reaches the backend, and this local error must not be treated as an expired
    // session.
    auto deposit = start(api->call(rpcs::InitDeposit, paymentgateway::InitDepositRequest(),
                                   CallExtras{{{"x-traffic-package-name", "Пакет"}}, {}}));
    ASSERT_TRUE(spinUntil([&] { return deposit->done; }));
    EXPECT_EQ(grpcCodeOf(deposit->error), GrpcStatus::kInternal);
    EXPECT_TRUE(backend.calls(depositPath).empty());
    EXPECT_TRUE(backend.calls(kRefresh).empty());
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-1");

    // The locale also travels as a header, so a non-ASCII one is refused in the same way.
    auto support = start(api->call(rpcs::GetSupportInfo, usermanager::GetSupportInfoRequest(),
                                   CallExtras{{}, "中文"}));
    ASSERT_TRUE(spinUntil([&] { return support->done; }));
    EXPECT_EQ(grpcCodeOf(support->error), GrpcStatus::kInternal);
}

TEST_F(UserManagerApiTest, RetryRefusedAfterANewSignInLeavesTheNewSession) {
    signedIn();
    backend.enqueue(kGetMe, Answer::error(16, "token expired"));
    auto gate = backend.newGate();
    // Holds the retry's refusal. Its message would normally end the session, as the first row of
    // the retry failure cases shows.
    backend.enqueue(kGetMe, Answer::error(16, "refresh token is invalid").heldBy(gate));
    backend.enqueue(kRefresh, Answer::message(refreshed("a-2", "r-2")));

    auto call = startGetMe();
    // The second GetMe proves that the refresh is over and the retry is on its way, so the sign-in
    // below replaces the very session the retry was sent with.
    ASSERT_TRUE(callsArrive(kGetMe, 2));
    awaitTask(api->storeAuthTokens(signedInAnswer("a-new", "r-new")));
    gate->release();
    ASSERT_TRUE(finished(call));

    EXPECT_EQ(grpcCodeOf(call->error), 16);
    // The refusal concerns the retry's "a-2", which has since been replaced. Clearing must
    // therefore depend on whether the session is still the one that sent the request.
    EXPECT_EQ(stored(SecureKeys::grpcAccessToken), "a-new");
    EXPECT_EQ(stored(SecureKeys::grpcRefreshToken), "r-new");
    EXPECT_EQ(api->accessToken(), QString("a-new"));
}
