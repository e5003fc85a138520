// App routing, warm fingerprints and the split routing plan of the Windows VPN controller.

#include <QHostAddress>

#include <algorithm>

#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/routing/app_routing_config_writer.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/bypass_lists.h"
#include "app/routing/ipv4_helpers.h"
#include "app/routing/warm_fingerprints.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/vpn_errors.h"
#include "app/vpn/vpn_start_planning.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

namespace {

// Takes the place of a missing metric when routes are sorted, putting such a route behind those
// with a smaller one.
constexpr qint64 kAbsentMetric = 1073741824;

QString orNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

// Appends in order and skips what is already there. The set grows during the loop, so repeats
// inside values go too: ["a"] with ["b", "a", "b"] becomes ["a", "b"].
void appendNew(QStringList& set, const QStringList& values) {
    for (const QString& value : values)
        if (!set.contains(value)) set.append(value);
}

}  // namespace

QCoro::Task<AppRoutingState> WindowsVpnController::loadAppRoutingPolicy() {
    AppRoutingState state;
    state.policy = co_await loadStoredAppPolicy(storedAppPolicySettings());
    // Looked up only for an enabled policy, because the lookup throws when no default route is
    // found; with app routing off, that must not stop a start. It comes before the fingerprint,
    // which takes the interface as an input.
    if (state.policy.isEnabled()) state.activeInterface = co_await activeInterfaceForAppRouting();
    state.fingerprint =
        AppRoutingConfigWriter::policyFingerprint(state.policy, state.activeInterface);
    co_return state;
}

// Picks the interface of the default route with the lowest metric, leaving out our own adapters.
// Metrics 35, none and 25 give the route with 25. Without a candidate it throws, so callers never
// get an empty name.
QCoro::Task<QString> WindowsVpnController::activeInterfaceForAppRouting() {
    const std::vector<RouteEntry> entries = co_await getRouteSnapshot();
    std::vector<RouteEntry> candidates;
    for (const RouteEntry& entry : entries) {
        // The tunnel's own default route must not win: traffic meant to go around the VPN would be
        // tied to the tunnel itself.
        const QString iface = entry.interface.trimmed();
        if (entry.destination.trimmed() != QLatin1String("0.0.0.0/0") || iface.isEmpty() ||
            isOwnAdapterAlias(iface))
            continue;
        candidates.push_back(entry);
    }
    // Stable, so routes with equal metrics keep the order of the snapshot and the choice does not
    // vary for the same input.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RouteEntry& a, const RouteEntry& b) {
                         return a.metric.value_or(kAbsentMetric) < b.metric.value_or(kAbsentMetric);
                     });
    if (candidates.empty()) {
        throw VpnStateError(QStringLiteral(
            "Не удалось определить активный сетевой интерфейс Windows для маршрутизации "
            "приложений. Проверьте подключение к сети и попробуйте ещё раз."));
    }
    co_return candidates.front().interface.trimmed();
}

