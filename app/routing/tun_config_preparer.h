#pragma once

#include <QString>

#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "app/routing/xray_json.h"

namespace zavro {

// What the tunnel preparation needs of the VPN controller: the adapter alias rules and the
// three fields it writes. The controller implements it.
class TunAdapterState {
public:
    virtual ~TunAdapterState() = default;
    // Alias for the next start when none is given (keeps the alias while the kill switch holds).
    virtual QString resolveAdapterAlias() = 0;
    // The adapter's IPv4 address with prefix length, derived from the alias.
    virtual QString tunAddressesForAlias(const QString& alias) = 0;
    virtual void setAdapterAlias(const QString& alias) = 0;
    virtual void setTunIpv4Cidr(const QString& cidr) = 0;
    virtual void setTunIpv6Cidr(const QString& cidr) = 0;
};

// Finds a port that was free on the IPv4 loopback address. Replaceable so that tests get
// fixed ports.
class LocalPortBinder {
public:
    virtual ~LocalPortBinder() = default;
    // Throws RoutingStateError when no free port can be had.
    virtual QCoro::Task<int> bindFreePort(bool udp) = 0;
};

// Real binds: a TCP listener on 127.0.0.1 port 0, then (for udp) a UDP socket on the same
// port; both are closed before the port is returned.
class LoopbackPortBinder : public LocalPortBinder {
public:
    static constexpr int kMaxAttempts = 50;
    QCoro::Task<int> bindFreePort(bool udp) override;
};

// Rewrites a configuration for the Wintun tunnel: tunnel inbound for the adapter alias,
// tunnel routing rule, fresh local ports, metrics endpoint and statistics.
class TunConfigPreparer {
public:
    static constexpr int kMaxPickRounds = 30;

    TunConfigPreparer(TunAdapterState& state, LocalPortBinder& binder);

    // The configuration must outlive the returned task. Throws RoutingStateError when no
    // port can be picked; changes made before that stay.
    QCoro::Task<void> prepareTunConfig(XrayConfig& config,
                                       std::optional<QString> alias = std::nullopt);

    // A port not yet in taken; added there.
    QCoro::Task<int> pickLocalPort(std::set<int>& taken, bool udp = false);

private:
    TunAdapterState& m_state;
    LocalPortBinder& m_binder;
};

bool hasOutDnsOutbound(const XrayConfig& config);
bool isTunInboundRule(const Json& rule);

}  // namespace zavro
