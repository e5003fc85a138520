#pragma once

// The session controller as the root's session port. It hosts the session's triggers until the
// sign-in screen's own state takes them over: the restore runs after a forced version-policy
// refresh, checks run while authorized and after the application is resumed, and a session
// that ends disconnects the VPN quietly.

#include "app/account/session_hooks.h"
#include "app/shell/neighbour_ports.h"
#include "app/support/client_version_policy.h"

#include <QPointer>

namespace zavro {
class SessionController;
}

namespace zavro::shell {

class SessionStatusAdapter : public SessionStatusPort {
    Q_OBJECT
public:
    // `vpn` and `versionPolicy` may be null (nothing to disconnect or refresh).
    SessionStatusAdapter(SessionController& session, VpnControllerPort* vpn,
                         ClientVersionPolicyController* versionPolicy, TimerFactory& timers,
                         SessionHookTimings timings = {}, QObject* parent = nullptr);

    AuthGateStatus status() const override;
    QCoro::Task<void> restore() override;

    SessionHooks& hooks() { return *m_hooks; }

private:
    SessionController* m_session;
    QPointer<VpnControllerPort> m_vpn;
    QPointer<ClientVersionPolicyController> m_versionPolicy;
    SessionHooks* m_hooks;
};

}  // namespace zavro::shell
