#include "tools/dev_backend/demo_backend.h"

#include <map>
#include <mutex>
#include <string>

#include <grpcpp/support/status_code_enum.h>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro::dev {

namespace {

struct DemoUser {
    std::string userId;
    std::string email;
    std::string balance = "250.00";
};

class DemoState {
public:
    Answer requestEmailCode(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::RequestEmailCodeRequest>();
        usermanager::RequestEmailCodeResponse resp;
        if (req.email().find('@') == std::string::npos) {
            resp.set_error_code("invalid_email");
            resp.set_message("invalid email");
        } else {
            resp.set_success(true);
        }
        return Answer::message(resp);
    }

    Answer authenticate(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::AuthenticateRequest>();
        usermanager::AuthenticateResponse resp;
        std::lock_guard lock(m_mutex);
        if (req.method() != usermanager::AUTH_METHOD_EMAIL_CODE || req.code() != kDemoEmailCode) {
            resp.set_error_code("invalid_credentials");
            resp.set_message("invalid credentials");
            return Answer::message(resp);
        }
        DemoUser& user = userFor(req.email());
        issueTokens(user.userId, resp);
        (*resp.mutable_attrs())["email"] = user.email;
        return Answer::message(resp);
    }

    Answer refreshToken(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::RefreshTokenRequest>();
        std::lock_guard lock(m_mutex);
        auto it = m_refreshTokens.find(req.refresh_token());
        if (it == m_refreshTokens.end()) {
            return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "refresh token is invalid");
        }
        const std::string userId = it->second;
        m_refreshTokens.erase(it);
        usermanager::RefreshTokenResponse resp;
        resp.set_success(true);
        const auto [access, refresh] = newTokens(userId);
        resp.set_access_token(access);
        resp.set_refresh_token(refresh);
        resp.set_user_id(userId);
        return Answer::message(resp);
    }

    Answer getMe(const RecordedCall& call) {
        std::lock_guard lock(m_mutex);
        const DemoUser* user = authorised(call);
        if (!user) return unauthenticated();
        usermanager::GetMeResponse resp;
        resp.set_success(true);
        resp.set_user_id(user->userId);
        resp.set_email(user->email);
        resp.set_balance(user->balance);
        resp.set_total_balance(user->balance);
        resp.set_max_devices(3);
        resp.set_locale("en");
        return Answer::message(resp);
    }

    Answer getSelfInfo(const RecordedCall& call) {
        std::lock_guard lock(m_mutex);
        const DemoUser* user = authorised(call);
        if (!user) return unauthenticated();
        usermanager::GetSelfInfoResponse resp;
        resp.set_success(true);
        resp.set_user_id(user->userId);
        resp.set_max_devices(3);
        return Answer::message(resp);
    }

    Answer versionPolicy(const RecordedCall&) {
        usermanager::GetClientVersionPolicyResponse resp;
        resp.set_success(true);
        resp.set_decision(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED);
        resp.set_latest_version("1.0.0");
        resp.set_latest_build_number(5);
        return Answer::message(resp);
    }

    Answer gatewayStatus(const RecordedCall&) {
        paymentgateway::PaymentGatewayStatusResponse resp;
        resp.set_success(true);
        resp.set_service("paymentgateway");
        return Answer::message(resp);
    }

private:
    static Answer unauthenticated() {
        return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "unauthorized");
    }

    DemoUser& userFor(const std::string& email) {
        for (auto& [id, user] : m_users) {
            if (user.email == email) return user;
        }
        const std::string id = "demo-user-" + std::to_string(m_users.size() + 1);
        return m_users[id] = DemoUser{id, email};
    }

    std::pair<std::string, std::string> newTokens(const std::string& userId) {
        ++m_serial;
        std::string access = "demo-access-" + std::to_string(m_serial);
        std::string refresh = "demo-refresh-" + std::to_string(m_serial);
        m_accessTokens[access] = userId;
        m_refreshTokens[refresh] = userId;
        return {access, refresh};
    }

    void issueTokens(const std::string& userId, usermanager::AuthenticateResponse& resp) {
        const auto [access, refresh] = newTokens(userId);
        resp.set_success(true);
        resp.set_access_token(access);
        resp.set_refresh_token(refresh);
        resp.set_user_id(userId);
    }

    const DemoUser* authorised(const RecordedCall& call) const {
        const auto header = call.header("authorization");
        if (!header || !header->starts_with("Bearer ")) return nullptr;
        auto token = m_accessTokens.find(header->substr(7));
        if (token == m_accessTokens.end()) return nullptr;
        auto user = m_users.find(token->second);
        return user == m_users.end() ? nullptr : &user->second;
    }

    std::mutex m_mutex;
    std::map<std::string, DemoUser> m_users;
    std::map<std::string, std::string> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens;
    int m_serial = 0;
};

}  // namespace

void installDemo(DevBackend& backend) {
    auto state = std::make_shared<DemoState>();
    auto on = [&](Rpc rpc, Answer (DemoState::*method)(const RecordedCall&)) {
        backend.setHandler(rpcDescriptor(rpc).path, [state, method](const RecordedCall& call) {
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            return ((*state).*method)(call);
        });
    };
    on(Rpc::RequestEmailCode, &DemoState::requestEmailCode);
    on(Rpc::Authenticate, &DemoState::authenticate);
    on(Rpc::RefreshToken, &DemoState::refreshToken);
    on(Rpc::GetMe, &DemoState::getMe);
    on(Rpc::GetSelfInfo, &DemoState::getSelfInfo);
    on(Rpc::GetClientVersionPolicy, &DemoState::versionPolicy);
    on(Rpc::GetStatus, &DemoState::gatewayStatus);
}

}  // namespace zavro::dev
