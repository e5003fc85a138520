/*
 * Runs the read-only diagnostic probes and gathers their results into a matrix. A run picks a
 * server, loads the routing settings, asks once whether the VPN is connected, and then measures
 * either the direct or the VPN context; the other contexts get a single capability record that
 * says why they were not measured. Within the measured context the probes run one after another
 * and share a CancellableTimers, so a cancel cuts short the wait in progress. A probe's network
 * failure becomes a failed result, while a cancel leaves as an exception from the next checkpoint,
 * so no partial matrix is returned.
 */
#include "app/support/diagnostic_probe_service.h"

#include "app/api/backend_endpoint.h"

#include "app/api/user_manager_api.h"
#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/support/support_settings.h"
#include "app/vpn/server_location.h"
#include "app/vpn/server_service.h"
#include "app/vpn/windows_vpn_controller.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;
using Target = usermanager::DiagnosticProbeTarget;

// Applied separately to the DNS, TCP and HTTP lists and to the gRPC summaries. Targets that the
// service adds itself come on top, so the DNS probe can have eight: six from the manifest, the API
// host and the selected server.
constexpr int kMaxTargetsPerKind = 6;
const QString kTag = QString::fromUtf8("DiagnosticProbeService");

QString text(const std::string& value) { return QString::fromStdString(value); }

// A context that holds only its capability result: it cannot be measured read-only now.
DiagnosticContextResult contextCapability(DiagnosticRouteContext context,
                                          DiagnosticProbeStatus status, const char* reason) {
    DiagnosticProbeResult result;
    result.probe = QString::fromUtf8("context_capability");
    result.status = status;
    result.reason = QString::fromUtf8(reason);
    return DiagnosticContextResult{context, {std::move(result)}};
}

// The first six diagnostic-capable targets that `usable` accepts, in manifest order.
std::vector<const Target*> firstCapable(const usermanager::GetDiagnosticProbeManifestResponse& m,
                                        const std::function<bool(const Target&)>& usable) {
    // The pointers refer into the manifest, which must outlive the list. runProbeMatrix holds the
    // manifest by value for the whole run, so they stay valid while probes are suspended.
    std::vector<const Target*> picked;
    for (const Target& target : m.targets()) {
        // Counts accepted targets, not scanned ones: unusable entries at the front do not use up
        // the limit.
        if (static_cast<int>(picked.size()) == kMaxTargetsPerKind) break;
        if (target.diagnostic_capable() && usable(target)) picked.push_back(&target);
    }
    return picked;
}

// A case-insensitive substring match on either field, so a kind of "backend_GRPC" counts even when
// the protocol is empty.
bool isGrpcTarget(const Target& target) {
    return text(target.kind()).toLower().contains(QLatin1String("grpc")) ||
           text(target.protocol()).toLower().contains(QLatin1String("grpc"));
}

// Declared here for the probes below and defined at the end, where the unnamed namespace is opened
// again.
QSslConfiguration tlsFor(const QString& extraCaFile);

// Leaves the status at its default, passed; each caller must set the real outcome before it stores
// the result.
DiagnosticProbeResult targetResult(const char* probe, const QString& id, const QString& kind) {
    DiagnosticProbeResult result;
    result.probe = QString::fromUtf8(probe);
    result.targetId = id;
    result.targetKind = kind;
    return result;
}

// The direct path cannot be measured for a target that needs the tunnel.
DiagnosticProbeResult skippedForVpn(DiagnosticProbeResult result) {
    result.status = DiagnosticProbeStatus::skipped;
    result.reason = QString::fromUtf8("Target requires VPN context; direct baseline was skipped.");
    return result;
}

// Probe targets as the run uses them.
struct DnsTarget {
    // These target structs are filled by position in braces, so reordering fields silently swaps
    // the strings of the same type.
    QString id, kind, host;
};
struct TcpTarget {
    QString id, kind, host;
    int port;
    QString protocol;
    Millis timeout;
    bool requiresVpn;
};
struct HttpTarget {
    QString id, kind;
    QUrl uri;
    Millis timeout;
    bool requiresVpn;
};

