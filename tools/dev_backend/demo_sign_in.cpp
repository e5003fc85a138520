// The demo's sign-in: e-mail code, login and password, recovery phrase, the device limit and
// Telegram challenges (confirmed by the demo itself after a short delay).
// Passwords and phrases are kept only as salted hashes and, like tokens, never logged.

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <grpcpp/support/status_code_enum.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_apple.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/demo_store.h"

namespace zavro::dev {

namespace {

// Answers the sign-in calls from accounts kept in memory; a finished sign-in ends in tokens from
// the store, a failed one in a response with an error code. E-mail, login, phrase and Apple
// sign-ins share one authenticate call that picks a helper, while two paths take more steps. An
// address with the device-limit prefix first gets a ticket, and tokens only when that ticket comes
// back with a device to remove. A Telegram challenge is created, polled until confirmed, then
// exchanged once. One object stands behind the handlers, so tickets and challenges carry over
// between calls.
usermanager::AuthenticateResponse refusal(const char* code, const char* message) {
    usermanager::AuthenticateResponse resp;
    resp.set_error_code(code);
    resp.set_message(message);
    return resp;
}

// The helpers behind authenticate() run with the store's mutex already held and must not lock it
// again: std::mutex is not recursive. answerKnownChallenge() differs, as it takes the lock itself
// for its two callers. The maps and serials here have no mutex of their own and rely on the
// store's.
class DemoSignInRpcs {
public:
    explicit DemoSignInRpcs(std::shared_ptr<DemoStore> store) : m_store(std::move(store)) {}

    Answer requestEmailCode(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::RequestEmailCodeRequest>();
        usermanager::RequestEmailCodeResponse resp;
        // The same test for "@" as in emailCode(), so an address accepted here is not refused
        // there for its form. No code is made or sent, since the later step compares with a fixed
        // one; no shared state is touched either, hence no lock.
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
        // Held until the helper has returned, so finding or making an account and issuing its
        // tokens is one step to other calls.
        std::lock_guard lock(m_store->mutex);
        switch (req.method()) {
            case usermanager::AUTH_METHOD_EMAIL_CODE:
                return Answer::message(emailCode(req));
            case usermanager::AUTH_METHOD_LOGIN_PASSWORD:
                return Answer::message(loginPassword(req));
            case usermanager::AUTH_METHOD_SEED_PHRASE:
                return Answer::message(seedPhrase(req));
            case usermanager::AUTH_METHOD_SSO:
                return Answer::message(appleSso(req));
            default:
                // An unset or unknown method is answered as wrong credentials, in the response
                // body and not as a gRPC error.
                return Answer::message(refusal("invalid_credentials", "invalid credentials"));
        }
    }

    Answer resolveDeviceLimit(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::ResolveDeviceLimitRequest>();
        std::lock_guard lock(m_store->mutex);
        auto ticket = m_tickets.find(req.device_limit_ticket());
        if (ticket == m_tickets.end()) {
            return Answer::message(
                refusal("device_limit_ticket_invalid", "device limit ticket is invalid"));
        }
        // The ids must match those deviceLimitState() lists. The check comes before the ticket is
        // erased, so a wrong device id leaves the ticket good for another try.
        if (req.remove_device_id() != "old-laptop" && req.remove_device_id() != "old-phone") {
            return Answer::message(refusal("device_not_found", "device was not found"));
        }
        // Copied before the erase, which destroys the string inside the map entry. Erasing makes
        // the ticket single-use: sending it again gets device_limit_ticket_invalid.
        const std::string userId = ticket->second;
        m_tickets.erase(ticket);
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(userId, resp);
        if (const DemoUser* user = m_store->userById(userId)) {
            (*resp.mutable_attrs())["email"] = user->email;
        }
        *resp.mutable_device_limit_state() = deviceLimitState(req.remove_device_id());
        return Answer::message(resp);
    }

