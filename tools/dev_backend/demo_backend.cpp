/*
 * Keeps the demo's accounts, sessions, deposits and Telegram challenges in one in-memory store and
 * connects it to the backend's RPC handlers. A call's bearer token is looked up in the store to
 * find its user, and the handler then answers from that user's record. The store methods here take
 * no lock themselves: the handlers and control callbacks lock the store's mutex first and hold it
 * until they are done with the user. The installed handlers share ownership of the store, so it
 * outlives the installing call.
 */
#include "tools/dev_backend/demo_backend.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <grpcpp/support/status_code_enum.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_store.h"

namespace zavro::dev {

// ---- the shared store ----

DemoUser& DemoStore::userFor(const std::string& email) {
    // Users are keyed by id, so finding one by address is a linear scan. An unknown address
    // creates an account, subscribed unless it starts with "nosub".
    for (auto& [id, user] : users) {
        if (user.email == email) return user;
    }
    return newUser(email, !email.starts_with("nosub"));
}

DemoUser& DemoStore::newUser(const std::string& email, bool subscribed) {
    // Ids follow the number of users: with two stored, the next is "demo-user-3". Removing users
    // would make ids repeat and overwrite a live account.
    const std::string id = "demo-user-" + std::to_string(users.size() + 1);
    DemoUser user;
    user.userId = id;
    user.email = email;
    if (subscribed) {
        user.subscriptionId = "zavro5g-month";
        // The subscription runs for 30 days, 2,592,000 seconds, and starts with its full 50 GiB
        // (50 shifted left by 30 bits) unspent.
        user.subscriptionExpiresAtUnix = nowUnix() + 30 * 86'400;
        user.trafficTotalBytes = 50ull << 30;
        user.trafficBalanceBytes = 50ull << 30;
    }
    return users[id] = std::move(user);
}

// Both tokens of a pair carry the same serial, for example "demo-access-7" and "demo-refresh-7".
// The serial only grows here, so a new pair doesn't replace an earlier one and an account can hold
// several sessions.
std::pair<std::string, std::string> DemoStore::newTokens(const std::string& userId) {
    ++serial;
    std::string access = "demo-access-" + std::to_string(serial);
    std::string refresh = "demo-refresh-" + std::to_string(serial);
    accessTokens[access] = userId;
    refreshTokens[refresh] = userId;
    return {access, refresh};
}

void DemoStore::issueTokens(const std::string& userId, usermanager::AuthenticateResponse& resp) {
    const auto [access, refresh] = newTokens(userId);
    // Only this path stamps the authentication time; a token refresh calls newTokens directly and
    // leaves it unchanged.
    if (DemoUser* user = userById(userId)) user->lastAuthenticatedAtUnix = nowUnix();
    resp.set_success(true);
    resp.set_access_token(access);
    resp.set_refresh_token(refresh);
    resp.set_user_id(userId);
}

DemoUser* DemoStore::authorised(const RecordedCall& call) {
    const auto header = call.header("authorization");
    if (!header || !header->starts_with("Bearer ")) return nullptr;
    // The scheme "Bearer " with its space is 7 characters, so the token starts at index 7.
    auto token = accessTokens.find(header->substr(7));
    if (token == accessTokens.end()) return nullptr;
    return userById(token->second);
}

// Chooses the error after authorised has returned null. A token in revokedTokens gets the revoked
// answer, and a missing, malformed or unknown one gets the plain unauthorized answer.
Answer DemoStore::refusal(const RecordedCall& call) const {
    const auto header = call.header("authorization");
    if (header && header->starts_with("Bearer ") && revokedTokens.contains(header->substr(7)))
        return revoked();
    return unauthenticated();
}

bool DemoStore::revokeSessions(const std::string& email) {
    const auto user = std::find_if(users.begin(), users.end(),
                                   [&](const auto& entry) { return entry.second.email == email; });
    if (user == users.end()) return false;
    // Access and refresh tokens go through the same loop, so neither kind survives. An account
    // without tokens still returns true.
    for (auto* tokens : {&accessTokens, &refreshTokens}) {
        for (auto it = tokens->begin(); it != tokens->end();) {
            if (it->second != user->first) {
                ++it;
                continue;
            }
            // The token is recorded before the erase, which destroys the key that the iterator
            // points to. Erase returns the next position, so the loop advances only by hand for
            // other users' tokens.
            revokedTokens.insert(it->first);
            it = tokens->erase(it);
        }
    }
    return true;
}

DemoUser* DemoStore::userById(const std::string& userId) {
    auto user = users.find(userId);
    return user == users.end() ? nullptr : &user->second;
}

// Finds a challenge and settles it lazily: there is no timer, and a pending challenge takes the
// configured outcome on the first lookup after the delay. An unknown id and a wrong secret both
// return null, so callers can't tell them apart.
DemoTelegramChallenge* DemoStore::telegramChallenge(const std::string& id,
                                                    const std::string& secret) {
    auto it = telegramChallenges.find(id);
    if (it == telegramChallenges.end()) return nullptr;
    DemoTelegramChallenge& challenge = it->second;
    if (secret.size() != challenge.secret.size() ||
        CRYPTO_memcmp(secret.data(), challenge.secret.data(), secret.size()) != 0) {
        return nullptr;
    }
    // Only a pending challenge moves, so a settled status and its timestamps aren't rewritten by
    // later lookups. The age uses the steady clock, so changes to the system time don't affect it.
    if (challenge.status == usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING &&
        std::chrono::steady_clock::now() - challenge.createdAt >= telegramConfirmDelay) {
        switch (telegramOutcome) {
            case DemoTelegramOutcome::confirm:
                challenge.status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED;
                challenge.confirmedAtUnix = nowUnix();
                break;
            case DemoTelegramOutcome::expire:
                challenge.status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_EXPIRED;
                challenge.expiresAtUnix = nowUnix();
                break;
            case DemoTelegramOutcome::consume:
                challenge.status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED;
                break;
            case DemoTelegramOutcome::cancel:
                challenge.status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED;
                break;
        }
    }
    return &challenge;
}

std::string DemoStore::hashSecret(const std::string& salt, const std::string& value) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The zero byte separates salt from value: without it, "ab" with "c" and "a" with "bc" would
    // hash the same input.
    const std::string input = salt + '\0' + value;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte gives two digits, high half first: 175 is 10 * 16 + 15 and becomes "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string DemoStore::loginPasswordHash(const std::string& login, const std::string& password) {
    // The login is part of the salt, so two logins with the same password get different hashes,
    // and a stored hash doesn't fit another login.
    return hashSecret("login:" + login, password);
}

