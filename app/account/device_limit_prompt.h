#pragma once

// A sign-in that the backend refused for lack of a free device seat, waiting for the user to
// remove one device.

#include "app/account/auth_gate_status.h"
#include "app/api/proto/usermanager.pb.h"

#include <QString>

namespace zavro {

struct DeviceLimitPrompt {
    QString deviceLimitTicket;
    usermanager::DeviceLimitState deviceLimitState;
    QString authMethod;
    QString identityLabel;
    // Where the session falls back to when the resolution fails.
    AuthGateStatus statusToRestore = AuthGateStatus::unauthenticated;
    // True for a sign-in confirmation, false for a fresh sign-in.
    bool isConfirmation = false;
};

}  // namespace zavro
