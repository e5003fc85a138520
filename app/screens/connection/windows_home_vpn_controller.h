#pragma once

// The home screen's controller seam over the process-wide Windows VPN controller: its
// operations as the driver calls them and its three streams.

#include "app/screens/connection/home_screen_state.h"
#include "app/vpn/windows_vpn_controller.h"

#include <QPointer>

namespace zavro {

class WindowsHomeVpnController : public HomeVpnController {
    Q_OBJECT
public:
    explicit WindowsHomeVpnController(WindowsVpnController* controller, QObject* parent = nullptr);

    bool isConnected() const override { return m_controller && m_controller->connected; }
    std::optional<QString> adapterAlias() const override;
    bool userStopRequested() const override {
        return m_controller && m_controller->userStopRequested;
    }
    QCoro::Task<void> connect(XrayConfig config) override;
    QCoro::Task<void> disconnect(bool userInitiated) override;
    QCoro::Task<void> repairNetworkState() override;
    QCoro::Task<void> prewarm(XrayConfig config) override;
    ConnectCheckReadsPtr startConnectCheckReads() override;
    QCoro::Task<void> checkRouteConflicts(ConnectCheckReadsPtr reads) override;
    QCoro::Task<bool> isHelperReady(ConnectCheckReadsPtr reads) override;
    QCoro::Task<bool> waitForHelperReady() override;
    QCoro::Task<bool> installHelperService() override;
    QCoro::Task<void> invalidateWarmXray() override;

private:
    QPointer<WindowsVpnController> m_controller;
    // Held by the connect handler of the tap that started them.
    std::weak_ptr<WindowsConnectCheckReads> m_tapReads;
};

}  // namespace zavro