    Answer createTelegramChallenge(const RecordedCall&) {
        std::lock_guard lock(m_store->mutex);
        // The serial is raised before use, so the first challenge is "demo-tg-1". Ids can be
        // guessed, which is why later calls must also bring the secret.
        const std::string id = "demo-tg-" + std::to_string(++m_challengeSerial);
        DemoTelegramChallenge& challenge = m_store->telegramChallenges[id];
        challenge.secret = randomHex(16);
        // Two clocks on purpose: the confirm delay counts from this steady time, which changes to
        // the system clock don't move, while the expiry is Unix time because the client receives
        // it.
        challenge.createdAt = std::chrono::steady_clock::now();
        challenge.expiresAtUnix = DemoStore::nowUnix() + 600;
        // The token appears only in the bot link and the "/login" text. It is not stored with the
        // challenge, because the demo confirms by elapsed time and no bot message has to be
        // matched.
        const std::string token = randomHex(32);
        usermanager::CreateTelegramAuthChallengeResponse resp;
        resp.set_success(true);
        resp.set_challenge_id(id);
        resp.set_challenge_secret(challenge.secret);
        resp.set_status(usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING);
        resp.set_expires_at_unix(challenge.expiresAtUnix);
        resp.set_bot_username(kDemoTelegramBot);
        resp.set_bot_deep_link_url(std::string("tg://resolve?domain=") + kDemoTelegramBot +
                                   "&start=" + token);
        resp.set_bot_message("/login " + token);
        return Answer::message(resp);
    }

    Answer getTelegramChallenge(const RecordedCall& call) {
        // Polling is what moves a challenge on: the lookup inside brings its status up to date
        // before the lambda copies the times.
        return answerKnownChallenge<usermanager::GetTelegramAuthChallengeRequest,
                                    usermanager::GetTelegramAuthChallengeResponse>(
            call, [](DemoTelegramChallenge& challenge, auto& resp) {
                resp.set_expires_at_unix(challenge.expiresAtUnix);
                resp.set_confirmed_at_unix(challenge.confirmedAtUnix);
                // The confirmation time is 0 until the challenge is confirmed, so the Telegram
                // identity is left out before that. The test is on the time and not the status, so
                // an exchanged challenge still names its user.
                if (challenge.confirmedAtUnix > 0) {
                    resp.set_telegram_user_id(kDemoTelegramUserId);
                    resp.set_telegram_username(kDemoTelegramUsername);
                }
            });
    }

    Answer cancelTelegramChallenge(const RecordedCall& call) {
        return answerKnownChallenge<usermanager::CancelTelegramAuthChallengeRequest,
                                    usermanager::CancelTelegramAuthChallengeResponse>(
            call, [](DemoTelegramChallenge& challenge, auto&) {
                // Only an open challenge changes. One already consumed or otherwise closed keeps
                // its status, and the caller still gets success along with that status, so
                // cancelling twice does no harm.
                if (challenge.status == usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING ||
                    challenge.status == usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED) {
                    challenge.status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED;
                }
            });
    }

    Answer exchangeTelegramChallenge(const RecordedCall& call) {
        const auto& req = call.requestAs<usermanager::ExchangeTelegramAuthChallengeRequest>();
        std::lock_guard lock(m_store->mutex);
        DemoTelegramChallenge* challenge =
            m_store->telegramChallenge(req.challenge_id(), req.challenge_secret());
        if (!challenge) {
            return Answer::message(refusal("telegram_challenge_not_found", "challenge not found"));
        }
        // Pending has an error code of its own, so a client can tell "ask again later" from a
        // challenge that is over. The default branch takes the closed ones, such as canceled or
        // consumed.
        switch (challenge->status) {
            case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED:
                break;
            case usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING:
                return Answer::message(
                    refusal("telegram_challenge_pending", "challenge not confirmed yet"));
            default:
                return Answer::message(refusal("telegram_challenge_used", "challenge is closed"));
        }
        // Marked under the same lock as the check above, so of two exchanges racing for one
        // challenge only the first gets tokens; the second finds it consumed and is told it is
        // closed.
        challenge->status = usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED;
        // One demo Telegram account: every exchange reaches the same user.
        if (m_telegramUserId.empty()) m_telegramUserId = m_store->newUser("", true).userId;
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(m_telegramUserId, resp);
        (*resp.mutable_attrs())["telegram.username"] = kDemoTelegramUsername;
        return Answer::message(resp);
    }

private:
    // The answer about the challenge the request names, once `update` has seen it; a refusal when
    // id or secret is unknown.
    template <typename Request, typename Response, typename Update>
    Answer answerKnownChallenge(const RecordedCall& call, Update update) {
        const auto& req = call.requestAs<Request>();
        std::lock_guard lock(m_store->mutex);
        Response resp;
        DemoTelegramChallenge* challenge =
            m_store->telegramChallenge(req.challenge_id(), req.challenge_secret());
        if (!challenge) {
            resp.set_error_code("telegram_challenge_not_found");
            resp.set_message("challenge not found");
            return Answer::message(resp);
        }
        // Runs before the status is copied below, so the answer to a cancel already shows the
        // canceled state. The callback runs under the store's lock and must not take it.
        update(*challenge, resp);
        resp.set_success(true);
        resp.set_challenge_id(req.challenge_id());
        resp.set_status(challenge->status);
        return Answer::message(resp);
    }