// The timers of one context's probes. While they run, the checkpoint is asked every `poll`;
// once it reports a cancel, every running limit fires at once, so each probe tears its
// connection down now rather than at the limit the backend chose.
class CancellableTimers : public TimerFactory {
public:
    // Without a checkpoint there is no polling, and the timers behave like those of the base
    // factory.
    CancellableTimers(TimerFactory& base, DiagnosticCheckpoint checkpoint, Millis poll)
        : m_base(base), m_shared(std::make_shared<Shared>()) {
        if (!checkpoint) return;
        m_poll = base.createTimer();
        // The poll callback holds only a weak reference, so it does not keep the registry alive
        // after the factory is gone.
        std::weak_ptr<Shared> weak = m_shared;
        m_poll->start(poll, true, [weak, checkpoint = std::move(checkpoint)] {
            // The lock keeps the registry alive through expireAll, even if a callback destroys the
            // factory and its timers. Once cancelled, later polls return here, so the limits are
            // fired only once.
            const auto shared = weak.lock();
            if (!shared || shared->cancelled) return;
            try {
                checkpoint();
            } catch (...) {
                // The next checkpoint after the probe raises the cancel to the caller.
                shared->expireAll();
            }
        });
    }

    std::unique_ptr<Timer> createTimer() override {
        // The wrapper owns a real timer from the base factory and enters itself in the registry,
        // which is how a cancel reaches it.
        return std::make_unique<ExpiringTimer>(m_base.createTimer(), m_shared);
    }

private:
    class ExpiringTimer;
    struct Shared {
        // Stays true once set, and start() reads it, so a limit armed after the cancel expires at
        // once as well.
        bool cancelled = false;
        // Borrowed pointers: a timer adds itself on construction and removes itself on
        // destruction, so an entry always points to a live timer.
        std::vector<ExpiringTimer*> live;

        void expireAll() {
            cancelled = true;
            // A callback may destroy any of the timers (or end the run): fire only those that
            // are still registered.
            const std::vector<ExpiringTimer*> due = live;
            for (ExpiringTimer* timer : due) {
                // With A and B due, if A's callback destroys B, B has left live and is skipped
                // instead of being called through a dangling pointer.
                if (std::find(live.begin(), live.end(), timer) != live.end()) timer->fireNow();
            }
        }
    };

    class ExpiringTimer : public Timer {
    public:
        ExpiringTimer(std::unique_ptr<Timer> inner, std::shared_ptr<Shared> shared)
            : m_inner(std::move(inner)), m_shared(std::move(shared)) {
            m_shared->live.push_back(this);
        }
        // The timer shares ownership of the registry, so it can sign off even when it outlives the
        // factory.
        ~ExpiringTimer() override { std::erase(m_shared->live, this); }

        void start(Millis interval, bool periodic, std::function<void()> onTimeout) override {
            // Keeps a copy for fireNow; it has to be taken before the callback is moved into the
            // inner timer.
            m_onTimeout = onTimeout;
            // After a cancel the interval becomes zero, so a probe step that starts late does not
            // wait for its full limit.
            m_inner->start(m_shared->cancelled ? Millis(0) : interval, periodic,
                           std::move(onTimeout));
        }
        void stop() override { m_inner->stop(); }
        bool isActive() const override { return m_inner->isActive(); }

        void fireNow() {
            // A timer that was never started or was stopped has no pending limit, so a cancel must
            // not run its callback.
            if (!m_inner->isActive()) return;
            // Stopped before the callback runs, so the inner timer cannot deliver the same limit a
            // second time.
            m_inner->stop();
            const auto callback = m_onTimeout;  // the callback may destroy this timer
            callback();
        }

    private:
        std::unique_ptr<Timer> m_inner;
        std::shared_ptr<Shared> m_shared;
        std::function<void()> m_onTimeout;
    };

    // Held by reference: the base factory must outlive this object. The service passes its own
    // timers, which are set in its constructor.
    TimerFactory& m_base;
    std::shared_ptr<Shared> m_shared;
    // Declared last and therefore destroyed first, so the polling timer goes before the registry
    // reference it works with.
    std::unique_ptr<Timer> m_poll;
};

}  // namespace

// Both callables look the controller up at each call, so they follow its current state; with no
// controller the VPN counts as not connected and there is no location.
DiagnosticsVpnState DiagnosticsVpnState::processController() {
    return DiagnosticsVpnState{
        [] {
            const WindowsVpnController* vpn = WindowsVpnController::instance();
            return vpn && vpn->connected;
        },
        []() -> std::optional<QString> {
            const WindowsVpnController* vpn = WindowsVpnController::instance();
            if (!vpn || !vpn->requestedLocation) return std::nullopt;
            return serverLocationDisplayName(*vpn->requestedLocation);
        }};
}

