#pragma once

// The demo's in-memory account store, shared by every demo feature of the local backend. Each
// feature installs its RPCs from a file of its own and works on this store under its mutex.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/api/proto/paymentgateway.pb.h"
#include "app/api/proto/usermanager.pb.h"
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
};

class DemoStore {
public:
    // Guards everything below; handlers run on gRPC threads.
    std::mutex mutex;
    std::map<std::string, DemoUser> users;
    std::map<std::string, std::string> accessTokens;   // token -> user id
    std::map<std::string, std::string> refreshTokens;  // token -> user id
    int serial = 0;
    // Where the demo's payment pages are served ("https://127.0.0.1:<port>"); empty: none.
    std::string paymentPageBase;
    // The locations the client app snapshot lists.
    DemoRouteSettings routes;

    // The user of an address, made on first use: a balance and an active subscription, except
    // for addresses starting with "nosub", which get neither subscription nor traffic.
    DemoUser& userFor(const std::string& email);
    // A new user with that address (may be empty); `subscribed` as for userFor.
    DemoUser& newUser(const std::string& email, bool subscribed);
    std::pair<std::string, std::string> newTokens(const std::string& userId);
    void issueTokens(const std::string& userId, usermanager::AuthenticateResponse& resp);
    // The user whose bearer token the call carries; null when there is none or it is unknown.
    DemoUser* authorised(const RecordedCall& call);
    DemoUser* userById(const std::string& userId);

    static Answer unauthenticated();
    static int64_t nowUnix();
    // Kopecks as a decimal rouble text: 25000 -> "250.00".
    static std::string roubles(int64_t kopecks);
};

// The demo's account and billing RPCs (plans, self info, snapshot, purchases, payment gateway).
void installDemoAccount(DevBackend& backend, std::shared_ptr<DemoStore> store);
// The demo's sign-in RPCs: e-mail code, login and password, recovery phrase, the device-limit
// address, Telegram challenges and the Apple stand-in.
void installDemoSignIn(DevBackend& backend, std::shared_ptr<DemoStore> store);

}  // namespace zavro::dev