    // Gives two lower-case hex digits per byte, so 16 bytes make 32 characters. The high half of a
    // byte comes first: 0xA7 becomes "a7".
    static std::string randomHex(int bytes) {
        std::vector<unsigned char> raw(static_cast<size_t>(bytes));
        // Throws when the generator fails, as the buffer would otherwise still hold zeros and give
        // a predictable secret.
        if (RAND_bytes(raw.data(), bytes) != 1) throw std::runtime_error("no random bytes");
        static const char* const hex = "0123456789abcdef";
        std::string out;
        for (unsigned char b : raw) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }

    usermanager::AuthenticateResponse emailCode(const usermanager::AuthenticateRequest& req) {
        if (req.code() != kDemoEmailCode || req.email().find('@') == std::string::npos) {
            return refusal("invalid_credentials", "invalid credentials");
        }
        // The account is made on first use, and before the device-limit test, because a ticket has
        // to point at a user id. A limited address thus has an account before it has any tokens.
        DemoUser& user = m_store->userFor(req.email());
        if (req.email().starts_with(kDemoDeviceLimitPrefix)) return deviceLimit(user.userId);
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(user.userId, resp);
        (*resp.mutable_attrs())["email"] = user.email;
        return resp;
    }

    // An unknown login opens an account; a known one needs its password. A registration form
    // (with e-mail or code) that names a known login is told the login is taken.
    usermanager::AuthenticateResponse loginPassword(const usermanager::AuthenticateRequest& req) {
        if (req.login().empty()) return refusal("invalid_login", "invalid login");
        // Checked before the lookup, so a short password gets invalid_password for known and
        // unknown logins alike, and no account is opened with it.
        if (req.password().size() < 6) return refusal("invalid_password", "invalid password");
        const std::string hash = DemoStore::loginPasswordHash(req.login(), req.password());
        auto known = m_store->logins.find(req.login());
        std::string userId;
        // The account and its login entry are both made here. Later sign-ins find the user through
        // the entry, so without it the same login would open a second account.
        if (known == m_store->logins.end()) {
            DemoUser& user = m_store->newUser(req.email(), true);
            user.login = req.login();
            m_store->logins[req.login()] = {user.userId, hash};
            userId = user.userId;
        } else if (known->second.passwordHash != hash) {
            // Reached only when the password differs. With the right password a registration form
            // for a known login simply signs in, even if it carries an e-mail or code.
            if (!req.email().empty() || !req.code().empty()) {
                return refusal("login_already_taken", "login already taken");
            }
            return refusal("invalid_credentials", "invalid credentials");
        } else {
            userId = known->second.userId;
        }
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(userId, resp);
        (*resp.mutable_attrs())["user.login"] = req.login();
        return resp;
    }

    // The phrase itself names the account: the same twelve words always reach the same one.
    usermanager::AuthenticateResponse seedPhrase(const usermanager::AuthenticateRequest& req) {
        if (req.seed_phrase().empty()) return refusal("invalid_credentials", "invalid phrase");
        // The hash is the map key, so the phrase itself is not kept. The salt has to stay the
        // same, or a known phrase would miss its entry and open a new account.
        const std::string key = DemoStore::hashSecret("seed", req.seed_phrase());
        auto known = m_phrases.find(key);
        std::string userId;
        if (known == m_phrases.end()) {
            userId = m_store->newUser("", true).userId;
            m_phrases[key] = userId;
        } else {
            userId = known->second;
        }
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(userId, resp);
        return resp;
    }

