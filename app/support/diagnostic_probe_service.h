#pragma once

// Read-only diagnostics steered by the backend's probe manifest: the server chosen for the run,
// the routing settings, and per routing context the backend, DNS, TCP, HTTP, public egress and
// bypass probes. Nothing here starts or stops the VPN or touches routes, DNS, firewall or proxy
// settings: what cannot be measured that way is reported as skipped or unsupported.

#include "app/api/proto/usermanager.pb.h"
#include "app/api/tcp_reachability.h"
#include "app/core/async_kit.h"
#include "app/support/diagnostic_http.h"
#include "app/support/diagnostic_probe_matrix.h"

#include <QString>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace zavro {

class SettingsStore;

struct DiagnosticProbeTimings {
    // A manifest target's own timeoutMs wins; below 1 it means this.
    Millis defaultTargetTimeout{std::chrono::seconds(5)};
    // The most a manifest target may ask for: the backend's value is not trusted to be sane.
    Millis maxTargetTimeout{std::chrono::seconds(30)};
    // How often a running probe asks the checkpoint, so a cancel ends it at once.
    Millis cancelPoll{100};
    Millis dnsLimit{std::chrono::seconds(5)};
    Millis egressLimit{std::chrono::seconds(5)};
};

// What diagnostics read of the VPN controller.
struct DiagnosticsVpnState {
    std::function<bool()> connected;
    // The display name of the requested built-in location, or none.
    std::function<std::optional<QString>()> requestedLocationName;

    // The process-wide controller (not connected while none exists).
    static DiagnosticsVpnState processController();
};

struct DiagnosticProbeDependencies {
    SettingsStore* settings = nullptr;
    // The server maps of the server list; failures are reported in the matrix.
    std::function<QCoro::Task<std::vector<nlohmann::ordered_json>>()> loadServerList;
    DiagnosticsVpnState vpn;
    DiagnosticHostLookup lookup;
    // The backend API host and the public IP echo host ("host" or "host:port").
    QString apiHost;
    QString publicIpEchoHost;
    // TLS of the HTTPS probes: the platform's roots plus this file when set.
    QString extraCaFile;
    DiagnosticProbeTimings timings;
    TimerFactory* timers = nullptr;
    const Clock* clock = nullptr;

    // The process's settings store, server service, VPN controller, API host, trust and echo
    // host.
    static DiagnosticProbeDependencies forProcess();
};

class DiagnosticProbeService {
public:
    using Json = nlohmann::ordered_json;
    using Manifest = usermanager::GetDiagnosticProbeManifestResponse;

    explicit DiagnosticProbeService(DiagnosticProbeDependencies dependencies);

    // The whole matrix, with `checkpoint` before each step; only a cancellation ends it early.
    QCoro::Task<DiagnosticProbeMatrix> runProbeMatrix(DiagnosticCheckpoint checkpoint,
                                                      Manifest manifest);

    QCoro::Task<DiagnosticServerSelection> selectDiagnosticServer();
    QCoro::Task<DiagnosticRoutingSettings> loadRoutingSettings(DiagnosticCheckpoint checkpoint);
    QCoro::Task<DiagnosticContextResult> runContext(DiagnosticRouteContext context,
                                                    DiagnosticCheckpoint checkpoint,
                                                    const Manifest& manifest,
                                                    DiagnosticServerSelection selection,
                                                    DiagnosticRoutingSettings settings);

    // The summary of one manifest target as the report shows it: no host, URL or metadata value.
    static Json targetSummary(const usermanager::DiagnosticProbeTarget& target);

    const DiagnosticProbeDependencies& dependencies() const { return m_deps; }

private:
    // The probe steps run their limits on `timers`, which a cancel fires early.
    DiagnosticProbeResult grpcReachabilityProbe(const Manifest& manifest) const;
    QCoro::Task<std::vector<DiagnosticProbeResult>> dnsProbes(
        const DiagnosticCheckpoint& checkpoint, const Manifest& manifest,
        const DiagnosticServerSelection& sel, TimerFactory& timers);
    QCoro::Task<std::vector<DiagnosticProbeResult>> tcpProbes(
        DiagnosticRouteContext context, const DiagnosticCheckpoint& checkpoint,
        const Manifest& manifest, const DiagnosticServerSelection& sel, TimerFactory& timers);
    QCoro::Task<std::vector<DiagnosticProbeResult>> httpProbes(
        DiagnosticRouteContext context, const DiagnosticCheckpoint& checkpoint,
        const Manifest& manifest, TimerFactory& timers);
    QCoro::Task<DiagnosticProbeResult> publicEgressProbe(const DiagnosticCheckpoint& checkpoint,
                                                         TimerFactory& timers);
    static DiagnosticProbeResult configuredBypassBehavior(
        const DiagnosticRoutingSettings& settings);

    Millis targetTimeout(int timeoutMs) const;
    qint64 nowMs() const;

    DiagnosticProbeDependencies m_deps;
};

}  // namespace zavro
