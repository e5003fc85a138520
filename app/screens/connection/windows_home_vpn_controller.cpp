/*
 * Passes the home screen's VPN calls and three signals on to a Windows VPN controller watched
 * through a QPointer. Once that object is destroyed, operations without a result fail with the
 * exception from gone(), those with a bool answer false, and invalidateWarmXray() does nothing. A
 * tap that wants its early reads used calls startConnectCheckReads() before connect(), since the
 * two share them through m_tapReads.
 */
#include "app/screens/connection/windows_home_vpn_controller.h"

namespace zavro {

namespace {

QCoro::Task<void> gone() {
    throw std::runtime_error("The VPN controller is not available");
    // Never reached, but it makes the function a coroutine: the exception is stored in the
    // returned task and rises where that task is awaited, not where gone() is called.
    co_return;
}

}  // namespace

WindowsHomeVpnController::WindowsHomeVpnController(WindowsVpnController* controller,
                                                   QObject* parent)
    : HomeVpnController(parent), m_controller(controller) {
    QObject::connect(controller, &WindowsVpnController::connectedStream, this,
                     &HomeVpnController::connectedStream);
    QObject::connect(controller, &WindowsVpnController::userStopStream, this,
                     &HomeVpnController::userStopStream);
    QObject::connect(controller, &WindowsVpnController::unexpectedStopStream, this,
                     &HomeVpnController::unexpectedStopStream);
}

std::optional<QString> WindowsHomeVpnController::adapterAlias() const {
    // An empty alias counts as none, so a caller that gets a value has a non-empty name.
    if (!m_controller || m_controller->adapterAlias.isEmpty()) return std::nullopt;
    return m_controller->adapterAlias;
}

QCoro::Task<void> WindowsHomeVpnController::connect(XrayConfig config) {
    if (!m_controller) return gone();
    // The reads of the tap this connect belongs to; gone once that tap's handler has ended.
    return m_controller->connect(std::move(config), m_tapReads.lock());
}

QCoro::Task<void> WindowsHomeVpnController::disconnect(bool userInitiated) {
    if (!m_controller) return gone();
    return m_controller->disconnect(userInitiated);
}

QCoro::Task<void> WindowsHomeVpnController::repairNetworkState() {
    if (!m_controller) return gone();
    return m_controller->repairNetworkState();
}

QCoro::Task<void> WindowsHomeVpnController::prewarm(XrayConfig config) {
    if (!m_controller) return gone();
    return m_controller->prewarm(std::move(config));
}

ConnectCheckReadsPtr WindowsHomeVpnController::startConnectCheckReads() {
    if (!m_controller) return nullptr;
    auto reads = m_controller->startConnectCheckReads();
    // Only a weak reference is kept, so this object does not prolong the life of the reads; a
    // later call replaces it, and connect() then picks up the newer ones.
    m_tapReads = reads;
    return reads;
}

QCoro::Task<void> WindowsHomeVpnController::checkRouteConflicts(ConnectCheckReadsPtr reads) {
    if (!m_controller) return gone();
    // The cast yields null when the reads are null or of another type, and that null is passed on.
    return m_controller->precheckRouteConflicts(
        std::dynamic_pointer_cast<WindowsConnectCheckReads>(std::move(reads)));
}

QCoro::Task<bool> WindowsHomeVpnController::isHelperReady(ConnectCheckReadsPtr reads) {
    if (!m_controller) co_return false;
    co_return co_await m_controller->isHelperReady(
        std::dynamic_pointer_cast<WindowsConnectCheckReads>(std::move(reads)));
}

QCoro::Task<bool> WindowsHomeVpnController::waitForHelperReady() {
    if (!m_controller) co_return false;
    co_return co_await m_controller->waitForHelperReady();
}

QCoro::Task<bool> WindowsHomeVpnController::installHelperService() {
    if (!m_controller) co_return false;
    co_return co_await m_controller->installHelperService();
}

QCoro::Task<void> WindowsHomeVpnController::invalidateWarmXray() {
    if (m_controller) co_await m_controller->invalidateWarmXray();
}

}  // namespace zavro
