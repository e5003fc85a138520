#pragma once

// The probe fixture plus the local backend over TLS with a signed-in token, and a report
// service wired to both.

#include "app/api/user_manager_api.h"
#include "app/core/secure_store.h"
#include "app/support/debug_report_service.h"
#include "tests/app_support/probe_fixture.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro::support_test {

class ReportFixture : public ProbeFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProbeFixture::SetUp());
        const QString backendCa = caDir.filePath(QStringLiteral("backend-ca.pem"));
        ASSERT_TRUE(backend.writeCaFile(backendCa.toStdString()));
        api = std::make_unique<UserManagerApi>(
            BackendEndpoint{QStringLiteral("127.0.0.1"), backend.port(), backendCa});
        secure->values[SecureKeys::grpcAccessToken] = "a-1";
        secure->values[SecureKeys::grpcRefreshToken] = "r-1";
        secure->values[SecureKeys::grpcUserId] = "u-1";
    }

    DebugReportDependencies reportDependencies() {
        DebugReportDependencies deps{UserManagerCalls(*api), dependencies(), {}, "en_US"};
        deps.sources.session = [this]() -> QCoro::Task<ReportSessionState> {
            ++sessionReads;
            co_return ReportSessionState(session);
        };
        deps.sources.versionPolicy = [this] { return versionPolicy; };
        return deps;
    }

    template <class T>
    std::vector<T> requestsOf(Rpc rpc) {
        std::vector<T> out;
        for (const auto& call : backend.calls(rpcDescriptor(rpc).path))
            out.push_back(call.template requestAs<T>());
        return out;
    }

    dev::DevBackend backend;
    std::unique_ptr<UserManagerApi> api;
    ReportSessionState session;
    ClientVersionPolicyState versionPolicy;
    int sessionReads = 0;
};

}  // namespace zavro::support_test