// Gathers the process-wide objects. Timers and clock are not set here; the service's constructor
// fills in the system ones when they are missing.
DiagnosticProbeDependencies DiagnosticProbeDependencies::forProcess() {
    DiagnosticProbeDependencies deps;
    deps.settings = &SettingsStore::instance();
    // The namespace is spelled out because the member of the same name would hide the free
    // function in this scope.
    deps.loadServerList = [] { return zavro::loadServerList(); };
    deps.vpn = DiagnosticsVpnState::processController();
    deps.lookup = systemHostLookup();
    const BackendEndpoint& endpoint = UserManagerApi::instance().endpoint();
    deps.apiHost = endpoint.host;
    deps.extraCaFile = endpoint.extraCaFile;
    deps.publicIpEchoHost = SupportDeploymentSettings::instance().publicIpEchoHost;
    return deps;
}

// Fills in what a caller may leave out, so the probes can use these without tests. The settings
// store has no default and must be set, since it is dereferenced. A missing server list loader is
// allowed and is treated as a failed load.
DiagnosticProbeService::DiagnosticProbeService(DiagnosticProbeDependencies dependencies)
    : m_deps(std::move(dependencies)) {
    if (!m_deps.timers) m_deps.timers = &systemTimers();
    if (!m_deps.clock) m_deps.clock = &systemClock();
    if (!m_deps.lookup) m_deps.lookup = systemHostLookup();
    if (!m_deps.vpn.connected) m_deps.vpn.connected = [] { return false; };
}

// Bounds the limit that a manifest target asks for. With a maximum of, say, 5000 ms, a request for
// 800 stays 800 and one for 20000 becomes 5000; zero or a negative number means that none was
// given and selects the default.
Millis DiagnosticProbeService::targetTimeout(int timeoutMs) const {
    if (timeoutMs < 1) return m_deps.timings.defaultTargetTimeout;
    return std::min(Millis(timeoutMs), m_deps.timings.maxTargetTimeout);
}

// Durations are differences of this monotonic clock, so a change of the system time cannot distort
// them; only createdAt uses the wall clock.
qint64 DiagnosticProbeService::nowMs() const { return m_deps.clock->monotonicMs(); }

// On success the matrix holds three contexts in fixed order: direct, VPN, no-routing. The manifest
// is taken by value so that the coroutine owns it while it is suspended and the target pointers
// stay valid.
QCoro::Task<DiagnosticProbeMatrix> DiagnosticProbeService::runProbeMatrix(
    DiagnosticCheckpoint checkpoint, Manifest manifest) {
    // A missing checkpoint becomes one that does nothing, so the code below can call it without a
    // test.
    if (!checkpoint) checkpoint = [] {};
    DiagnosticProbeMatrix matrix;
    checkpoint();
    matrix.selection = co_await selectDiagnosticServer();
    checkpoint();
    matrix.settings = co_await loadRoutingSettings(checkpoint);
    checkpoint();
    // Read once, so the two branches below agree: exactly one of the direct and VPN contexts is
    // measured, even if the connection changes during the run.
    const bool vpnActive = m_deps.vpn.connected();

    checkpoint();
    if (vpnActive) {
        matrix.contexts.push_back(contextCapability(
            DiagnosticRouteContext::directBaseline, DiagnosticProbeStatus::skipped,
            "Active VPN is running; diagnostics cannot force a direct path without mutating "
            "routes or proxy settings."));
    } else {
        matrix.contexts.push_back(co_await runContext(DiagnosticRouteContext::directBaseline,
                                                      checkpoint, manifest, matrix.selection,
                                                      matrix.settings));
    }

    // Also raises a cancel that came during the last probe of the direct context, which does not
    // check again after its request.
    checkpoint();
    if (vpnActive) {
        matrix.contexts.push_back(co_await runContext(DiagnosticRouteContext::activeVpn, checkpoint,
                                                      manifest, matrix.selection, matrix.settings));
    } else {
        matrix.contexts.push_back(contextCapability(
            DiagnosticRouteContext::activeVpn, DiagnosticProbeStatus::skipped,
            "VPN is not active; diagnostics do not start VPN or change routing state."));
    }

    checkpoint();
    matrix.contexts.push_back(contextCapability(
        DiagnosticRouteContext::noRoutingDiagnostic, DiagnosticProbeStatus::unsupported,
        "Safe no-routing diagnostic configuration is not implemented; diagnostics do not mutate "
        "routes, firewall, proxy, or system settings."));

    checkpoint();
    // Stamped after the last probe, so it marks the end of the run.
    matrix.createdAt = m_deps.clock->now();
    co_return matrix;
}

