/*
 * Exposes connection state, locations and VPN operations through the common port, so its users
 * need no knowledge of the Windows controller's own types.
 */
#pragma once

// The root's and the tray's view of the Windows VPN controller.

#include "app/shell/neighbour_ports.h"

namespace zavro {
class WindowsVpnController;
}

namespace zavro::shell {

class WindowsVpnPort : public VpnControllerPort {
    Q_OBJECT
public:
    explicit WindowsVpnPort(WindowsVpnController& controller, QObject* parent = nullptr);

    bool connected() const override;
    std::optional<VpnLocation> selectedLocation() const override;
    std::optional<VpnLocation> displayedLocation() const override;

    QCoro::Task<void> startupCleanup() override;
    QCoro::Task<void> prewarm(nlohmann::ordered_json config) override;
    QCoro::Task<void> connectBuiltIn(std::optional<VpnLocation> location) override;
    QCoro::Task<void> disconnect(bool userInitiated = true) override;
    QCoro::Task<void> shutdownForExit() override;

private:
    // Borrowed: the controller must outlive the port and the tasks it has returned.
    WindowsVpnController& m_controller;
};

}  // namespace zavro::shell
