#pragma once

// The one store of the signed-in session and of the account data screens show. It restores a
// stored session, checks session and subscription against the backend (the client app snapshot,
// else self info and profile), keeps checking quietly while the user is authorized, buys from
// the balance and signs out. Every value signals only when it changes (a new list always does).
//
// `generation` is raised by a restore, a logout and every fresh sign-in; a step that finds it
// moved after an answer stores nothing more.

#include "app/account/auth_gate_status.h"
#include "app/account/device_limit_prompt.h"
#include "app/account/sso_providers.h"
#include "app/account/subscription_plan.h"
#include "app/account/telegram_auth_challenge.h"
#include "app/account/traffic_quota_state.h"
#include "app/api/account_api.h"
#include "app/api/traffic_package_api.h"
#include "app/api/user_manager_calls.h"
#include "app/core/async_kit.h"
#include "app/core/settings_store.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace zavro {

class BillingController;

// The dummy address the backend gives accounts without an e-mail; never shown as a label.
inline constexpr const char* kDefaultPlaceholderEmail = "no-email@example.invalid";

struct SelfInfoApplyResult {
    // The result belongs to the current generation and was stored.
    bool applied = false;
    // The subscription is active.
    bool entitled = false;
};

// The VPN engine's server maps of a snapshot's route options.
using RouteOptionsToServerMaps = std::function<std::vector<nlohmann::ordered_json>(
    const google::protobuf::RepeatedPtrField<XrayRouteOption>& options)>;

struct SessionDependencies {
    UserManagerApi* api = nullptr;          // default: the process-wide client
    XrayConnectionService* xray = nullptr;  // default: over `api`
    BillingController* billing = nullptr;   // default: the process-wide controller
    const Clock* clock = nullptr;           // default: the system clock
    // Unset: `routes` stays empty.
    RouteOptionsToServerMaps routeOptionsToServerMaps;
    QString placeholderEmail = QString::fromLatin1(kDefaultPlaceholderEmail);
    // The Apple and Google plugins; default: this platform's, which never sign in.
    AppleSignInPlatform* apple = nullptr;
    GoogleSignInPlatform* google = nullptr;
};

// An Apple sign-in's Authenticate request (AUTH_METHOD_SSO, provider "apple").
usermanager::AuthenticateRequest buildAppleAuthenticateRequest(const AppleCredential& credential);

class SessionController : public QObject {
    Q_OBJECT
public:
    static SessionController& instance();
    // Before the first instance(): what the process-wide controller is made with.
    static void configureInstance(SessionDependencies dependencies);

    explicit SessionController(SessionDependencies dependencies = {}, QObject* parent = nullptr);

    // ---- observable values ----
    AuthGateStatus status() const { return m_status; }
    const QList<SubscriptionPlan>& offeredPlans() const { return m_offeredPlans; }
    const QList<SubscriptionPlan>& allPlans() const { return m_allPlans; }
    const std::optional<QString>& subscriptionId() const { return m_subscriptionId; }
    const std::optional<int64_t>& expiresAtUnix() const { return m_expiresAtUnix; }
    const std::optional<usermanager::GetMeResponse>& profile() const { return m_profile; }
    const std::optional<usermanager::GetReferralInfoResponse>& referral() const {
        return m_referral;
    }
    const std::optional<usermanager::DeviceLimitState>& deviceLimitState() const {
        return m_deviceLimitState;
    }
    const std::optional<DeviceLimitPrompt>& deviceLimitPrompt() const {
        return m_deviceLimitPrompt;
    }
    const std::optional<bool>& channelRewardClaimed() const { return m_channelRewardClaimed; }
    const std::optional<bool>& autoRenew() const { return m_autoRenew; }
    const std::optional<bool>& cardBound() const { return m_cardBound; }
    const TrafficQuotaState& traffic() const { return m_traffic; }
    const std::vector<nlohmann::ordered_json>& routes() const { return m_routes; }
    const std::optional<QString>& errorText() const { return m_errorText; }

