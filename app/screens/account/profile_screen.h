#pragma once

// The signed-in user's account page: who is signed in, the balance, the subscription with its
// auto-renewal, the referral program with the promo code entry, the sign-in methods, and the
// sheets its actions open (plans, checkout, history).

#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/profile_screen_state.h"

namespace zavro {

class BillingController;
class ClientVersionPolicyController;
class SessionController;

// The product's Telegram bot; invite links start it with the inviter's id. A setting.
inline constexpr const char* kDefaultTelegramBotLink = "https://t.me/zavro_vpn_bot";

struct ProfileScreenDependencies {
    SessionController* session = nullptr;
    BillingController* billing = nullptr;
    AccountFeatureGate gate;
    // Its state hides the promo code entry while "promo_code_v1" is switched off; none: shown.
    ClientVersionPolicyController* versionPolicy = nullptr;
    QString telegramBotLink = QString::fromLatin1(kDefaultTelegramBotLink);
};

// 1234.5 reads "1 234,50": blank-grouped thousands, a comma before two truncated decimals.
QString formatRubles(const QString& value);
// "3/5" below five, else the plain count.
QString referralProgressText(qint64 referrals);
// Host and path without the scheme; longer than 38 characters: the first 24, "..." and the
// last 10.
QString shortenLinkForDisplay(const QString& link);

class ProfileScreen : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    ProfileScreen(ProfileScreenDependencies deps, ProfileScreenOptions options = {},
                  QWidget* parent = nullptr);

    ProfileScreenState& state() { return *m_state; }
    // The invite link: the bot link with the inviter's id, empty without Telegram or an id.
    QString referralLink() const;
    QString referralCode() const;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* header();
    QWidget* balanceCard();
    QWidget* trafficPanel();
    QWidget* subscriptionSection();
    QWidget* referralSection();
    void promoEntry(QVBoxLayout* column);
    QWidget* securitySection();
    bool telegramLinked() const { return m_state->telegramLinked(); }
    bool promoEntryShown() const;

    ProfileScreenDependencies m_deps;
    account_ui::RoutedScreenHost m_host;
    ProfileScreenState* m_state;
    bool m_started = false;
};

}  // namespace zavro
