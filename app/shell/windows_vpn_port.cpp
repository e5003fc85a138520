/*
 * Adapts the Windows VPN controller to the port that the root and the tray use. Controller and
 * home selection signals are passed on as the port's own, and operations hand back the
 * controller's task directly. Locations are translated both ways between the controller's
 * ServerLocation and the port's VpnLocation.
 */
#include "app/shell/windows_vpn_port.h"

#include "app/vpn/home_location_selection.h"
#include "app/vpn/server_location.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro::shell {

WindowsVpnPort::WindowsVpnPort(WindowsVpnController& controller, QObject* parent)
    : VpnControllerPort(parent), m_controller(controller) {
    QObject::connect(&m_controller, &WindowsVpnController::connectedStream, this,
                     &VpnControllerPort::connectionStateChanged);
    QObject::connect(&HomeLocationSelection::instance(), &HomeLocationSelection::changed, this,
                     &VpnControllerPort::displayedLocationChanged);
}

bool WindowsVpnPort::connected() const { return m_controller.connected; }

std::optional<VpnLocation> WindowsVpnPort::selectedLocation() const {
    if (!m_controller.requestedLocation) return std::nullopt;
    const ServerLocation location = *m_controller.requestedLocation;
    // The first field is the name that connectBuiltIn turns back into a ServerLocation, so the two
    // must keep using the same naming.
    return VpnLocation{serverLocationName(location), serverLocationDisplayName(location),
                       serverLocationCode(location)};
}

std::optional<VpnLocation> WindowsVpnPort::displayedLocation() const {
    // The home's choice wins over the requested location. Its id is a number as text (7 becomes
    // "7"), not a server location name, so this result is for display and selectedLocation is the
    // one to connect with.
    if (const auto& home = HomeLocationSelection::instance().selected())
        return VpnLocation{QString::number(home->id), home->name, home->code};
    return selectedLocation();
}

QCoro::Task<void> WindowsVpnPort::startupCleanup() { return m_controller.startupCleanup(); }

QCoro::Task<void> WindowsVpnPort::prewarm(nlohmann::ordered_json config) {
    return m_controller.prewarm(std::move(config));
}

QCoro::Task<void> WindowsVpnPort::connectBuiltIn(std::optional<VpnLocation> location) {
    // Stays empty when the caller names no location, and the controller is then called without a
    // choice.
    std::optional<ServerLocation> chosen;
    if (location) chosen = serverLocationFromName(location->id);
    return m_controller.connectBuiltIn(chosen);
}

QCoro::Task<void> WindowsVpnPort::disconnect(bool userInitiated) {
    return m_controller.disconnect(userInitiated);
}

QCoro::Task<void> WindowsVpnPort::shutdownForExit() { return m_controller.shutdownForExit(); }

}  // namespace zavro::shell