    // Only Apple, and only with a token the loopback identity endpoint minted for this nonce.
    usermanager::AuthenticateResponse appleSso(const usermanager::AuthenticateRequest& req) {
        const auto claims = verifyDemoAppleToken(req.sso_identity_token());
        // The claims are tested before their nonce is read. An empty nonce is refused outright,
        // since a token with an empty nonce would otherwise match it.
        if (req.sso_provider() != "apple" || !claims || req.sso_nonce().empty() ||
            claims->nonce != req.sso_nonce()) {
            return refusal("invalid_sso_token", "invalid sso token");
        }
        // Accounts are keyed by the token's subject and not its e-mail, so a later token with
        // another address, or none, still reaches the same user.
        auto known = m_appleUsers.find(claims->subject);
        if (known == m_appleUsers.end())
            known =
                m_appleUsers.emplace(claims->subject, m_store->newUser(claims->email, true).userId)
                    .first;
        usermanager::AuthenticateResponse resp;
        m_store->issueTokens(known->second, resp);
        if (!claims->email.empty()) (*resp.mutable_attrs())["email"] = claims->email;
        return resp;
    }

    // Refuses the sign-in but adds a ticket that remembers the user, so resolveDeviceLimit() can
    // finish it without asking for the code again. No tokens are issued here.
    usermanager::AuthenticateResponse deviceLimit(const std::string& userId) {
        const std::string ticket = "demo-ticket-" + std::to_string(++m_ticketSerial);
        m_tickets[ticket] = userId;
        usermanager::AuthenticateResponse resp =
            refusal("device_limit_exceeded", "device limit exceeded");
        resp.set_device_limit_ticket(ticket);
        *resp.mutable_device_limit_state() = deviceLimitState("");
        return resp;
    }

    // Builds the device list anew each time and leaves out the removed id. An empty id matches
    // neither device, giving two of two seats used; "old-phone" leaves the laptop and a count of
    // 1. The removal isn't stored, so the next limited sign-in shows both again.
    static usermanager::DeviceLimitState deviceLimitState(const std::string& removed) {
        usermanager::DeviceLimitState state;
        state.set_included_limit(2);
        state.set_effective_limit(2);
        state.set_extra_seat_price_rub("99.00");
        auto add = [&](const char* id, const char* name, const char* platform) {
            if (removed == id) return;
            auto* device = state.add_devices();
            device->set_device_id(id);
            device->set_device_name(name);
            device->set_platform(platform);
        };
        add("old-laptop", "Old laptop", "windows");
        add("old-phone", "Old phone", "android");
        // Taken from the list after the devices are added, so the count always agrees with it.
        state.set_active_device_count(state.devices_size());
        return state;
    }

    std::shared_ptr<DemoStore> m_store;
    std::map<std::string, std::string> m_phrases;  // phrase hash -> user id
    std::map<std::string, std::string> m_tickets;  // ticket -> user id
    int m_ticketSerial = 0;
    int m_challengeSerial = 0;
    // Empty until the first exchange makes the user.
    std::string m_telegramUserId;
    std::map<std::string, std::string> m_appleUsers;  // Apple subject -> user id
};

}  // namespace

// The handlers share one object through the shared pointer they capture, which keeps it alive
// after this function returns. Separate objects would break the device-limit path, as a ticket
// from one call would be unknown to the next.
void installDemoSignIn(DevBackend& backend, std::shared_ptr<DemoStore> store) {
    auto rpcs = std::make_shared<DemoSignInRpcs>(std::move(store));
    auto on = [&](Rpc rpc, Answer (DemoSignInRpcs::*method)(const RecordedCall&)) {
        backend.setHandler(rpcDescriptor(rpc).path, [rpcs, method](const RecordedCall& call) {
            // The methods read the request as a typed message, so a call without one is stopped
            // here.
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            return ((*rpcs).*method)(call);
        });
    };
    on(Rpc::RequestEmailCode, &DemoSignInRpcs::requestEmailCode);
    on(Rpc::Authenticate, &DemoSignInRpcs::authenticate);
    on(Rpc::ResolveDeviceLimit, &DemoSignInRpcs::resolveDeviceLimit);
    on(Rpc::CreateTelegramAuthChallenge, &DemoSignInRpcs::createTelegramChallenge);
    on(Rpc::GetTelegramAuthChallenge, &DemoSignInRpcs::getTelegramChallenge);
    on(Rpc::CancelTelegramAuthChallenge, &DemoSignInRpcs::cancelTelegramChallenge);
    on(Rpc::ExchangeTelegramAuthChallenge, &DemoSignInRpcs::exchangeTelegramChallenge);
}

}  // namespace zavro::dev
