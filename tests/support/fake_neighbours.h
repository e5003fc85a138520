#pragma once

// Stand-ins for the VPN engine and the session behind the shell's ports. They keep their state in
// memory, answer at once and say in the log what they stand for. Tests and the render tool use
// them, with their knobs; no program does.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

#include "app/shell/neighbour_ports.h"

namespace zavro::shell {

class FakeVpnController : public VpnControllerPort {
    Q_OBJECT
public:
    using VpnControllerPort::VpnControllerPort;

    bool connected() const override { return m_connected; }
    std::optional<VpnLocation> selectedLocation() const override { return m_location; }

    QCoro::Task<void> startupCleanup() override;
    QCoro::Task<void> prewarm(nlohmann::ordered_json config) override;
    QCoro::Task<void> connectBuiltIn(std::optional<VpnLocation> location) override;
    QCoro::Task<void> disconnect(bool userInitiated = true) override;
    QCoro::Task<void> shutdownForExit() override;

    // Knobs.
    void setSelectedLocation(std::optional<VpnLocation> location) { m_location = location; }
    void setRoutesApplied(bool on) { m_routesApplied = on; }
    // Sets the flag and publishes it, as the controller does after each operation.
    void publish(bool connected);
    // The next call of `operation` ("startupCleanup", "connectBuiltIn", ...) fails with `error`.
    void failNext(const QString& operation, std::exception_ptr error);
    // Each call waits on this hook before it finishes (tests hold operations open with it).
    void setGate(std::function<QCoro::Task<void>()> gate) { m_gate = std::move(gate); }

    // Calls in order, e.g. "connectBuiltIn:germany", "prewarm", "disconnect:user".
    const QStringList& calls() const { return m_calls; }
    std::optional<nlohmann::ordered_json> lastPrewarmConfig() const { return m_prewarm; }

private:
    QCoro::Task<void> step(QString call, QString operation);

    bool m_connected = false;
    bool m_routesApplied = false;
    std::optional<VpnLocation> m_location;
    std::optional<nlohmann::ordered_json> m_prewarm;
    QStringList m_calls;
    QString m_failOperation;
    std::exception_ptr m_failError;
    std::function<QCoro::Task<void>()> m_gate;
};

// A small stand-in for the built-in configuration: local SOCKS and DNS inbounds, one proxy
// outbound to loopback, and the remaining top-level sections.
nlohmann::ordered_json placeholderXrayConfig();

class FakeSessionStatus : public SessionStatusPort {
    Q_OBJECT
public:
    using SessionStatusPort::SessionStatusPort;
    AuthGateStatus status() const override { return m_status; }
    // Without stored sessions a restore ends signed out.
    QCoro::Task<void> restore() override;
    void setStatus(AuthGateStatus status);

private:
    AuthGateStatus m_status = AuthGateStatus::loading;
};

}  // namespace zavro::shell
