/*
 * Gives each test the whole client stack, joined to a backend whose answers the test scripts and
 * whose received calls it counts. SetUp builds the stack through makeControllers, which a test can
 * call again to change the endpoint or replace a destroyed session. Tokens go first into the
 * secure store, then into the API client, and refreshSession turns them into an account;
 * authorise() runs that whole path. Status changes collect in one list, and controller and tests
 * read the same manual clock.
 */
#pragma once

// A session controller and a billing controller of their own over the local backend (TLS on
// loopback, answers scripted per test), a fresh preference file and secure store, and test time.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/version_gate.h"
#include "app/core/secure_store.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/dev_backend.h"

#include <QList>

#include <memory>
#include <string>

namespace zavro::account_test {

using dev::Answer;
using dev::DevBackend;
using policy_test::awaitTask;
using policy_test::spinUntil;
using policy_test::start;

inline const std::string kSnapshot = rpcDescriptor(Rpc::GetClientAppSnapshot).path;
inline const std::string kSelfInfo = "/usermanager.UserManager/GetSelfInfo";
inline const std::string kGetMe = "/usermanager.UserManager/GetMe";
inline const std::string kListSubscriptions = "/usermanager.UserManager/ListSubscriptions";
inline const std::string kRefresh = "/usermanager.UserManager/RefreshToken";
inline const std::string kGetMyAccount = "/paymentgateway.PaymentGateway/GetMyAccount";

class SessionTest : public policy_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(caDir.isValid());
        const QString caFile = caDir.filePath("ca.pem");
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        // The handler is set through a free function and not on an object built here, so it is
        // cleared explicitly for each test.
        setVersionGateHandler(nullptr);
        makeControllers(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
    }
    void TearDown() override {
        // A token refresh may outlast the call that caused it. It must finish before the client it
        // runs in is destroyed.
        EXPECT_TRUE(spinUntil([&] { return api->refreshesRunning() == 0; }));
        session.reset();
        billing.reset();
        payments.reset();
        api.reset();
        StoreTest::TearDown();
    }

    // The old session, billing and payments go before api is replaced, because they refer to the
    // old client. The recorded statuses are not cleared.
    void makeControllers(BackendEndpoint endpoint) {
        session.reset();
        billing.reset();
        payments.reset();
        api = std::make_unique<UserManagerApi>(std::move(endpoint));
        payments = std::make_unique<PaymentGatewayApi>(*api);
        billing = std::make_unique<BillingController>(*payments);
        SessionDependencies deps;
        deps.api = api.get();
        deps.billing = billing.get();
        deps.clock = &clock;
        session = std::make_unique<SessionController>(deps);
        // The connection ends with the session that sends the signal, so each new session needs
        // its own. They all append to the same list.
        QObject::connect(session.get(), &SessionController::statusChanged,
                         [this](AuthGateStatus status) { statuses << status; });
    }

    // Writes straight into the store's map; the API client knows nothing of the tokens until
    // loadTokens() runs. An empty refresh token is not written, and a refresh token stored earlier
    // stays.
    void storedTokens(const QString& access = "a-1", const QString& refresh = "r-1") {
        secure->values[SecureKeys::grpcAccessToken] = access;
        if (!refresh.isEmpty()) secure->values[SecureKeys::grpcRefreshToken] = refresh;
        secure->values[SecureKeys::grpcUserId] = "u-1";
    }
    // Tokens in the client's cache, as after a sign-in.
    void signedIn() {
        storedTokens();
        awaitTask(api->loadTokens());
    }

    // Whole seconds, rounded down: 1999 ms gives 1. Expiries in the answers use this unit.
    int64_t nowUnix() const { return clock.nowMsSinceEpoch() / 1000; }
    // Counts the calls since the last clearCalls().
    size_t callCount(const std::string& path) const { return backend.calls(path).size(); }

    // Scripted answers.
    static GetClientAppSnapshotResponse snapshotWithoutProfile() {
        GetClientAppSnapshotResponse snapshot;
        snapshot.set_success(true);
        return snapshot;
    }
    // Access can come from the active flag or from an expiry in the future, so a test can set the
    // two apart. The default of 0 gives no expiry.
    static usermanager::GetSelfInfoResponse selfInfo(bool active, int64_t expiresAt = 0) {
        usermanager::GetSelfInfoResponse answer;
        answer.set_success(true);
        answer.set_user_id("u-1");
        answer.set_subscription_id("plan-1");
        answer.set_subscription_active(active);
        answer.set_subscription_expires_at_unix(expiresAt);
        return answer;
    }
    // Uses the same user and plan ids as selfInfo(), so the two answers agree unless a test
    // changes one.
    static usermanager::GetMeResponse me(bool active, int64_t expiresAt = 0) {
        usermanager::GetMeResponse answer;
        answer.set_success(true);
        answer.set_user_id("u-1");
        answer.set_email("user@example.org");
        answer.set_subscription_id("plan-1");
        answer.set_subscription_active(active);
        answer.set_subscription_expires_at_unix(expiresAt);
        return answer;
    }
    // Three plans, of which the controller keeps just "month": "free" costs nothing and "standard"
    // has the STANDARD mode. Without priced, nothing is left to offer.
    static usermanager::ListSubscriptionsResponse plans(bool priced = true) {
        usermanager::ListSubscriptionsResponse answer;
        answer.set_success(true);
        auto add = [&](const char* id, int64_t price, const char* mode) {
            auto* info = answer.add_subscriptions();
            info->set_id(id);
            info->set_price(price);
            info->set_plan_mode(mode);
            info->set_billable(true);
        };
        add("free", 0, "ZAVRO_5G");
        add("standard", 199, "STANDARD");
        if (priced) add("month", 299, "ZAVRO_5G");
        return answer;
    }

    // The session authorised over the self-info path, with plans loaded.
    void authorise() {
        signedIn();
        // The answers for one full check: a snapshot without a profile, then self info, the
        // profile and the plans.
        backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
        backend.enqueue(kSelfInfo, Answer::message(selfInfo(true)));
        backend.enqueue(kGetMe, Answer::message(me(true)));
        backend.enqueue(kListSubscriptions, Answer::message(plans()));
        awaitTask(session->refreshSession());
        // On failure this leaves authorise() but not the test; the session's last error is printed
        // to show the cause.
        ASSERT_EQ(session->status(), AuthGateStatus::authorized)
            << session->lastError().value_or("").toStdString();
        // Forgets the sign-in itself, so tests can expect exact statuses and count calls from
        // zero.
        statuses.clear();
        backend.clearCalls();
    }

    QTemporaryDir caDir;
    DevBackend backend;
    // Moves only when a test advances it. The session holds a pointer to it, so it is declared
    // before the session and outlives it.
    ManualClock clock;
    std::unique_ptr<UserManagerApi> api;
    std::unique_ptr<PaymentGatewayApi> payments;
    std::unique_ptr<BillingController> billing;
    std::unique_ptr<SessionController> session;
    QList<AuthGateStatus> statuses;
};

}  // namespace zavro::account_test