// Returns only when the helper took the policy, or when there was none to apply and the removal
// was done instead. Failures reach the caller as VpnStateError with a text for the user.
QCoro::Task<void> WindowsVpnController::applyAppRoutingPolicy(const AppRoutingPolicy& policy) {
    const AppRoutingPolicy helper = AppRoutingConfigWriter::helperPolicy(policy);
    // Decided on the helper's form of the policy, not on the one passed in. Removing instead of
    // just returning clears rules left by an earlier start.
    if (!helper.isEnabled()) {
        co_await removeAppBypassPolicy();
        co_return;
    }
    std::exception_ptr failure;
    try {
        const WindowsNetworkCommand command = WindowsNetworkCommands::applyAppBypassPolicy(
            AppRoutingConfigWriter::policyJsonText(helper));
        const ChannelValue result = co_await sendCommand(command);
        // The command can come back without an error and still say in its detail that direct
        // routing is not enabled, so the text is searched too. An answer that is not an object
        // leaves detail empty and counts as applied.
        const QString detail =
            result.is_object()
                ? QString::fromStdString(
                      xray_json::textForm(xray_json::find(result, "detail")).value_or(""))
                : QString();
        if (detail.contains(QLatin1String("direct-routing-not-enabled"))) {
            // Thrown inside the try on purpose of the flow below: it is caught, logged and passed
            // on unchanged.
            throw VpnStateError(QStringLiteral(
                "Системный компонент Windows устарел и не умеет применять маршрутизацию по "
                "приложениям. Обновите helper и попробуйте ещё раз."));
        }
        consoleLine(QStringLiteral("✅ Windows app routing policy applied: ") +
                    QString::fromStdString(xray_json::textForm(&result).value_or("null")));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(QStringLiteral("⚠️ Failed to apply Windows app routing policy: "), failure);
    // Rethrown to sort it by type: a VpnStateError keeps its own message, and anything else is
    // replaced by a general one, its details staying in the log line above.
    try {
        std::rethrow_exception(failure);
    } catch (const VpnStateError&) {
        throw;
    } catch (...) {
        throw VpnStateError(QStringLiteral(
            "Не удалось применить правила VPN для приложений на Windows. Обновите системный "
            "компонент и попробуйте ещё раз."));
    }
}

// A warm core is reused only when the proxy, the bypass settings and the app routing all match
// those it was started with. One difference is enough for false, and the log line then shows both
// sides. With no warm configuration the answer is false without a line.
bool WindowsVpnController::canReuseWarmXray(const XrayConfig& config, const QString& nextAppRouting,
                                            std::optional<QString> nextBypass) {
    if (!warmConfig) return false;
    const std::optional<QString> current = proxyFingerprint(*warmConfig);
    const std::optional<QString> next = proxyFingerprint(config);
    // Without a value from the caller, the fingerprint last stored by a refresh, a compute or a
    // split routing plan is used, so one of those has to run first for the comparison to reflect
    // current settings.
    const QString bypass = nextBypass.value_or(currentBypassFingerprint);
    // The test of current comes first because two empty optionals compare equal: two
    // configurations without a proxy fingerprint would otherwise pass as the same proxy.
    const bool reusable = current && current == next && warmBypassFingerprint == bypass &&
                          warmAppRoutingFingerprint == nextAppRouting;
    if (!reusable) {
        // The proxy fingerprints hold the user id and keys: only their digests reach the log.
        consoleLine(QStringLiteral("🪟 Warm xray config mismatch; restarting xray (current=") +
                    orNull(fingerprintDigest(current)) + QStringLiteral(", next=") +
                    orNull(fingerprintDigest(next)) + QStringLiteral(", currentBypass=") +
                    orNull(warmBypassFingerprint) + QStringLiteral(", nextBypass=") + bypass +
                    QStringLiteral(", currentAppRouting=") + orNull(warmAppRoutingFingerprint) +
                    QStringLiteral(", nextAppRouting=") + nextAppRouting + QStringLiteral(")"));
    }
    return reusable;
}

QCoro::Task<QStringList> WindowsVpnController::loadBypassCountries() {
    const QStringList stored = co_await SettingsStore::instance().loadBypassCountries();
    co_return normalizeBypassCountries(stored);
}

// Joins the user's own rules with the address ranges of the chosen services, then normalizes them
// under the IP rule check. Fingerprints and the routing plan both load rules here, so they work
// from the same form.
QCoro::Task<QStringList> WindowsVpnController::loadBypassIpRules() {
    const QStringList stored = co_await SettingsStore::instance().loadBypassIpRules();
    const QStringList ids = co_await SettingsStore::instance().loadBypassServiceIds();
    const QStringList merged =
        mergeRuleLists(mergeRuleLists(stored, BypassService::ipRangesFor(ids)), {});
    co_return AppRoutingPolicy::normalizeRules(merged, AppRoutingPolicy::isValidIpRule);
}

QCoro::Task<QStringList> WindowsVpnController::loadBypassDomains() {
    const QStringList stored = co_await SettingsStore::instance().loadBypassDomains();
    const QStringList ids = co_await SettingsStore::instance().loadBypassServiceIds();
    const QStringList merged =
        mergeRuleLists(mergeRuleLists(stored, BypassService::domainsFor(ids)), {});
    co_return AppRoutingPolicy::normalizeRules(merged, AppRoutingPolicy::isValidDomainRule);
}

// Counts the countries the configuration itself sends direct along with the stored ones: stored
// [de] and a configuration with ru give [de, ru]. computeBypassFingerprint has no configuration
// and uses the stored list alone.
QCoro::Task<QString> WindowsVpnController::refreshBypassFingerprint(XrayConfig config) {
    QStringList countries = co_await loadBypassCountries();
    appendNew(countries, geoipDirectCountries(config));
    const QStringList domains = co_await loadBypassDomains();
    const QStringList ipRules = co_await loadBypassIpRules();
    currentBypassFingerprint = bypassPayloadJson(countries, domains, ipRules);
    co_return QString(currentBypassFingerprint);
}

QCoro::Task<QString> WindowsVpnController::computeBypassFingerprint() {
    const QStringList countries = co_await loadBypassCountries();
    const QStringList domains = co_await loadBypassDomains();
    const QStringList ipRules = co_await loadBypassIpRules();
    currentBypassFingerprint = bypassPayloadJson(countries, domains, ipRules);
    co_return QString(currentBypassFingerprint);
}

// Resets only a core that is warm and idle. A live session is left alone, but the fingerprint is
// renewed either way, so a later reuse check compares against the new settings.
QCoro::Task<void> WindowsVpnController::invalidateWarmXray() {
    if (xrayWarm && !connected) {
        consoleLine(QStringLiteral("🪟 Bypass settings changed; invalidating warm Windows xray"));
        co_await resetSession(true);
    }
    co_await computeBypassFingerprint();
}

// Turns a host into routes for its IPv4 addresses. A blank name, a failed lookup or a name without
// IPv4 addresses gives an empty list, not an error, so one bad host does not stop a plan.
QCoro::Task<QStringList> WindowsVpnController::resolveBypassHost(QString host) {
    const QString name = host.trimmed();
    if (name.isEmpty()) co_return QStringList{};
    // A literal address needs no lookup and therefore works without DNS.
    if (ipv4ToInt(name)) co_return QStringList{hostPrefix(name)};
    try {
        const QStringList addresses = co_await m_connect.lookupIpv4(name);
        QStringList prefixes;
        for (const QString& address : addresses)
            if (ipv4ToInt(address)) prefixes.append(hostPrefix(address));
        if (!prefixes.isEmpty()) {
            consoleLine(QStringLiteral("🔍 Resolved ") + name + QStringLiteral(" → ") +
                        prefixes.join(QStringLiteral(", ")) + QStringLiteral(" (bypass routes)"));
        }
        co_return prefixes;
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ Could not resolve ") + name +
                    QStringLiteral(" for bypass routing: ") +
                    describeException(std::current_exception()));
    }
    co_return QStringList{};
}

