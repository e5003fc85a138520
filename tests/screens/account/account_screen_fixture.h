#pragma once

// Account screen states over a session of their own against the local backend (scripted
// answers), a fake screen host and a feature gate the test sets.

#include "app/screens/account/account_routes.h"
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