bool DemoStore::payDeposit(const std::string& depositId) {
    for (auto& [id, user] : users) {
        for (DemoDeposit& deposit : user.deposits) {
            // Only a pending deposit can be paid, so a repeated call for the same id returns false
            // and doesn't credit the balance twice.
            if (deposit.depositId != depositId || deposit.status != "pending") continue;
            deposit.status = "paid";
            deposit.updatedAtUnix = nowUnix();
            user.balanceKopecks += deposit.amountKopecks;
            if (deposit.kind == "card") user.cardBound = true;
            user.addTransaction("deposit", deposit.amountKopecks, deposit.provider,
                                "deposit " + deposit.depositId, deposit.updatedAtUnix);
            return true;
        }
    }
    return false;
}

// Wraps a handler so that it runs only for a known user. The mutex stays locked while the handler
// runs, which keeps the user reference protected; the handler shouldn't lock it again.
void installAuthorised(DevBackend& backend, const std::shared_ptr<DemoStore>& store, Rpc rpc,
                       DemoUserHandler handler) {
    backend.setHandler(
        rpcDescriptor(rpc).path, [store, handler = std::move(handler)](const RecordedCall& call) {
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            std::lock_guard lock(store->mutex);
            DemoUser* user = store->authorised(call);
            if (!user) return store->refusal(call);
            return handler(call, *user);
        });
}

