#pragma once

// The demo backend for Telegram sign-in tests: its bot confirming after a chosen delay, and status
// answers scripted by the test.

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/dev_backend.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zavro::telegram_test {

inline const std::string kGet = rpcDescriptor(Rpc::GetTelegramAuthChallenge).path;
inline const std::string kCancel = rpcDescriptor(Rpc::CancelTelegramAuthChallenge).path;
inline const std::string kExchange = rpcDescriptor(Rpc::ExchangeTelegramAuthChallenge).path;

// The demo, whose bot confirms each challenge `delay` after it was made (an hour: never, for the
// length of a test).
inline dev::DevBackendOptions confirmingAfter(std::chrono::milliseconds delay) {
    dev::DevBackendOptions options;
    options.demo = true;
    options.telegramConfirmDelay = delay;
    return options;
}

// A successful status answer; `status` is a TELEGRAM_AUTH_CHALLENGE_STATUS_* number, any number
// the enum may not know included.
inline usermanager::GetTelegramAuthChallengeResponse phase(int status, int64_t expiresAtUnix = 0) {
    usermanager::GetTelegramAuthChallengeResponse answer;
    answer.set_success(true);
    answer.set_challenge_id("scripted");
    answer.set_status(static_cast<usermanager::TelegramAuthChallengeStatus>(status));
    answer.set_expires_at_unix(expiresAtUnix);
    return answer;
}

}  // namespace zavro::telegram_test