// Prefers the stored last successful server and falls back to the first diagnostic-capable one in
// the backend list. The list is loaded in both cases, since it also refreshes the stored record
// and shows whether the backend can be reached. Neither load failure leaves this method; the worst
// outcome is a selection with no server and source "none".
QCoro::Task<DiagnosticServerSelection> DiagnosticProbeService::selectDiagnosticServer() {
    std::optional<DiagnosticServerRecord> stored;
    try {
        stored = co_await m_deps.settings->loadLastSuccessfulDiagnosticServer();
    } catch (...) {
        // An unreadable store means nothing was stored; diagnostics go on.
        stored.reset();
    }

    DiagnosticServerList list;
    try {
        // Sends a missing loader down the same path as a failed load.
        if (!m_deps.loadServerList) throw std::logic_error("no server list");
        const std::vector<Json> maps = co_await m_deps.loadServerList();
        for (const Json& map : maps) {
            // Entries that do not yield a record are passed over; one bad entry does not spoil the
            // list.
            if (auto record = DiagnosticServerRecord::fromServerMap(map))
                list.records.push_back(std::move(*record));
        }
        // Set only after the whole list is converted. An exception before this replaces the list
        // in the handler, so records read so far are dropped too.
        list.loaded = true;
        list.message = QString::fromUtf8("Backend server list loaded.");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only the class name goes into the message, which can end up in the report as the
        // selection reason; the full description goes to the log alone.
        const QString type = errorTypeName(error);
        devLogWithStack(
            kTag, QString::fromUtf8("⚠️ Diagnostic backend server list load failed: ") + type +
                      QString::fromUtf8(": ") + describeException(error));
        list = DiagnosticServerList{
            false,
            {},
            QString::fromUtf8("Backend server list could not be loaded safely (") + type +
                QString::fromUtf8(").")};
    }

    DiagnosticServerSelection selection;
    selection.backendServerListReachable = list.loaded;
    if (!stored) {
        // The first match in the order of the backend list is taken. After a failed load the list
        // is empty, so this finds nothing and the reason below repeats the load message.
        auto capable = std::find_if(list.records.begin(), list.records.end(),
                                    [](const auto& r) { return r.diagnosticCapable; });
        if (capable != list.records.end()) {
            selection.server = *capable;
            selection.source = QString::fromUtf8("backend_recommended");
            selection.reason = QString::fromUtf8(
                "No last successful server was stored; selected the first backend-recommended "
                "diagnostic-capable server.");
        } else {
            selection.source = QString::fromUtf8("none");
            selection.reason =
                list.loaded
                    ? QString::fromUtf8(
                          "Backend server list did not contain a diagnostic-capable server.")
                    : list.message;
        }
        co_return selection;
    }

    selection.source = QString::fromUtf8("last_successful");
    // Matched by id alone. After a failed load there are no records, so the stored server is used
    // as it is.
    auto match = std::find_if(list.records.begin(), list.records.end(),
                              [&](const auto& r) { return r.id == stored->id; });
    DiagnosticServerRecord record = *stored;
    if (match != list.records.end()) {
        // Descriptive fields keep their stored values and are only filled where absent: a stored
        // region stays even if the list now names another.
        if (!record.code) record.code = match->code;
        if (!record.region) record.region = match->region;
        if (!record.country) record.country = match->country;
        if (!record.displayLabel) record.displayLabel = match->displayLabel;
        // The endpoint and the capability come from the current list without a test, so an absent
        // host there replaces a stored one and no outdated address is probed.
        record.endpointHost = match->endpointHost;
        record.endpointPort = match->endpointPort;
        record.diagnosticCapable = match->diagnosticCapable;
        selection.reason = QString::fromUtf8(
            "Last successful server metadata matched the current backend server list.");
    } else {
        selection.reason = QString::fromUtf8(
            "Last successful server metadata was present; current backend endpoint details were "
            "unavailable.");
    }
    selection.server = std::move(record);
    co_return selection;
}

// Checks for a cancel before every load. A failed load is not caught and ends the run, unlike the
// server loads in selectDiagnosticServer.
QCoro::Task<DiagnosticRoutingSettings> DiagnosticProbeService::loadRoutingSettings(
    DiagnosticCheckpoint checkpoint) {
    SettingsStore& store = *m_deps.settings;
    DiagnosticRoutingSettings settings;
    checkpoint();
    settings.bypassCountries = co_await store.loadBypassCountries();
    checkpoint();
    // Of the domains, the IP rules and the excluded apps only the number is kept, so the entries
    // themselves cannot reach the report.
    settings.bypassDomainsCount = static_cast<int>((co_await store.loadBypassDomains()).size());
    checkpoint();
    settings.bypassIpRulesCount = static_cast<int>((co_await store.loadBypassIpRules()).size());
    checkpoint();
    settings.excludedAppsCount = static_cast<int>((co_await store.loadExcludedApps()).size());
    checkpoint();
    settings.appRoutingMode = co_await store.loadAppBypassMode();
    checkpoint();
    settings.killSwitchEnabled = co_await store.loadKillSwitch();
    co_return settings;
}