// Missing or wrongly typed parts of the configuration are skipped, so a malformed outbound adds
// nothing and does not throw. Prefixes follow the order of the servers.
QCoro::Task<QStringList> WindowsVpnController::serverBypassPrefixes(XrayConfig config) {
    QStringList prefixes;
    const Json* outbounds = xray_json::find(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) co_return prefixes;
    QStringList addresses;
    for (const auto& outbound : *outbounds) {
        const Json* settings = xray_json::find(outbound, "settings");
        if (settings == nullptr || !settings->is_object()) continue;
        // Xray outbounds name their servers under either key depending on the protocol: vnext for
        // VLESS and VMess, servers for Trojan and Shadowsocks.
        for (const char* key : {"vnext", "servers"}) {
            const Json* list = xray_json::find(*settings, key);
            if (list == nullptr || !list->is_array()) continue;
            for (const auto& server : *list) {
                const Json* address = xray_json::find(server, "address");
                if (address != nullptr && address->is_string())
                    addresses.append(QString::fromStdString(address->get<std::string>()));
            }
        }
    }
    for (const QString& address : addresses) {
        const QStringList resolved = co_await resolveBypassHost(address);
        // Two names that resolve to one address leave a single prefix.
        appendNew(prefixes, resolved);
    }
    co_return prefixes;
}

