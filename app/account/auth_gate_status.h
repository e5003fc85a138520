#pragma once

#include <QString>

namespace zavro {

// The session's status; the sign-in screen routes by it.
enum class AuthGateStatus {
    loading,
    unauthenticated,
    checkingSubscription,
    authorized,
    noSubscription
};

// The value's own name ("loading", "checkingSubscription", ...), as the diagnostics report it.
QString authGateStatusName(AuthGateStatus status);

}  // namespace zavro
