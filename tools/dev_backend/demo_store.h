#pragma once

// The demo's in-memory account store, shared by every demo feature of the local backend. Each
// feature installs its RPCs from a file of its own and works on this store under its mutex.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/proto/paymentgateway.pb.h"
#include "app/api/proto/usermanager.pb.h"
#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_routes.h"
#include "tools/dev_backend/dev_backend.h"

namespace zavro::dev {

struct DemoDeposit {
    std::string depositId;
    std::string provider;
    std::string kind;
    std::string status;  // "pending", "paid"
    int64_t amountKopecks = 0;
    std::string paymentUrl;
    std::string qrCode;
    std::string network;
    std::string subscriptionId;
    std::string purpose;
    int64_t createdAtUnix = 0;
    int64_t updatedAtUnix = 0;
};

struct DemoTransaction {
    std::string id;
    std::string kind;  // "deposit", "purchase"
    int64_t amountKopecks = 0;
    std::string provider;
    std::string reason;
    int64_t createdAtUnix = 0;
};

struct DemoDevice {
    std::string deviceId;
    std::string name;
    std::string platform;
    bool current = false;
};

struct DemoSeat {
    std::string seatId;
    int64_t startsAtUnix = 0;
    int64_t expiresAtUnix = 0;
    bool canceled = false;
};

struct DemoUser {
    std::string userId;
    std::string email;
    std::string login;
    int64_t balanceKopecks = 50'000;
    std::string subscriptionId;
    int64_t subscriptionExpiresAtUnix = 0;
    bool autoRenew = false;
    bool cardBound = false;
    uint64_t trafficBalanceBytes = 0;
    uint64_t trafficUsedBytes = 0;
    uint64_t trafficTotalBytes = 0;
    bool trafficAutoTopUp = false;
    std::vector<DemoDeposit> deposits;
    std::vector<DemoTransaction> transactions;
    // When a sign-in (not a token refresh) last gave this account tokens.
    int64_t lastAuthenticatedAtUnix = 0;
    bool telegramLinked = false;
    bool channelRewardClaimed = false;
    std::set<std::string> redeemedPromoCodes;
    // Made on first use: this device and two others.
    std::vector<DemoDevice> devices;
    std::vector<DemoSeat> seats;
    // The address waiting for its link code.
    std::string pendingEmailLink;

    void addTransaction(const std::string& kind, int64_t kopecks, const std::string& provider,
                        const std::string& reason, int64_t atUnix) {
        transactions.push_back({"tx-" + std::to_string(transactions.size() + 1), kind, kopecks,
                                provider, reason, atUnix});
    }
};

struct DemoLogin {
    std::string userId;
    std::string passwordHash;
};

struct DemoTelegramChallenge {
    std::string secret;
    usermanager::TelegramAuthChallengeStatus status =
        usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING;
    std::chrono::steady_clock::time_point createdAt;
    int64_t expiresAtUnix = 0;
    int64_t confirmedAtUnix = 0;
};

class DemoStore {
public:
    // Guards everything below; handlers run on gRPC threads.
    std::mutex mutex;
    std::map<std::string, DemoUser> users;
    std::map<std::string, std::string> accessTokens;   // token -> user id
    std::map<std::string, std::string> refreshTokens;  // token -> user id
    // Access and refresh tokens of revoked device sessions.
    std::set<std::string> revokedTokens;
    int serial = 0;
    // Where the demo's payment pages are served ("https://127.0.0.1:<port>"); empty: none.
    std::string paymentPageBase;
    // The locations the client app snapshot lists.
    DemoRouteSettings routes;
    std::map<std::string, DemoLogin> logins;  // login -> account
    std::map<std::string, DemoTelegramChallenge> telegramChallenges;
    std::chrono::milliseconds telegramConfirmDelay{3000};
    DemoTelegramOutcome telegramOutcome = DemoTelegramOutcome::confirm;

    // The user of an address, made on first use: a balance and an active subscription, except
    // for addresses starting with "nosub", which get neither subscription nor traffic.
    DemoUser& userFor(const std::string& email);
    // A new user with that address (may be empty); `subscribed` as for userFor.
    DemoUser& newUser(const std::string& email, bool subscribed);
    // The challenge with that id and secret (compared in constant time), brought up to date: the
    // demo plays the user who messages the bot `telegramConfirmDelay` after creation (or ends the
    // challenge as `telegramOutcome` says). Null when
    // id or secret is unknown.
    DemoTelegramChallenge* telegramChallenge(const std::string& id, const std::string& secret);
    std::pair<std::string, std::string> newTokens(const std::string& userId);
    void issueTokens(const std::string& userId, usermanager::AuthenticateResponse& resp);
    // The user whose bearer token the call carries; null when there is none or it is unknown.
    DemoUser* authorised(const RecordedCall& call);
    // The answer to a call that authorised() refused.
    Answer refusal(const RecordedCall& call) const;
    // Ends every session of the account with that address, as removing the device from another
    // one does; false when there is no such account.
    bool revokeSessions(const std::string& email);
    DemoUser* userById(const std::string& userId);

    static Answer unauthenticated();
    // What every call of a revoked device session gets.
    static Answer revoked();
    static int64_t nowUnix();
    // Kopecks as a decimal rouble text: 25000 -> "250.00".
    static std::string roubles(int64_t kopecks);
    // A salted SHA-256 in hex: secrets are kept only this way.
    static std::string hashSecret(const std::string& salt, const std::string& value);
    // The password hash a login is kept with.
    static std::string loginPasswordHash(const std::string& login, const std::string& password);
    // Credits a pending deposit once (and binds the card of a card deposit); false when there
    // is no pending deposit with that id.
    bool payDeposit(const std::string& depositId);
};

// Installs the RPC's handler for calls with a known bearer token; it runs under the store's lock.
using DemoUserHandler = std::function<Answer(const RecordedCall& call, DemoUser& user)>;
void installAuthorised(DevBackend& backend, const std::shared_ptr<DemoStore>& store, Rpc rpc,
                       DemoUserHandler handler);

// The demo's account and billing RPCs (plans, self info, snapshot, purchases, payment gateway).
void installDemoAccount(DevBackend& backend, std::shared_ptr<DemoStore> store);
// The demo's account actions: devices and extra seats, referral, the channel reward, promo codes
// and the account security changes.
void installDemoAccountActions(DevBackend& backend, std::shared_ptr<DemoStore> store);
// Serves the demo's payment pages on the backend's HTTPS listener and points deposits at them.
void installDemoPaymentPage(DevBackend& backend, const std::shared_ptr<DemoStore>& store);
// The demo's sign-in RPCs: e-mail code, login and password, recovery phrase, the device-limit
// address, Telegram challenges and the Apple stand-in.
void installDemoSignIn(DevBackend& backend, std::shared_ptr<DemoStore> store);
// The demo's diagnostics and support RPCs, the public IP echo host and the manifest's web target
// on the backend's HTTPS listener, and the support chat over WSS; their addresses are published.
void installDemoSupport(DevBackend& backend, std::shared_ptr<DemoStore> store,
                        const DemoRouteSettings& routes);

}  // namespace zavro::dev