// Runs the probes of one context in sequence, and the results keep that order. The probe
// coroutines take the timers, the manifest and the selection by reference, which works because
// each is awaited to its end while this frame holds them.
QCoro::Task<DiagnosticContextResult> DiagnosticProbeService::runContext(
    DiagnosticRouteContext context, DiagnosticCheckpoint checkpoint, const Manifest& manifest,
    DiagnosticServerSelection selection, DiagnosticRoutingSettings settings) {
    DiagnosticContextResult result{context, {}};
    // Lives for this context only. The service's timers stay behind it, and the checkpoint is
    // polled while a probe waits.
    CancellableTimers timers(*m_deps.timers, checkpoint, m_deps.timings.cancelPoll);
    result.probes.push_back(grpcReachabilityProbe(manifest));
    for (auto& r : co_await dnsProbes(checkpoint, manifest, selection, timers))
        result.probes.push_back(std::move(r));
    for (auto& r : co_await tcpProbes(context, checkpoint, manifest, selection, timers))
        result.probes.push_back(std::move(r));
    for (auto& r : co_await httpProbes(context, checkpoint, manifest, timers))
        result.probes.push_back(std::move(r));
    result.probes.push_back(co_await publicEgressProbe(checkpoint, timers));
    result.probes.push_back(configuredBypassBehavior(settings));
    co_return result;
}

// Describes a target without its host, URL or metadata values: the first two become presence
// flags, and of the metadata only the keys are listed.
Json DiagnosticProbeService::targetSummary(const Target& target) {
    QStringList keys;
    for (const auto& [key, value] : target.metadata()) keys << text(key);
    // A protobuf map has no defined iteration order; sorting makes the output repeatable.
    keys.sort();
    Json metadataKeys = Json::array();
    for (const QString& key : keys) metadataKeys.push_back(key.toStdString());
    return Json{{"id", target.id()},
                {"kind", target.kind()},
                {"protocol", target.protocol()},
                {"port", target.port()},
                {"hostPresent", !target.host().empty()},
                {"urlPresent", !target.url().empty()},
                {"timeoutMs", target.timeout_ms()},
                {"requiresVpn", target.requires_vpn()},
                {"diagnosticCapable", target.diagnostic_capable()},
                {"metadataKeys", std::move(metadataKeys)}};
}

// Makes no request of its own, and its status is passed even when no target matches.
DiagnosticProbeResult DiagnosticProbeService::grpcReachabilityProbe(
    const Manifest& manifest) const {
    std::vector<const Target*> matching;
    for (const Target& target : manifest.targets()) {
        if (target.diagnostic_capable() && isGrpcTarget(target)) matching.push_back(&target);
    }
    Json summaries = Json::array();
    // Limits the summaries but not the count: with nine matching targets, targetCount is 9 and
    // targets holds six.
    for (size_t i = 0; i < matching.size() && i < kMaxTargetsPerKind; ++i)
        summaries.push_back(targetSummary(*matching[i]));
    DiagnosticProbeResult result;
    // The manifest call that came before this succeeded: that is the evidence.
    result.probe = QString::fromUtf8("backend_grpc_reachability");
    result.status = DiagnosticProbeStatus::passed;
    // With no gRPC target to name, the result points at the manifest itself.
    if (matching.empty()) result.targetId = QString::fromUtf8("diagnostic-probe-manifest");
    result.details = Json{{"evidence", "getDiagnosticProbeManifest_success"},
                          {"targetCount", matching.size()},
                          {"targets", std::move(summaries)}};
    return result;
}

