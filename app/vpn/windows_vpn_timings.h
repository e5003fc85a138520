#pragma once

#include <QString>

#include <optional>

#include "app/core/async_kit.h"
#include "app/routing/xray_deployment_settings.h"
#include "app/vpn/vpn_connect_timings.h"

namespace zavro {

// Every wait, limit and period of the Windows VPN engine, with the values it runs with.
// Tests shorten them or drive them on a ManualClock.
struct WindowsVpnTimings {
    // Helper service readiness.
    Millis helperStartSettle{500};
    Millis helperReadyPoll{700};
    Millis helperReadyTimeout{60'000};
    Millis helperRestartTimeout{12'000};
    Millis helperRestartReadyTimeout{10'000};
    // Session teardown.
    Millis adapterCleanupSettle{500};
    Millis keepAlivePeriod{20'000};
    Millis heartbeatTimeout{2'000};
    // Kill switch watchdog.
    Millis watchdogPeriod{5'000};
    // Connect, fast reconnect, readiness probes and prewarm.
    VpnConnectTimings connect;
};

// Where the engine finds its files and what it tells the user and the runner.
struct WindowsVpnSettings {
    // The folder of the running program (native path): libXray.dll, wintun.dll, data/.
    QString programDir = defaultProgramDir();
    // Where users get the Wintun driver; named in the start failure texts.
    QString wintunDownloadUrl = QStringLiteral("https://www.wintun.net/");
    // The public resolver whose IPv4 pair the tunnel's DNS is set to; none means the one of the
    // deployment settings, which the xray configuration uses too.
    std::optional<TunDnsServers> dnsServers;

    static QString defaultProgramDir();
};

}  // namespace zavro
