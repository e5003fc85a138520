/*
 * Gives each gate status a fixed name that does not depend on the user's language.
 */
#include "app/account/auth_gate_status.h"

namespace zavro {

QString authGateStatusName(AuthGateStatus status) {
    switch (status) {
        case AuthGateStatus::loading:
            return QStringLiteral("loading");
        case AuthGateStatus::unauthenticated:
            return QStringLiteral("unauthenticated");
        case AuthGateStatus::checkingSubscription:
            return QStringLiteral("checkingSubscription");
        case AuthGateStatus::authorized:
            return QStringLiteral("authorized");
        case AuthGateStatus::noSubscription:
            return QStringLiteral("noSubscription");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new status is missing above.
    return {};
}

}  // namespace zavro
