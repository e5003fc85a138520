/*
 * Presents the shell's VPN and session ports as the controller and session the home screen
 * expects. Both ports are watched through QPointers, and once one is gone the forwarded calls
 * finish without an error.
 */
#include "app/shell/home_neighbours.h"

namespace zavro::shell {

ShellHomeVpnController::ShellHomeVpnController(VpnControllerPort* port, QObject* parent)
    : HomeVpnController(parent), m_port(port) {
    // The controller publishes on a later turn of the loop; so does this view of it.
    QObject::connect(port, &VpnControllerPort::connectionStateChanged, this,
                     &HomeVpnController::connectedStream, Qt::QueuedConnection);
}

QCoro::Task<void> ShellHomeVpnController::connect(XrayConfig) {
    // A new attempt forgets the previous user stop, even when there is no port. The configuration
    // argument is ignored; the port's selected location decides.
    m_userStop = false;
    if (!m_port) co_return;
    co_await m_port->connectBuiltIn(m_port->selectedLocation());
}

QCoro::Task<void> ShellHomeVpnController::disconnect(bool userInitiated) {
    if (userInitiated) {
        // Set before the signal, so a directly connected slot that asks userStopRequested()
        // already gets true.
        m_userStop = true;
        emit userStopStream();
    }
    if (!m_port) co_return;
    co_await m_port->disconnect(userInitiated);
}

QCoro::Task<void> ShellHomeVpnController::prewarm(XrayConfig config) {
    if (!m_port) co_return;
    co_await m_port->prewarm(std::move(config));
}

ShellHomeSession::ShellHomeSession(SessionStatusPort* port, QObject* parent)
    : HomeSession(parent), m_port(port) {
    QObject::connect(port, &SessionStatusPort::statusChanged, this, &HomeSession::statusChanged);
}

QCoro::Task<void> ShellHomeSession::refreshSession() {
    if (m_port) co_await m_port->restore();
}

}  // namespace zavro::shell
