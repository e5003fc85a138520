// Backend calls load gRPC from a module of their own at the first call. This program links no
// gRPC itself, so the process shows when the library arrives.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTcpServer>

#include "app/api/error_classification.h"
#include "app/api/error_texts.h"
#include "app/api/unary_call.h"
#include "app/core/console_log.h"

namespace zavro {
namespace {

bool grpcMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libgrpc");
}

// A loopback port nothing listens on: every call to it finds the backend out of reach.
BackendEndpoint closedEndpoint() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    return BackendEndpoint{QStringLiteral("127.0.0.1"), server.serverPort(), {}};
}

UnaryResult getMe(const BackendEndpoint& endpoint) {
    return QCoro::waitFor(
        callUnary(endpoint, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(), {}));
}

QString shownText(const UnaryResult& result) {
    return signInErrorText(ApiFailure::grpcStatus(
        result.status.code, QString::fromStdString(result.status.message)));
}

TEST(BackendModule, AMissingModuleIsAnUnreachableBackendAndTheModuleLoadsAtTheFirstCall) {
    EXPECT_FALSE(grpcMapped()) << "gRPC was loaded before any backend call";
    const BackendEndpoint endpoint = closedEndpoint();

    LogCapture log;
    setBackendWireModulePath(QStringLiteral("/nonexistent/zavro_backend_rpc.dll"));
    UnaryResult missing;
    for (int call = 0; call < 2; ++call) {
        missing = getMe(endpoint);
        EXPECT_EQ(missing.status.code, GrpcStatus::kUnavailable) << missing.status.message;
        EXPECT_NE(missing.status.message.find("backend calls cannot be made"), std::string::npos)
            << missing.status.message;
    }
    EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ backend calls cannot be made")).size(), 1);
    EXPECT_FALSE(grpcMapped());

    // Once the module is where it belongs, the next call loads it and reaches the network.
    setBackendWireModulePath({});
    const UnaryResult refused = getMe(endpoint);
    EXPECT_TRUE(grpcMapped());
    EXPECT_EQ(refused.status.code, GrpcStatus::kUnavailable) << refused.status.message;
    EXPECT_EQ(refused.status.message.find("backend calls cannot be made"), std::string::npos);
    // The user sees what a backend out of reach shows.
    EXPECT_EQ(shownText(missing), shownText(refused));
}

}  // namespace
}  // namespace zavro
