#pragma once

// The stateful demo answers of the local backend, used by `scripts/run`: a small account
// store with e-mail codes, tokens and a profile. Later features add their RPCs here.

#include <chrono>
#include <functional>
#include <string>

#include "tools/dev_backend/demo_routes.h"

namespace zavro::dev {

class DevBackend;

// The e-mail code that the demo accepts for every address.
inline constexpr const char* kDemoEmailCode = "123456";

// The promo code that credits 100.00 once per account.
inline constexpr const char* kDemoPromoCode = "DEMO100";

// Addresses starting with this always meet the device limit: the answer carries a ticket that
// ResolveDeviceLimit accepts with one of the listed devices.
inline constexpr const char* kDemoDeviceLimitPrefix = "devicelimit";

// What the owner of the local stack may do to the running demo.
struct DemoControl {
    // Ends every session of the account with that address, as removing this device from another
    // one does: its calls and token refreshes answer "account_device_revoked". False when there
    // is no such account.
    std::function<bool(const std::string& email)> revokeSessions;
};

// The demo's Telegram bot and the one Telegram account that confirms every challenge.
inline constexpr const char* kDemoTelegramBot = "zavro_demo_bot";
inline constexpr const char* kDemoTelegramUserId = "700001";
inline constexpr const char* kDemoTelegramUsername = "demo_telegram";

DemoControl installDemo(DevBackend& backend, DemoRouteSettings routes = {},
                        std::chrono::milliseconds telegramConfirmDelay = std::chrono::seconds(3),
                        DemoTelegramOutcome telegramOutcome = DemoTelegramOutcome::confirm);

// The demo's free Telegram proxy page: it redirects to a proxy link of Telegram.
inline constexpr const char* kDemoTelegramProxyPath = "/r/tgproxy";

}  // namespace zavro::dev
