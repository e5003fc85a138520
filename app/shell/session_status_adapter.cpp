/*
 * Presents the session controller as a status port and runs the session's triggers through a hooks
 * object. That object gets two actions, refreshing the version policy and disconnecting the VPN,
 * and is told when the application becomes active. Status changes are logged, then passed on.
 */
#include "app/shell/session_status_adapter.h"

#include "app/account/session_controller.h"
#include "app/core/console_log.h"

#include <QGuiApplication>

namespace zavro::shell {

SessionStatusAdapter::SessionStatusAdapter(SessionController& session, VpnControllerPort* vpn,
                                           ClientVersionPolicyController* versionPolicy,
                                           TimerFactory& timers, SessionHookTimings timings,
                                           QObject* parent)
    : SessionStatusPort(parent), m_session(&session), m_vpn(vpn), m_versionPolicy(versionPolicy) {
    // The actions hold guarded pointers, so a port that is null or already deleted is noticed when
    // the action runs.
    QPointer<VpnControllerPort> vpnRef(vpn);
    QPointer<ClientVersionPolicyController> policyRef(versionPolicy);
    auto refreshPolicy = [policyRef]() -> QCoro::Task<void> {
        // Without a policy the caller gets a task that is already finished, so awaiting it goes
        // straight on.
        if (!policyRef) return []() -> QCoro::Task<void> { co_return; }();
        return policyRef->refresh(true);
    };
    auto disconnectVpn = [vpnRef]() -> QCoro::Task<void> {
        if (!vpnRef) return []() -> QCoro::Task<void> { co_return; }();
        return vpnRef->disconnect();
    };
    // Made before the connections below because the resume handler uses it; as a child, it is
    // deleted with this adapter.
    m_hooks = new SessionHooks(session, timers, refreshPolicy, disconnectVpn, timings, this);
    connect(&session, &SessionController::statusChanged, this, [this](AuthGateStatus status) {
        // Where the root is headed, for whoever reads the console.
        consoleLine(QStringLiteral("🎯 Session status: ") + authGateStatusName(status));
        emit statusChanged(status);
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) m_hooks->onAppResumed();
                });
    }
}

AuthGateStatus SessionStatusAdapter::status() const { return m_session->status(); }

QCoro::Task<void> SessionStatusAdapter::restore() { return m_hooks->startSessionRestore(); }

}  // namespace zavro::shell
