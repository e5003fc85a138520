/*
 * Builds the client stack from the API up to the session controller against a backend started in
 * demo mode, and takes it apart after each test. SetUp wires the objects bottom up and lets a
 * subclass alter the dependencies just before the session is made. signInByEmailCode authenticates
 * through the API directly and then has the session load the account.
 */
#pragma once

// A session controller and a billing controller of their own over the demo backend (TLS on
// loopback), with a fresh preference file and secure store.

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/version_gate.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace zavro::account_test {

class DemoSessionTest : public policy_test::StoreTest {
protected:
    explicit DemoSessionTest(dev::DevBackendOptions options = demoOptions()) : backend(options) {}

    static dev::DevBackendOptions demoOptions() {
        dev::DevBackendOptions options;
        options.demo = true;
        return options;
    }

    void SetUp() override {
        // A fatal failure in the base SetUp returns from that function alone; the macro is what
        // stops this one as well.
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        ASSERT_TRUE(caDir.isValid());
        const QString caFile = caDir.filePath("ca.pem");
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        setVersionGateHandler(nullptr);
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        payments = std::make_unique<PaymentGatewayApi>(*api);
        billing = std::make_unique<BillingController>(*payments);
        SessionDependencies deps;
        deps.api = api.get();
        deps.billing = billing.get();
        // Called after api and billing are filled in, so an override can replace them as well as
        // add to them.
        configure(deps);
        session = std::make_unique<SessionController>(deps);
    }
    void TearDown() override {
        // The session was given raw pointers to api and billing, and payments was built from *api,
        // so users go before what they use.
        session.reset();
        billing.reset();
        payments.reset();
        api.reset();
        StoreTest::TearDown();
    }

    // What a test adds to the session's dependencies.
    virtual void configure(SessionDependencies&) {}

    // Signs in with the demo's e-mail code and loads the session.
    void signInByEmailCode(const char* email) {
        usermanager::AuthenticateRequest request;
        request.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
        request.set_email(email);
        request.set_code(dev::kDemoEmailCode);
        const auto answer = policy_test::awaitTask(UserManagerCalls(*api).authenticate(request));
        // ASSERT returns from this helper only; the calling test carries on after a failed
        // sign-in.
        ASSERT_TRUE(answer.success());
        policy_test::awaitTask(session->refreshSession());
    }

    QTemporaryDir caDir;
    dev::DevBackend backend;
    std::unique_ptr<UserManagerApi> api;
    std::unique_ptr<PaymentGatewayApi> payments;
    std::unique_ptr<BillingController> billing;
    std::unique_ptr<SessionController> session;
};

}  // namespace zavro::account_test