// Resolves the API host first, then the selected server's host, then up to six hosts from the
// manifest. Each lookup gets its own limit and its own result, so one failure does not stop the
// rest.
QCoro::Task<std::vector<DiagnosticProbeResult>> DiagnosticProbeService::dnsProbes(
    const DiagnosticCheckpoint& checkpoint, const Manifest& manifest,
    const DiagnosticServerSelection& selection, TimerFactory& timers) {
    std::vector<DnsTarget> targets{{QString::fromUtf8("backend-default-host"),
                                    QString::fromUtf8("backend_dns"), m_deps.apiHost}};
    if (selection.server && selection.server->endpointHost &&
        !selection.server->endpointHost->isEmpty()) {
        targets.push_back({QString::fromUtf8("selected-server-endpoint"),
                           QString::fromUtf8("server_endpoint_dns"),
                           *selection.server->endpointHost});
    }
    for (const Target* t :
         firstCapable(manifest, [](const Target& t) { return !t.host().empty(); }))
        targets.push_back({text(t->id()), text(t->kind()), text(t->host())});

    std::vector<DiagnosticProbeResult> results;
    QSet<QString> probed;
    for (const DnsTarget& target : targets) {
        // Duplicates are recognised by id and host together, ignoring case. The same host under
        // two ids is looked up twice, and both ids appear in the report.
        const QString key = (target.id + u':' + target.host).toLower();
        if (probed.contains(key)) continue;
        probed.insert(key);

        DiagnosticProbeResult result = targetResult("dns_resolution", target.id, target.kind);
        checkpoint();
        const qint64 started = nowMs();
        // The error is carried out of the handler, so that the duration is taken and the cancel is
        // checked before the failure is classified.
        std::exception_ptr failure;
        QList<QHostAddress> addresses;
        try {
            addresses =
                co_await withTimeout(m_deps.lookup(target.host), m_deps.timings.dnsLimit, timers);
        } catch (...) {
            failure = std::current_exception();
        }
        // Measured for failures too, so a timeout shows how long the lookup waited.
        result.durationMs = nowMs() - started;
        // A cancel makes the wait above fail early. Checking here raises it to the caller before
        // it could be recorded as a DNS failure.
        checkpoint();
        if (failure) {
            result.status = DiagnosticProbeStatus::failed;
            result.reason = diagnosticErrorKind(failure);
        } else {
            QStringList families;
            for (const QHostAddress& a : addresses) {
                // Anything that is not IPv6 is counted as IPv4.
                const QString family = a.protocol() == QAbstractSocket::IPv6Protocol
                                           ? QString::fromUtf8("ipv6")
                                           : QString::fromUtf8("ipv4");
                if (!families.contains(family)) families << family;
            }
            families.sort();
            Json familyList = Json::array();
            for (const QString& f : families) familyList.push_back(f.toStdString());
            result.status = DiagnosticProbeStatus::passed;
            // Reports how many addresses came back and of which families, not the addresses: one
            // IPv6 and two IPv4 addresses give 3 and ["ipv4", "ipv6"].
            result.details = Json{{"addressesReturned", addresses.size()},
                                  {"addressFamilies", std::move(familyList)}};
        }
        results.push_back(std::move(result));
    }
    co_return results;
}

