#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/api/unary_call.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro {
namespace {

using dev::Answer;
using dev::DevBackend;
using namespace std::chrono_literals;

// A local backend and an endpoint that trusts its CA.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString caFile = m_dir.filePath("ca.pem");
        ASSERT_TRUE(m_backend.writeCaFile(caFile.toStdString()));
        m_endpoint = BackendEndpoint{"127.0.0.1", m_backend.port(), caFile};
    }

    UnaryResult call(Rpc rpc, const google::protobuf::Message& request, CallMetadata md = {},
                     std::optional<std::chrono::milliseconds> deadline = {}) {
        return QCoro::waitFor(callUnary(m_endpoint, rpcDescriptor(rpc), request, md, deadline));
    }

    QTemporaryDir m_dir;
    DevBackend m_backend;
    BackendEndpoint m_endpoint;
};

TEST_F(TransportTest, GetMeRoundTripOverTls) {
    usermanager::GetMeResponse answer;
    answer.set_success(true);
    answer.set_user_id("u-1");
    answer.set_traffic_balance_bytes(0);
    m_backend.enqueue("/usermanager.UserManager/GetMe", Answer::message(answer));

    UnaryResult result = call(Rpc::GetMe, usermanager::GetMeRequest(),
                              {{"authorization", "Bearer t-1"}, {"x-zavro-app-name", "zavro-vpn"}});

    ASSERT_TRUE(result.ok()) << result.status.code << " " << result.status.message;
    const auto& me = dynamic_cast<const usermanager::GetMeResponse&>(*result.response);
    EXPECT_TRUE(me.success());
    EXPECT_EQ(me.user_id(), "u-1");
    EXPECT_TRUE(me.has_traffic_balance_bytes());
    EXPECT_FALSE(me.has_plan_mode());

    const auto calls = m_backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/usermanager.UserManager/GetMe");
    EXPECT_EQ(calls[0].requestBytes, "");
    EXPECT_EQ(calls[0].header("authorization"), "Bearer t-1");
    EXPECT_EQ(calls[0].header("x-zavro-app-name"), "zavro-vpn");
}

}  // namespace
}  // namespace zavro
