/*
 * Extends the policy store fixture so that each test starts with a TLS backend, an API client
 * pointed at it and a stored session. The certificate file has to be written before the client is
 * built, because the client is given its path.
 */
#pragma once

// The local backend over TLS with a client that holds a signed-in user's tokens.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/api/user_manager_api.h"
#include "app/core/secure_store.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro::vpn_test {

class SignedInBackendTest : public policy_test::StoreTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        const QString caFile = caDir.filePath("ca.pem");
        ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
        api =
            std::make_unique<UserManagerApi>(BackendEndpoint{"127.0.0.1", backend.port(), caFile});
        secure->values[SecureKeys::grpcAccessToken] = "a-1";
        secure->values[SecureKeys::grpcRefreshToken] = "r-1";
        secure->values[SecureKeys::grpcUserId] = "u-1";
    }

    // Members are destroyed in reverse order: the client first, then the backend, then the
    // directory with the certificate.
    QTemporaryDir caDir;
    dev::DevBackend backend;
    std::unique_ptr<UserManagerApi> api;
};

}  // namespace zavro::vpn_test