// Connects to up to six manifest targets that have a host and a port, then to the selected server.
// The protocol is only a label in the details; it does not change how the connection is made.
QCoro::Task<std::vector<DiagnosticProbeResult>> DiagnosticProbeService::tcpProbes(
    DiagnosticRouteContext context, const DiagnosticCheckpoint& checkpoint,
    const Manifest& manifest, const DiagnosticServerSelection& selection, TimerFactory& timers) {
    std::vector<TcpTarget> targets;
    for (const Target* t : firstCapable(
             manifest, [](const Target& t) { return !t.host().empty() && t.port() > 0; })) {
        const QString protocol =
            t->protocol().empty() ? QString::fromUtf8("tcp") : text(t->protocol());
        targets.push_back({text(t->id()), text(t->kind()), text(t->host()),
                           static_cast<int>(t->port()), protocol, targetTimeout(t->timeout_ms()),
                           t->requires_vpn()});
    }
    // Added after the manifest targets with the default limit, and not marked as needing the VPN,
    // so it is tried in the direct context too.
    if (selection.server && selection.server->hasEndpoint()) {
        targets.push_back({QString::fromUtf8("selected-server-endpoint"),
                           QString::fromUtf8("selected_server_endpoint"),
                           *selection.server->endpointHost, *selection.server->endpointPort,
                           QString::fromUtf8("tcp"), m_deps.timings.defaultTargetTimeout, false});
    }

    std::vector<DiagnosticProbeResult> results;
    // Without a target a single skipped result is written, so the report shows that the probe was
    // considered.
    if (targets.empty()) {
        DiagnosticProbeResult none;
        none.probe = QString::fromUtf8("tcp_tls_reachability");
        none.status = DiagnosticProbeStatus::skipped;
        none.reason = QString::fromUtf8(
            "No diagnostic-capable TCP target or selected server endpoint was available.");
        results.push_back(std::move(none));
        co_return results;
    }

    QSet<QString> seen;
    for (const TcpTarget& target : targets) {
        // The port is part of the key here: one host with two ports is two separate connections,
        // even under the same id.
        const QString key =
            (target.id + u':' + target.host + u':' + QString::number(target.port)).toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);

        DiagnosticProbeResult result = targetResult("tcp_tls_reachability", target.id, target.kind);
        // Decided before any connection is made. In the VPN context the same target is probed
        // normally.
        if (context == DiagnosticRouteContext::directBaseline && target.requiresVpn) {
            results.push_back(skippedForVpn(std::move(result)));
            continue;
        }
        checkpoint();
        std::exception_ptr failure;
        ReachabilityResult reach;
        try {
            // The probe has timings of its own; the outer limit bounds the whole attempt with the
            // target's timeout. Both use the cancellable timers, so a cancel ends either wait.
            reach =
                co_await withTimeout(probeTcpReachability(target.host, target.port,
                                                          TcpProbeTimings{}, timers, *m_deps.clock),
                                     target.timeout, timers);
        } catch (...) {
            failure = std::current_exception();
        }
        checkpoint();
        // Only a TCP connect is made: no TLS handshake despite the probe's name.
        result.details = Json{{"protocol", target.protocol.toStdString()}, {"port", target.port}};
        // Two kinds of failure are kept apart: an exception, such as the outer limit, gives its
        // error kind and no reachabilityClass, while a probe that completes without a connection
        // gives "tcp_unreachable".
        if (failure) {
            result.status = DiagnosticProbeStatus::failed;
            result.reason = diagnosticErrorKind(failure);
        } else if (reach.reachable) {
            result.status = DiagnosticProbeStatus::passed;
            // The latency comes from the probe itself. A failed attempt carries no duration.
            result.durationMs = reach.latencyMs;
            result.details["reachabilityClass"] = "reachable";
        } else {
            result.status = DiagnosticProbeStatus::failed;
            result.reason = QString::fromUtf8("tcp_unreachable");
            result.details["reachabilityClass"] = "unreachable";
        }
        results.push_back(std::move(result));
    }
    co_return results;
}

// Sends a HEAD request to each usable manifest URL, or to the API host when there is none, and
// judges only the status code. Redirects are not followed, so a 302 is itself the answer.
QCoro::Task<std::vector<DiagnosticProbeResult>> DiagnosticProbeService::httpProbes(
    DiagnosticRouteContext context, const DiagnosticCheckpoint& checkpoint,
    const Manifest& manifest, TimerFactory& timers) {
    std::vector<HttpTarget> targets;
    for (const Target* t :
         firstCapable(manifest, [](const Target& t) { return !t.url().empty(); })) {
        const QUrl uri(text(t->url()).trimmed(), QUrl::StrictMode);
        const QString scheme = uri.scheme().toLower();
        // This filter runs after the limit of six has been applied: if two of six URLs are
        // malformed or use another scheme, four are probed and no later targets take their place.
        if (!uri.isValid() || (scheme != u"http" && scheme != u"https") || uri.host().isEmpty())
            continue;
        targets.push_back({text(t->id()), text(t->kind()), uri, targetTimeout(t->timeout_ms()),
                           t->requires_vpn()});
    }
    // Also applies when the manifest had URLs but none passed the filter above.
    if (targets.empty()) {
        targets.push_back({QString::fromUtf8("backend-default-http"),
                           QString::fromUtf8("backend_api"),
                           QUrl(QString::fromUtf8("https://") + m_deps.apiHost + u'/'),
                           m_deps.timings.defaultTargetTimeout, false});
    }

    // Built once and used for every target of this context.
    const QSslConfiguration tls = tlsFor(m_deps.extraCaFile);
    std::vector<DiagnosticProbeResult> results;
    for (const HttpTarget& target : targets) {
        DiagnosticProbeResult result = targetResult("http_status", target.id, target.kind);
        if (context == DiagnosticRouteContext::directBaseline && target.requiresVpn) {
            results.push_back(skippedForVpn(std::move(result)));
            continue;
        }
        // Credentials and query parameters of a target never go on the wire.
        QUrl uri = target.uri;
        uri.setUserInfo(QString());
        uri.setQuery(QString());
        checkpoint();
        const qint64 started = nowMs();
        std::exception_ptr failure;
        int status = 0;
        try {
            // The same limit applies twice: httpProbeStatus uses it to tear its own connection
            // down, and withTimeout bounds the wait as a whole.
            status = co_await withTimeout(
                httpProbeStatus(HttpProbeMethod::head, uri, target.timeout, tls, timers),
                target.timeout, timers);
        } catch (...) {
            failure = std::current_exception();
        }
        result.durationMs = nowMs() - started;
        // Comes before the result is judged, so a request cut short by a cancel is not reported as
        // a timeout of the target.
        checkpoint();
        const std::string scheme = uri.scheme().toLower().toStdString();
        if (failure) {
            result.status = DiagnosticProbeStatus::failed;
            result.reason = diagnosticErrorKind(failure);
            result.details = Json{{"scheme", scheme}};
        } else {
            // The question is whether a server answered, not whether the page exists: 204, 302 and
            // 404 pass. A 503 fails with the reason "http_status_503", and so does a status below
            // 200.
            const bool ok = status >= 200 && status <= 499;
            result.status = ok ? DiagnosticProbeStatus::passed : DiagnosticProbeStatus::failed;
            if (!ok) result.reason = QString::fromUtf8("http_status_") + QString::number(status);
            result.details = Json{{"statusCode", status},
                                  {"statusClass", httpStatusClass(status).toStdString()},
                                  {"scheme", scheme}};
        }
        results.push_back(std::move(result));
    }
    co_return results;
}