QCoro::Task<QStringList> WindowsVpnController::controlPlaneBypassPrefixes() {
    QStringList prefixes;
    // Copied before the first await, so the loop keeps walking the same host list whatever happens
    // to the shared one meanwhile.
    const SplitRoutingHosts hosts = *m_connect.splitRouting;
    // Needs no lookup, so this route is in the plan even when none of the hosts resolves.
    if (const auto fixed = normalizeIpv4Cidr(QString::fromStdString(hosts.controlPlaneFixedPrefix)))
        prefixes.append(*fixed);
    for (const std::string& host : hosts.controlPlaneHosts) {
        const QStringList resolved = co_await resolveBypassHost(QString::fromStdString(host));
        appendNew(prefixes, resolved);
    }
    co_return prefixes;
}

// Gathers everything that goes around the tunnel: servers first, then control plane, then
// countries and IP rules, each prefix once. On the way it also replaces currentBypassFingerprint
// and serverPrefixes, so calling it is not a mere query.
QCoro::Task<QStringList> WindowsVpnController::buildSplitRoutingPlan(XrayConfig config) {
    const QStringList server = co_await serverBypassPrefixes(config);
    const QStringList controlPlane = co_await controlPlaneBypassPrefixes();
    const QStringList ipRules = co_await loadBypassIpRules();
    const QStringList domains = co_await loadBypassDomains();
    QStringList countries = co_await loadBypassCountries();
    appendNew(countries, geoipDirectCountries(config));
    // Built from the same inputs as in refreshBypassFingerprint, which keeps the two comparable.
    currentBypassFingerprint = bypassPayloadJson(countries, domains, ipRules);

    QStringList extra = countryBypassCidrs(countries);
    // Only a rule written as an address or CIDR can become a route. Others are left out of the
    // plan but still count in the fingerprint.
    for (const QString& rule : ipRules)
        if (isIpOrCidrText(rule)) extra.append(rule);
    QStringList plan = server;
    appendNew(plan, controlPlane);
    appendNew(plan, extra);

    // Cleared and refilled without an await between, so a kill switch tick cannot find the list
    // half built and take server routes for direct ones.
    serverPrefixes.clear();
    appendNew(serverPrefixes, server);
    appendNew(serverPrefixes, controlPlane);
    // extra holds the IP rules as well as the country ranges and is counted before repeats are
    // dropped, so the total can be below the sum: 1 + 2 + 100 with one repeat gives 102.
    consoleLine(QStringLiteral("🌐 Windows split routing plan: countries=%1, serverBypass=%2, "
                               "controlPlaneBypass=%3, countryCidrs=%4, total=%5")
                    .arg(countries.join(QStringLiteral(", ")))
                    .arg(server.size())
                    .arg(controlPlane.size())
                    .arg(extra.size())
                    .arg(plan.size()));
    co_await checkRuCoverage(plan, countries);
    co_return plan;
}

// Only reports: the plan is not changed, and a failed lookup is logged without stopping the start.
// It runs when ru is among the countries, using the reference host as a sample.
QCoro::Task<void> WindowsVpnController::checkRuCoverage(QStringList plan, QStringList countries) {
    if (!countries.contains(QLatin1String("ru"))) co_return;
    const QString host = m_connect.ruReferenceHost;
    try {
        const QStringList resolved = co_await m_connect.lookupIpv4(host);
        QStringList addresses;
        for (const QString& address : resolved)
            if (ipv4ToInt(address)) addresses.append(address);
        QStringList uncovered;
        for (const QString& address : addresses) {
            // One containing entry anywhere in the plan covers an address. With two addresses and
            // one outside, the line says covered=false and names that one.
            const bool covered = std::any_of(plan.begin(), plan.end(), [&](const QString& entry) {
                return ipv4CidrContains(address, entry);
            });
            if (!covered) uncovered.append(address);
        }
        consoleLine(QStringLiteral("🌐 RU split coverage check: ") + host + QStringLiteral("=") +
                    addresses.join(QStringLiteral(", ")) + QStringLiteral(", covered=") +
                    (uncovered.isEmpty() ? QStringLiteral("true") : QStringLiteral("false")) +
                    QStringLiteral(", uncovered=") + uncovered.join(QStringLiteral(", ")));
    } catch (...) {
        consoleLine(QStringLiteral("⚠️ RU split coverage check failed: ") +
                    describeException(std::current_exception()));
    }
}

}  // namespace zavro
