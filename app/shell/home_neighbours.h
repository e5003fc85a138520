#pragma once

// The home screen's view of the VPN controller and the session, over the shell's ports.

#include "app/screens/connection/home_screen.h"
#include "app/shell/neighbour_ports.h"

#include <QPointer>

namespace zavro::shell {

// The shell's VPN port as the home screen drives it. The port connects only the built-in way
// so far, so a configured connect runs that; the checks it lacks pass.
class ShellHomeVpnController : public HomeVpnController {
    Q_OBJECT
public:
    explicit ShellHomeVpnController(VpnControllerPort* port, QObject* parent = nullptr);

    bool isConnected() const override { return m_port && m_port->connected(); }
    std::optional<QString> adapterAlias() const override { return std::nullopt; }
    bool userStopRequested() const override { return m_userStop; }
    QCoro::Task<void> connect(XrayConfig config) override;
    QCoro::Task<void> disconnect(bool userInitiated) override;
    QCoro::Task<void> repairNetworkState() override { co_return; }
    QCoro::Task<void> prewarm(XrayConfig config) override;
    ConnectCheckReadsPtr startConnectCheckReads() override { return nullptr; }
    QCoro::Task<void> checkRouteConflicts(ConnectCheckReadsPtr) override { co_return; }
    QCoro::Task<bool> isHelperReady(ConnectCheckReadsPtr) override { co_return true; }
    QCoro::Task<bool> waitForHelperReady() override { co_return true; }
    QCoro::Task<bool> installHelperService() override { co_return true; }

private:
    QPointer<VpnControllerPort> m_port;
    bool m_userStop = false;
};

// The session status port as the home screen checks it.
class ShellHomeSession : public HomeSession {
    Q_OBJECT
public:
    explicit ShellHomeSession(SessionStatusPort* port, QObject* parent = nullptr);

    bool isAuthorized() const override { return status() == AuthGateStatus::authorized; }
    bool hasNoSubscription() const override { return status() == AuthGateStatus::noSubscription; }
    bool isUnauthenticated() const override { return status() == AuthGateStatus::unauthenticated; }
    QCoro::Task<void> refreshSession() override;
    QCoro::Task<void> backgroundCheck() override { co_return; }

private:
    AuthGateStatus status() const {
        return m_port ? m_port->status() : AuthGateStatus::unauthenticated;
    }
    QPointer<SessionStatusPort> m_port;
};

}  // namespace zavro::shell