// Makes one GET request to the echo host to see whether the public internet can be reached over
// the current route.
QCoro::Task<DiagnosticProbeResult> DiagnosticProbeService::publicEgressProbe(
    const DiagnosticCheckpoint& checkpoint, TimerFactory& timers) {
    DiagnosticProbeResult result;
    result.probe = QString::fromUtf8("public_egress_identity_class");
    checkpoint();
    const qint64 started = nowMs();
    const QUrl uri(QString::fromUtf8("https://") + m_deps.publicIpEchoHost + u'/');
    std::exception_ptr failure;
    int status = 0;
    try {
        status = co_await withTimeout(
            httpProbeStatus(HttpProbeMethod::get, uri, m_deps.timings.egressLimit,
                            tlsFor(m_deps.extraCaFile), timers),
            m_deps.timings.egressLimit, timers);
    } catch (...) {
        failure = std::current_exception();
    }
    result.durationMs = nowMs() - started;
    // On failure the result carries a reason and a duration but no details. A cancel during the
    // request also lands here; the checkpoint that follows runContext then raises it, and this
    // result is dropped with the rest.
    if (failure) {
        result.status = DiagnosticProbeStatus::failed;
        result.reason = diagnosticErrorKind(failure);
        co_return result;
    }
    // Only the status class is kept: the body (the public address) is never read.
    PublicEgressIdentity identity{status >= 200 && status <= 499, httpStatusClass(status)};
    result.status =
        identity.reachable ? DiagnosticProbeStatus::passed : DiagnosticProbeStatus::failed;
    // The code itself is left out of the reason; its class is in the details, for instance "5xx"
    // for a 502.
    if (!identity.reachable) result.reason = QString::fromUtf8("unreachable");
    result.details = identity.details();
    co_return result;
}

// Sends nothing; it reports the configuration. With any bypass set, the result is skipped, as its
// effect cannot be tested without changing routes. With none set there is nothing to verify, and
// it passes.
DiagnosticProbeResult DiagnosticProbeService::configuredBypassBehavior(
    const DiagnosticRoutingSettings& settings) {
    DiagnosticProbeResult result;
    result.probe = QString::fromUtf8("configured_bypass_behavior");
    // Gives the number of countries only; the codes themselves are in the settings part of the
    // matrix.
    result.details = Json{{"bypassCountriesCount", settings.bypassCountries.size()},
                          {"bypassDomainsCount", settings.bypassDomainsCount},
                          {"bypassIpRulesCount", settings.bypassIpRulesCount},
                          {"excludedAppsCount", settings.excludedAppsCount},
                          {"appRoutingMode", settings.appRoutingMode.toStdString()},
                          {"appRoutingPlatform", "windows"},
                          {"appRoutingModeSupported", true},
                          {"killSwitchEnabled", settings.killSwitchEnabled}};
    if (settings.anyBypassConfigured()) {
        result.status = DiagnosticProbeStatus::skipped;
        result.reason = QString::fromUtf8(
            "Read-only diagnostics cannot force country, domain, IP, or app-specific traffic "
            "without mutating routing state.");
    } else {
        result.status = DiagnosticProbeStatus::passed;
    }
    return result;
}

namespace {
QSslConfiguration tlsFor(const QString& extraCaFile) {
    // The HTTP and egress probes both get their TLS settings here, so an extra CA file applies to
    // both.
    return backendTlsConfiguration(extraCaFile);
}
}  // namespace

}  // namespace zavro
