#pragma once

// Account screen states over a session of their own against the local backend (scripted
// answers), a fake screen host and a feature gate the test sets.

#include "app/screens/account/account_routes.h"
#include "app/screens/account/profile_screen.h"
#include "tests/account/session_fixture.h"
#include "tests/support/fake_screen_host.h"

#include <QSet>
#include <QTest>

namespace zavro::account_test {

inline const std::string kInitDeposit = rpcDescriptor(Rpc::InitDeposit).path;
inline const std::string kInitFiat = rpcDescriptor(Rpc::InitFiatDeposit).path;
inline const std::string kInitCrypto = rpcDescriptor(Rpc::InitCryptoDeposit).path;
inline const std::string kListDevices = rpcDescriptor(Rpc::ListAccountDevices).path;
inline const std::string kCancelSeat = rpcDescriptor(Rpc::CancelExtraDeviceSeat).path;
inline const std::string kRemoveDevice = rpcDescriptor(Rpc::RemoveAccountDevice).path;
inline const std::string kBuySeat = rpcDescriptor(Rpc::PurchaseExtraDeviceSeat).path;
inline const std::string kBuyPlan = rpcDescriptor(Rpc::PurchaseSubscriptionWithBalance).path;
inline const std::string kClaim = rpcDescriptor(Rpc::ClaimChannelSubscriptionReward).path;
inline const std::string kRewardStatus =
    rpcDescriptor(Rpc::GetChannelSubscriptionRewardStatus).path;
inline const std::string kPromo = rpcDescriptor(Rpc::ApplyPromoCode).path;
inline const std::string kSetAutoRenew = rpcDescriptor(Rpc::SetAutoRenew).path;
inline const std::string kSetLoginPassword = rpcDescriptor(Rpc::SetAccountLoginPassword).path;
inline const std::string kRequestEmail = rpcDescriptor(Rpc::RequestAccountEmailLinkCode).path;
inline const std::string kLinkTelegram = rpcDescriptor(Rpc::LinkTelegramAccount).path;

class AccountScreenTest : public SessionTest {
protected:
    AccountFeatureGate gate() {
        return {[this](QString key) -> QCoro::Task<bool> { co_return !refused.contains(key); },
                [this] { return policyMessage; }};
    }
    // The profile page over this test's session, billing and feature gate.
    ProfileScreenDependencies profileDeps() {
        ProfileScreenDependencies deps;
        deps.session = session.get();
        deps.billing = billing.get();
        deps.gate = gate();
        return deps;
    }
    // Every call a refresh or a deposit's reload may make answers quietly.
    void quietBackend() {
        for (const std::string& path :
             {kSnapshot, kSelfInfo, kGetMyAccount, kListDevices, kRewardStatus,
              rpcDescriptor(Rpc::GetReferralInfo).path, rpcDescriptor(Rpc::GetAutoRenewStatus).path,
              rpcDescriptor(Rpc::GetTrafficAutoTopUpStatus).path,
              rpcDescriptor(Rpc::ListMyDeposits).path, kListSubscriptions}) {
            backend.setHandler(path, [](const auto&) { return Answer::error(14, "down"); });
        }
    }
    // The gateway offers one method, so the end of a methods load shows in the controller.
    void answerPaymentMethods() {
        backend.setHandler(rpcDescriptor(Rpc::GetStatus).path, [](const auto&) {
            return Answer::message(paymentgateway::PaymentGatewayStatusResponse());
        });
        backend.setHandler(rpcDescriptor(Rpc::ListPaymentMethods).path, [](const auto&) {
            paymentgateway::ListPaymentMethodsResponse listed;
            listed.set_success(true);
            auto* method = listed.add_methods();
            method->set_kind("crypto");
            method->add_currencies("XMR");
            method->set_active(true);
            return Answer::message(listed);
        });
    }
    // The billing loads an opened checkout started unawaited have ended (they must not outlive
    // the controllers).
    bool settleBillingPreloads() {
        return spinUntil([&] {
            return !billing->paymentMethods().isEmpty() && callCount(kGetMyAccount) >= 1 &&
                   !billing->balanceLoading();
        });
    }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : host.snacks) texts << snack.text;
        return texts;
    }

    testing::FakeScreenHost host;
    QSet<QString> refused;
    QString policyMessage;
};

}  // namespace zavro::account_test
