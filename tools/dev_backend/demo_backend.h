#pragma once

// The stateful demo answers of the local backend, used by `scripts/run`: a small account
// store with e-mail codes, tokens and a profile. Later features add their RPCs here.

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

void installDemo(DevBackend& backend, DemoRouteSettings routes = {});

}  // namespace zavro::dev