    // ---- plain fields ----
    const std::optional<QString>& identityLabel() const { return m_identityLabel; }
    const std::optional<QString>& authMethod() const { return m_authMethod; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool ssoCancelled() const { return m_ssoCancelled; }
    quint64 generation() const { return m_generation; }
    AccountApi& accountApi() { return m_accountApi; }
    UserManagerApi& userManagerApi() const { return *m_api; }
    BillingController& billing() const { return *m_billing; }
    const QString& placeholderEmail() const { return m_placeholderEmail; }
    const Clock& clock() const { return *m_clock; }

    // ---- session ----
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> refreshSession();
    // Quiet: never shows checkingSubscription; a failed call keeps the status.
    QCoro::Task<void> backgroundCheck();
    QCoro::Task<void> logout();
    // The client holds no access token.
    bool isSignedOut() const;
    void clearAccountState();

    // ---- checks (public for the account operations that reload) ----
    // None: the snapshot said nothing usable, ask self info instead. Throws call failures.
    QCoro::Task<std::optional<SelfInfoApplyResult>> loadAppSnapshot(quint64 generation);
    SelfInfoApplyResult applyAppSnapshot(const GetClientAppSnapshotResponse& snapshot,
                                         const usermanager::GetSelfInfoResponse& selfInfo);
    static usermanager::GetSelfInfoResponse selfInfoFromSnapshot(
        const GetClientAppSnapshotResponse& snapshot);
    QCoro::Task<SelfInfoApplyResult> applySelfInfo(quint64 generation,
                                                   usermanager::GetSelfInfoResponse selfInfo);
    void applySelfInfoOnly(const usermanager::GetSelfInfoResponse& selfInfo);
    // Ends the session (and answers true) when the answer says this device is gone.
    QCoro::Task<bool> handleDeviceRevoked(QString errorCode, QString message);
    QCoro::Task<void> loadOfferedPlans();
    QCoro::Task<QList<SubscriptionPlan>> loadPlans();

    bool isSelfInfoEntitled(const usermanager::GetSelfInfoResponse& selfInfo) const;
    bool isProfileEntitled(const usermanager::GetMeResponse& me) const;
    QString profileIdentityLabel(const usermanager::GetMeResponse& me) const;
    QString identityLabelFor(const QString& fallbackLabel,
                             const usermanager::AuthenticateResponse& answer) const;

    // ---- sign-in (never throw, except requestEmailCode) ----
    // A fresh sign-in: new generation, billing reset, loading, Authenticate, then the answer
    // applied. True when the session ends authorized or noSubscription.
    QCoro::Task<bool> authenticate(QString authMethod, QString identityLabel,
                                   usermanager::AuthenticateRequest request);
    QCoro::Task<bool> signInWithEmailCode(QString code, QString email);
    QCoro::Task<bool> registerWithEmailCode(QString code, QString email);
    QCoro::Task<bool> signInWithLoginPassword(QString login, QString password);
    // Email and code are sent only when given.
    QCoro::Task<bool> registerWithLoginPassword(QString code, QString email, QString login,
                                                QString password);
    QCoro::Task<bool> signInWithSeedPhrase(QString phrase);
    QCoro::Task<bool> registerWithSeedPhrase(QString phrase);
    QCoro::Task<bool> applyChallengeSignIn(QString authMethod, QString identityLabel,
                                           usermanager::AuthenticateResponse response);
    // A confirmation's answer: no analytics, and a refusal restores `statusToRestore`.
    QCoro::Task<bool> applyAuthenticateResponse(QString authMethod, QString identityLabel,
                                                AuthGateStatus statusToRestore,
                                                usermanager::AuthenticateResponse response);
    bool captureDeviceLimit(const QString& authMethod, const QString& identityLabel,
                            AuthGateStatus statusToRestore, bool isConfirmation,
                            const usermanager::AuthenticateResponse& response);
    // Answers the pending prompt by removing one device; false without a prompt.
    QCoro::Task<bool> resolveDeviceLimit(QString removeDeviceId);
    // Throws on a refusal (a plain error with the sign-in text) and on call failures.
    QCoro::Task<void> requestEmailCode(QString email);

    // ---- sign-in confirmation before account changes ----
    // Authenticate without a new generation, billing reset or loading; the status stays on
    // failure. An answer for another account (or an unknown one) changes nothing.
    QCoro::Task<bool> confirmSignIn(QString authMethod, QString identityLabel,
                                    usermanager::AuthenticateRequest request);
    QCoro::Task<bool> confirmSignInWithEmailCode(QString code, QString email);
    QCoro::Task<bool> confirmSignInWithLoginPassword(QString login, QString password);
    QCoro::Task<bool> confirmSignInWithSeedPhrase(QString phrase);
    // The user id of the session: the token cache's, else the profile's; none when unknown.
    std::optional<QString> sessionUserId() const;
    // The answer's user id, else its "user.id" attribute; none when both are empty.
    static std::optional<QString> answerUserId(const usermanager::AuthenticateResponse& answer);

    // ---- Apple and Google ----
    AppleSignInProvider& appleProvider() { return m_appleProvider; }
    GoogleSignInProvider& googleProvider() { return m_googleProvider; }
    // None on cancellation (ssoCancelled) or failure (lastError); never throws.
    QCoro::Task<std::optional<AppleCredential>> obtainAppleCredential();
    QCoro::Task<bool> signInWithApple();
    QCoro::Task<bool> registerWithApple();
    QCoro::Task<bool> confirmSignInWithApple();
    // Ends false here: the platform yields no Google credential.
    QCoro::Task<bool> signInWithGoogle();

    // ---- Telegram sign-in ----
    // Throw a plain failure carrying the user text (cancel: only on transport failures).
    QCoro::Task<TelegramAuthChallenge> createTelegramChallenge();
    QCoro::Task<TelegramAuthChallenge> refreshTelegramChallenge(TelegramAuthChallenge challenge);
    QCoro::Task<TelegramAuthChallenge> cancelTelegramChallenge(TelegramAuthChallenge challenge);
    // A fresh sign-in (or registration) by the confirmed challenge; never throws.
    QCoro::Task<bool> signInWithTelegramChallenge(TelegramAuthChallenge challenge);
    // A confirmation by the confirmed challenge, as confirmSignIn.
    QCoro::Task<bool> confirmSignInWithTelegramChallenge(TelegramAuthChallenge challenge);

    // ---- traffic ----
    void applyTrafficState(const TrafficQuotaState& next, bool carried);
    void applyMeTraffic(const usermanager::GetMeResponse& me);
    void applySelfInfoTraffic(const usermanager::GetSelfInfoResponse& selfInfo);
    void applyQuota(const XrayTrafficQuotaState& quota);
    void applyTrafficPurchase(const PurchaseTrafficPackageWithBalanceResponse& answer,
                              int64_t fallbackCreditedBytes);
    // Throws a plain error with the payment text when the backend refuses.
    QCoro::Task<void> setTrafficAutoTopUp(bool enabled);

    // ---- purchases from the balance ----
    QCoro::Task<usermanager::PurchaseSubscriptionWithBalanceResponse>
    purchaseSubscriptionWithBalance(QString planId);
    QCoro::Task<PurchaseTrafficPackageWithBalanceResponse> purchaseTrafficPackageWithBalance(
        int64_t fallbackCreditedBytes, QString packageId);
    // Never fails.
    QCoro::Task<void> reloadAfterPurchase();
    // Keeps what the backend reports; throws a plain error with the payment text on a refusal.
    QCoro::Task<void> setAutoRenew(bool enabled);
    // Stores autoRenew and cardBound from a successful answer; none on any failure.
    QCoro::Task<std::optional<usermanager::GetAutoRenewStatusResponse>> loadAutoRenewStatus();
    // Stores the auto top-up flag from a successful answer; none on any failure.
    QCoro::Task<std::optional<usermanager::GetTrafficAutoTopUpStatusResponse>>
    loadTrafficAutoTopUpStatus();

    // ---- devices and extra seats ----
    // Never fails: the stored state, replaced by a successful answer that carries one.
    QCoro::Task<std::optional<usermanager::DeviceLimitState>> loadAccountDevices();
    // The three below throw call failures.
    QCoro::Task<usermanager::RemoveAccountDeviceResponse> removeAccountDevice(QString deviceId);
    QCoro::Task<usermanager::PurchaseExtraDeviceSeatResponse> purchaseExtraDeviceSeat();
    // A refusal that carries a state replaces the stored one too.
    QCoro::Task<usermanager::CancelExtraDeviceSeatResponse> cancelExtraDeviceSeat(QString seatId);

    // ---- referral and channel reward ----
    // Never fail: the last known value when the call does not succeed.
    QCoro::Task<std::optional<usermanager::GetReferralInfoResponse>> loadReferralInfo();
    QCoro::Task<std::optional<bool>> loadChannelRewardStatus();
    // An "already claimed" refusal comes back as a success that claimed nothing. Throws call
    // failures.
    QCoro::Task<usermanager::ClaimChannelSubscriptionRewardResponse> claimChannelReward();

signals:
    void statusChanged(zavro::AuthGateStatus status);
    void offeredPlansChanged();
    void allPlansChanged();
    void subscriptionIdChanged();
    void expiresAtUnixChanged();
    void profileChanged();
    void referralChanged();
    void deviceLimitStateChanged();
    void deviceLimitPromptChanged();
    void channelRewardClaimedChanged();
    void autoRenewChanged();
    void cardBoundChanged();
    void trafficChanged();
    void routesChanged();
    void errorTextChanged();

public:
    // Setters for the account operations built on this controller (sign-in, devices, referral).
    void setStatus(AuthGateStatus status);
    void setOfferedPlans(QList<SubscriptionPlan> plans);
    void setAllPlans(QList<SubscriptionPlan> plans);
    void setSubscriptionId(std::optional<QString> id);
    void setExpiresAtUnix(std::optional<int64_t> expiresAt);
    void setProfile(std::optional<usermanager::GetMeResponse> profile);
    void setReferral(std::optional<usermanager::GetReferralInfoResponse> referral);
    void setDeviceLimitState(std::optional<usermanager::DeviceLimitState> state);
    void setDeviceLimitPrompt(std::optional<DeviceLimitPrompt> prompt);
    void setChannelRewardClaimed(std::optional<bool> claimed);
    void setAutoRenewValue(std::optional<bool> on);
    void setCardBound(std::optional<bool> bound);
    void setTraffic(TrafficQuotaState traffic);
    void setRoutes(std::vector<nlohmann::ordered_json> routes);
    void setErrorText(std::optional<QString> text);
    // offeredPlans emptied, errorText none, status authorized, time zone sync started.
    void becomeAuthorized();
    void setIdentityLabel(std::optional<QString> label) { m_identityLabel = std::move(label); }
    void setAuthMethod(std::optional<QString> method) { m_authMethod = std::move(method); }
    void setLastError(std::optional<QString> text) { m_lastError = std::move(text); }
    void setSsoCancelled(bool cancelled) { m_ssoCancelled = cancelled; }
    // A fresh sign-in starts a new generation; returns it.
    quint64 startNewGeneration() { return ++m_generation; }

private:
    using AuthCall = std::function<QCoro::Task<usermanager::AuthenticateResponse>(TokenGuard)>;
    using FailureText = std::function<QString(std::exception_ptr)>;
    AuthCall authenticateCall(usermanager::AuthenticateRequest request);
    AuthCall telegramExchangeCall(const TelegramAuthChallenge& challenge);
    static QString authenticateFailureText(std::exception_ptr failure);
    QCoro::Task<bool> runSignIn(QString authMethod, QString identityLabel, AuthCall call,
                                FailureText failureText, bool resetSsoCancelled);
    QCoro::Task<bool> runConfirmation(QString authMethod, QString identityLabel, AuthCall call,
                                      FailureText failureText, bool resetSsoCancelled);
    QCoro::Task<bool> signInWithAppleAs(QString authMethod);
    QCoro::Task<bool> applyAnswer(QString authMethod, QString identityLabel,
                                  AuthGateStatus statusToRestore, bool isConfirmation,
                                  usermanager::AuthenticateResponse response);
    // Keeps tokens only while the generation is `generation`.
    TokenGuard generationGuard(quint64 generation);
    // Also refuses the tokens of a successful answer for another or an unknown account.
    TokenGuard confirmationGuard(quint64 generation);
    TokenGuard resolutionGuard(const DeviceLimitPrompt& prompt, quint64 generation);
    bool isForeignAnswer(const usermanager::AuthenticateResponse& answer) const;
    // A confirmation's answer: a foreign one fails with the confirmation text, status kept.
    QCoro::Task<bool> applyConfirmationAnswer(QString authMethod, QString identityLabel,
                                              AuthGateStatus statusToRestore,
                                              usermanager::AuthenticateResponse response);
    QCoro::Task<void> runRefreshSteps(quint64 generation);
    QCoro::Task<void> handleRefreshFailure(std::exception_ptr failure, AuthGateStatus previous,
                                           AuthGateStatus fallback);
    QCoro::Task<void> runBackgroundSteps(quint64 generation);
    QCoro::Task<void> handleBackgroundFailure(std::exception_ptr failure);
    void storeIdentityLabelFrom(const usermanager::GetMeResponse& me);
    void storeSubscriptionFrom(const usermanager::GetMeResponse& me,
                               const usermanager::GetSelfInfoResponse& selfInfo);
    int64_t nowSeconds() const;

    UserManagerApi* m_api;
    XrayConnectionService m_ownXray;
    XrayConnectionService* m_xray;
    BillingController* m_billing;
    const Clock* m_clock;
    RouteOptionsToServerMaps m_routeOptionsToServerMaps;
    QString m_placeholderEmail;

    AppleSignInProvider m_appleProvider;
    GoogleSignInProvider m_googleProvider;
    AccountApi m_accountApi;
    UserManagerCalls m_calls;
    TrafficAutoTopUpApi m_trafficAutoTopUpApi;
    TrafficPackageApi m_trafficPackageApi;
    AppSnapshotApi m_appSnapshotApi;

    AuthGateStatus m_status = AuthGateStatus::loading;
    // The last status other than checkingSubscription: where an overlapping check falls back.
    AuthGateStatus m_settledStatus = AuthGateStatus::loading;
    QList<SubscriptionPlan> m_offeredPlans;
    QList<SubscriptionPlan> m_allPlans;
    std::optional<QString> m_subscriptionId;
    std::optional<int64_t> m_expiresAtUnix;
    std::optional<usermanager::GetMeResponse> m_profile;
    std::optional<usermanager::GetReferralInfoResponse> m_referral;
    std::optional<usermanager::DeviceLimitState> m_deviceLimitState;
    std::optional<DeviceLimitPrompt> m_deviceLimitPrompt;
    std::optional<bool> m_channelRewardClaimed;
    std::optional<bool> m_autoRenew;
    std::optional<bool> m_cardBound;
    TrafficQuotaState m_traffic;
    std::vector<nlohmann::ordered_json> m_routes;
    std::optional<QString> m_errorText;
    std::optional<QString> m_identityLabel;
    std::optional<QString> m_authMethod;
    std::optional<QString> m_lastError;
    bool m_ssoCancelled = false;
    quint64 m_generation = 0;
};

}  // namespace zavro