Answer DemoStore::unauthenticated() {
    return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "unauthorized");
}

Answer DemoStore::revoked() {
    return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "account_device_revoked");
}

int64_t DemoStore::nowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string DemoStore::roubles(int64_t kopecks) {
    // The sign is handled apart because integer division would lose it for small amounts: -5 / 100
    // is 0, yet the result must be "-0.05". Likewise -1205 gives "-12.05".
    const bool negative = kopecks < 0;
    const int64_t value = negative ? -kopecks : kopecks;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", negative ? "-" : "",
                  static_cast<long long>(value / 100), static_cast<long long>(value % 100));
    return text;
}

namespace {

// Tokens and the version policy.
class DemoSignIn {
public:
    explicit DemoSignIn(std::shared_ptr<DemoStore> store) : m_store(std::move(store)) {}

    Answer refreshToken(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::RefreshTokenRequest>();
        std::lock_guard lock(m_store->mutex);
        // Revocation is checked first because revoked tokens are also gone from refreshTokens and
        // would otherwise be reported as merely invalid.
        if (m_store->revokedTokens.contains(req.refresh_token())) return DemoStore::revoked();
        auto it = m_store->refreshTokens.find(req.refresh_token());
        if (it == m_store->refreshTokens.end()) {
            return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "refresh token is invalid");
        }
        // The id is copied before the erase invalidates the iterator. Erasing makes a refresh
        // token single-use: presenting it again gets the invalid answer.
        const std::string userId = it->second;
        m_store->refreshTokens.erase(it);
        usermanager::RefreshTokenResponse resp;
        resp.set_success(true);
        const auto [access, refresh] = m_store->newTokens(userId);
        resp.set_access_token(access);
        resp.set_refresh_token(refresh);
        resp.set_user_id(userId);
        return Answer::message(resp);
    }

private:
    std::shared_ptr<DemoStore> m_store;
};

}  // namespace

DemoControl installDemo(DevBackend& backend, DemoRouteSettings routes,
                        std::chrono::milliseconds telegramConfirmDelay,
                        DemoTelegramOutcome telegramOutcome) {
    auto store = std::make_shared<DemoStore>();
    store->routes = routes;
    store->telegramConfirmDelay = telegramConfirmDelay;
    store->telegramOutcome = telegramOutcome;
    auto signIn = std::make_shared<DemoSignIn>(store);
    // Adapts a member function to a backend handler. Calls without a parsed request are rejected
    // here, so the methods can read the request directly.
    auto on = [&](Rpc rpc, Answer (DemoSignIn::*method)(const RecordedCall&)) {
        backend.setHandler(rpcDescriptor(rpc).path, [signIn, method](const RecordedCall& call) {
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            return ((*signIn).*method)(call);
        });
    };
    on(Rpc::RefreshToken, &DemoSignIn::refreshToken);
    installDemoAccount(backend, store);
    installDemoSignIn(backend, store);
    installDemoAccountActions(backend, store);
    installDemoPaymentPage(backend, store);
    installDemoSupport(backend, store, routes);
    // The settings are moved only in this last use, after the store and the support installer have
    // received them. The check locks the mutex itself and returns a bool, so no user pointer
    // leaves the lock.
    installDemoRoutes(backend, std::move(routes), [store](const RecordedCall& call) {
        std::lock_guard lock(store->mutex);
        return store->authorised(call) != nullptr;
    });
    DemoControl control;
    control.revokeSessions = [store](const std::string& email) {
        std::lock_guard lock(store->mutex);
        return store->revokeSessions(email);
    };
    return control;
}

}  // namespace zavro::dev
